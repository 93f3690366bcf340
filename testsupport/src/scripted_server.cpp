#include "qxtest/scripted_server.h"

#include <gio/gio.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cctype>
#include <vector>

#include "qxtest/loopback.h"

namespace qxtest {

// A self-signed certificate for 127.0.0.1 (valid for a century) and its key.
const char* TestCertificatePem()
{
    return "-----BEGIN CERTIFICATE-----\n"
           "MIIDHDCCAgSgAwIBAgIUCeSLlvBT4+CNMheKJrC0h6pOevYwDQYJKoZIhvcNAQEL\n"
           "BQAwFDESMBAGA1UEAwwJMTI3LjAuMC4xMCAXDTI2MTIxNDE1MTMyNloYDzIxMjYx\n"
           "MTIwMTUxMzI2WjAUMRIwEAYDVQQDDAkxMjcuMC4wLjEwggEiMA0GCSqGSIb3DQEB\n"
           "AQUAA4IBDwAwggEKAoIBAQC3pes+8EUeqTBSDooA1ipZ9CCQ8thMTk4TA14H9rDV\n"
           "Cl65CUSF6qfr2NV4KmxBUn/dNwyM/DBrmVYHf17kim3IPvxxQHRsWl6LxiNV6hLh\n"
           "w7gSQ+eLyROuL1rzkUm1Fa38A2EM7XBtNCFArt61Wp3OHUIk1A7a9FtK07yNT8fW\n"
           "n/0pdMwyE28rSntFnCC2RfZeKqMs+CDR4x6AxR9Bl64L6xt6qLqr9JLnmsPbID9a\n"
           "CE6O6OI5hHghlY6CWWHw0lrSWh199NOaWhTFxt5aN/5Srcg2d5X96P3kyJubGJcu\n"
           "lftNEa2hVa7ieqmybIbwMZ5g7YnXWAhsESqaVZ5D7PpDAgMBAAGjZDBiMB0GA1Ud\n"
           "DgQWBBReNWIPS1+CYqk6WWdguaJlVosy4DAfBgNVHSMEGDAWgBReNWIPS1+CYqk6\n"
           "WWdguaJlVosy4DAPBgNVHRMBAf8EBTADAQH/MA8GA1UdEQQIMAaHBH8AAAEwDQYJ\n"
           "KoZIhvcNAQELBQADggEBAJK3IjhlhhDUUfG85/OPWJssPPHOgLcXgOKbOXS7e1t3\n"
           "II9qkYBRuis7m7shhl5CzPbCO/EGjGeSAYm6EDlpxZOfSIsFj83ggE6v7ql6/XvA\n"
           "RJ+3y2hWu2+6EvkXspHx8Bi2cRuRaGjYMxD9yeZXojhbGrWbsdSxQYJCR2FIgrFA\n"
           "dguPDZOqS5qUuzBtAiQG1ZfveKOJ1ITfSsylA/yeDx23wUxr8E9i+dknjOg8ZgJc\n"
           "Tc1mqhd6cUeF91aORqfV8+uS0YHlGYvrzaxzMDARxou4gOGc7UB7DVbjwgwb4qBS\n"
           "V8rVZFsJ2mWOuclxHOvv6vZ8sE0dTuKWFRR7MG8ysYE=\n"
           "-----END CERTIFICATE-----\n";
}
const char* TestKeyPem()
{
    return "-----BEGIN PRIVATE KEY-----\n"
           "MIIEvQIBADANBgkqhkiG9w0BAQEFAASCBKcwggSjAgEAAoIBAQC3pes+8EUeqTBS\n"
           "DooA1ipZ9CCQ8thMTk4TA14H9rDVCl65CUSF6qfr2NV4KmxBUn/dNwyM/DBrmVYH\n"
           "f17kim3IPvxxQHRsWl6LxiNV6hLhw7gSQ+eLyROuL1rzkUm1Fa38A2EM7XBtNCFA\n"
           "rt61Wp3OHUIk1A7a9FtK07yNT8fWn/0pdMwyE28rSntFnCC2RfZeKqMs+CDR4x6A\n"
           "xR9Bl64L6xt6qLqr9JLnmsPbID9aCE6O6OI5hHghlY6CWWHw0lrSWh199NOaWhTF\n"
           "xt5aN/5Srcg2d5X96P3kyJubGJculftNEa2hVa7ieqmybIbwMZ5g7YnXWAhsESqa\n"
           "VZ5D7PpDAgMBAAECggEAVHYVjFu6nlBXrdWL+LiGv9o8RA28FtQIqkvpKiZ1y3U6\n"
           "fUVa43A5jImsG9j+8sf7kITp28l8h2/9FfOpc9iKhwcY2Qk4wkCJrSUSSUgfKP/3\n"
           "n0blre9rgre6z7xpNsRiwT3Ym7Zz93V7OaFzQdsMKqhgLEnvDxpFBlP9KsyfbwBc\n"
           "I4hIJcUC2gckve+WUwugp6oSbat5rzv6ZgyFsO9nJ31woyfM40nxvclO+RDPe17D\n"
           "HlWiM3NbSbveb+SfqpECcLtDkKarB0J1UVvwuoZW+4dH4J9hGj6ubPcqJBDFBWdp\n"
           "DzMeP662/u+WdcvZHWILS1UM4JtKNxtpybHxTtmVSQKBgQDjn7nCWcadn6eIBg/0\n"
           "LZt7rze7bEbm37vyZcX+KpsLKP/yu3jCdPyBe0PBJwSYrRfrVBPhWpuXk/PLwFZE\n"
           "uDAF7jVjz03+9zQ86M/FFCQbGIcdN959NSYeWlvOAleivWIXl/S9XGyT/phunRz6\n"
           "JWasra/v9XKvrXTy5sKCweHXrwKBgQDOisWQhBysLr583/W6V8/t4rXE1qYJmpa6\n"
           "WCzir06UeVcksutO9zgIHeCWxByHnRRpm4gbpCob2n72OLLYvLn3/g8zU1zL1rc4\n"
           "V2VGSO5O9W/lDD6pSS74wI6Y9gd3aL+CP7UCYyfqpF1w/wV6yus2nvsc5W+sArjZ\n"
           "iuS6qMqXrQKBgQC3UAv+i+RbTpdSAWfZwt0Dx8F/bBzRk/89oF7KaS+B1lwB9J61\n"
           "JBeygz22kSCvgD7SI1z7UMgbU2i0f0o6f4cVT5ipr+rlWdo0711cHvNQ6vjtO/Av\n"
           "L51qNmTWzKYdBp232IWd9o/uw8uo0VjjzzkX+azF+AqLloqnj9W4DkI+OwKBgEme\n"
           "rU0VyiKVhtB8A9qn8jWY2bGP0R8bOx6wz079rcS+e5FZNQawmAhMngEfZgvwsZXz\n"
           "GlC/80J6X0bkbttSafc7V6+zxx/hKO2sOS0UUd1THs9FzhAJRfTkre9XwtGNRLXo\n"
           "f1yae1/ntmbQf+OE8NJHWLq0DVoCnmDsYRsnjw8BAoGANcHAPqo6Gf0nWxlxLr+r\n"
           "b2eC5CG9iSRYQhTgZGZQKArDoby2Ebf78e7HDwIY+cNzXUdPgogXJyEb30ETeH5Y\n"
           "Dywker7Y9kLc9MIBJ9fDronMkTkhvt8gcsMP1JUH5SCO5t9MuYv84TFxPoWLkIkx\n"
           "PWCjQFJZC8Rmt4O8vO26Ysg=\n"
           "-----END PRIVATE KEY-----\n";
}

ScriptedServer::ScriptedServer(Handler handler, bool tls) : handler_(std::move(handler))
{
    if (tls) {
        std::string pem = std::string(TestCertificatePem()) + TestKeyPem();
        cert_ = g_tls_certificate_new_from_pem(pem.c_str(), -1, nullptr);
    }
    fd_ = listenOnLoopback(port_);
    if (fd_ < 0)
        return;
    thread_ = std::thread([this] { Serve(); });
}

ScriptedServer::~ScriptedServer()
{
    stop_ = true;
    if (thread_.joinable())
        thread_.join();
    if (fd_ >= 0)
        close(fd_);
    if (cert_)
        g_object_unref(cert_);
}

std::string ScriptedServer::Response(int status, const std::string& reason, const std::string& content_type,
                                     const std::string& body, const std::string& extra_headers)
{
    return "HTTP/1.1 " + std::to_string(status) + " " + reason + "\r\nContent-Type: " + content_type +
           "\r\nContent-Length: " + std::to_string(body.size()) + "\r\n" + extra_headers + "Connection: close\r\n\r\n" +
           body;
}

void ScriptedServer::Serve()
{
    std::vector<std::thread> workers;
    while (!stop_) {
        pollfd p = {fd_, POLLIN, 0};
        if (poll(&p, 1, 50) <= 0)
            continue;
        // Close-on-exec: a process the test starts meanwhile (the engine's web
        // processes) would otherwise keep the connection open after the
        // server closed it, and the client would wait for good.
        int c = accept4(fd_, nullptr, nullptr, SOCK_CLOEXEC);
        if (c >= 0)
            workers.emplace_back([this, c] { Handle(c); });
    }
    for (auto& t : workers)
        t.join();
}

void ScriptedServer::Handle(int c)
{
    GError* error = nullptr;
    GSocket* sock = g_socket_new_from_fd(c, &error);
    if (!sock) {
        g_clear_error(&error);
        close(c);
        return;
    }
    g_socket_set_timeout(sock, 10);
    GIOStream* stream = G_IO_STREAM(g_socket_connection_factory_create_connection(sock));
    if (cert_) {
        GIOStream* tls = g_tls_server_connection_new(stream, static_cast<GTlsCertificate*>(cert_), &error);
        g_object_unref(stream);
        stream = tls;
        if (!stream) {
            g_clear_error(&error);
            g_object_unref(sock);
            return;
        }
    }
    GInputStream* in = g_io_stream_get_input_stream(stream);
    GOutputStream* out = g_io_stream_get_output_stream(stream);
    std::string req;
    char buf[4096];
    while (req.find("\r\n\r\n") == std::string::npos) {
        gssize n = g_input_stream_read(in, buf, sizeof(buf), nullptr, &error);
        if (n <= 0)
            break;
        req.append(buf, n);
    }
    g_clear_error(&error);
    if (req.find("\r\n\r\n") != std::string::npos) {
        ++requests_;
        Request r;
        size_t eol = req.find("\r\n");
        std::string line = req.substr(0, eol);
        size_t sp1 = line.find(' ');
        size_t sp2 = line.find(' ', sp1 + 1);
        if (sp1 != std::string::npos && sp2 != std::string::npos) {
            r.method = line.substr(0, sp1);
            r.target = line.substr(sp1 + 1, sp2 - sp1 - 1);
        }
        size_t pos = eol + 2;
        while (pos < req.size()) {
            size_t e = req.find("\r\n", pos);
            if (e == std::string::npos || e == pos)
                break;
            std::string h = req.substr(pos, e - pos);
            size_t colon = h.find(':');
            if (colon != std::string::npos) {
                std::string name = h.substr(0, colon);
                for (char& ch : name)
                    ch = static_cast<char>(std::tolower(static_cast<unsigned char>(ch)));
                size_t v = h.find_first_not_of(' ', colon + 1);
                r.headers[name] = v == std::string::npos ? std::string() : h.substr(v);
            }
            pos = e + 2;
        }
        Conn conn;
        conn.stop_ = &stop_;
        conn.write_ = [out](const std::string& data) {
            gsize written = 0;
            GError* e = nullptr;
            bool ok = g_output_stream_write_all(out, data.data(), data.size(), &written, nullptr, &e);
            g_clear_error(&e);
            return ok;
        };
        handler_(r, conn);
    }
    g_io_stream_close(stream, nullptr, nullptr);
    g_object_unref(stream);
    g_object_unref(sock);
}

PageServer::PageServer() : server_([this](const ScriptedServer::Request& r, ScriptedServer::Conn& c) { Answer(r, c); })
{}

void PageServer::AddPage(const std::string& path, const std::string& content_type, const std::string& body, int status)
{
    std::lock_guard<std::mutex> lock(mutex_);
    pages_[path] = Page{content_type, body, status};
}

int PageServer::requests_for(const std::string& path)
{
    std::lock_guard<std::mutex> lock(mutex_);
    auto it = paths_.find(path);
    return it == paths_.end() ? 0 : it->second;
}

int PageServer::UnusedPort()
{
    return unusedLoopbackPort();
}

void PageServer::Answer(const ScriptedServer::Request& request, ScriptedServer::Conn& conn)
{
    const std::string path = request.target.empty() ? "/" : request.target;
    Page page{"text/plain", "not found", 404};
    {
        std::lock_guard<std::mutex> lock(mutex_);
        ++paths_[path];
        auto it = pages_.find(path);
        if (it != pages_.end())
            page = it->second;
    }
    conn.Write(
        ScriptedServer::Response(page.status, page.status == 200 ? "OK" : "Error", page.content_type, page.body));
}

}  // namespace qxtest
