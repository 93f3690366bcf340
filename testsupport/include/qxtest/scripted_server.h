#pragma once

// Loopback HTTP servers for tests: ScriptedServer, whose answers are written
// by the test, plain or TLS (through GIO's TLS backend), and PageServer, a
// fixed table of pages. One thread per connection.

#include <atomic>
#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <thread>

#include "qxtest/loopback.h"

namespace qxtest {

// A self-signed certificate for 127.0.0.1 (valid for a century) and its key.
const char* TestCertificatePem();
const char* TestKeyPem();

class ScriptedServer {
public:
    struct Request {
        std::string method, target;
        std::map<std::string, std::string> headers;  // names in lower case
        std::string Header(const std::string& name) const
        {
            auto it = headers.find(name);
            return it == headers.end() ? std::string() : it->second;
        }
    };
    class Conn {
    public:
        // False once the peer has gone or the server stops.
        bool Write(const std::string& data) { return write_(data); }
        bool stopping() const { return *stop_; }

    private:
        friend class ScriptedServer;
        std::function<bool(const std::string&)> write_;
        const std::atomic<bool>* stop_;
    };
    using Handler = std::function<void(const Request&, Conn&)>;

    // |tls|: serve HTTPS with the test certificate.
    ScriptedServer(Handler handler, bool tls = false);
    ~ScriptedServer();
    ScriptedServer(const ScriptedServer&) = delete;
    ScriptedServer& operator=(const ScriptedServer&) = delete;

    int port() const { return port_; }
    bool tls_ready() const { return cert_ != nullptr; }
    std::string Url(const std::string& path) const
    {
        return std::string(cert_ ? "https" : "http") + "://127.0.0.1:" + std::to_string(port_) + path;
    }
    int requests() const { return requests_; }

    // A complete response with a body.
    static std::string Response(int status, const std::string& reason, const std::string& content_type,
                                const std::string& body, const std::string& extra_headers = std::string());

private:
    void Serve();
    void Handle(int c);

    Handler handler_;
    void* cert_ = nullptr;  // GTlsCertificate
    int fd_ = -1;
    int port_ = 0;
    std::atomic<bool> stop_{false};
    std::atomic<int> requests_{0};
    std::thread thread_;
};

// A fixed table of pages; unknown paths answer 404. Counts the requests for
// each path.
class PageServer {
public:
    PageServer();
    PageServer(const PageServer&) = delete;
    PageServer& operator=(const PageServer&) = delete;

    void AddPage(const std::string& path, const std::string& content_type, const std::string& body, int status = 200);
    int port() const { return server_.port(); }
    std::string Url(const std::string& path) const { return server_.Url(path); }
    int request_count() const { return server_.requests(); }
    // Requests for |path| (with its query) so far.
    int requests_for(const std::string& path);

    // A loopback port on which nothing listens (connections are refused).
    static int UnusedPort();

private:
    struct Page {
        std::string content_type;
        std::string body;
        int status = 200;
    };
    void Answer(const ScriptedServer::Request& request, ScriptedServer::Conn& conn);

    std::mutex mutex_;
    std::map<std::string, Page> pages_;
    std::map<std::string, int> paths_;
    ScriptedServer server_;  // last: its threads end before the table goes
};

}  // namespace qxtest
