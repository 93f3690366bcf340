#include "qxtest/http_client.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include <cstdint>
#include <cstdlib>

namespace qxtest {

int connectLoopback(int port)
{
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0)
        return -1;
    timeval limit{10, 0};
    ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
    ::setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &limit, sizeof limit);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(static_cast<uint16_t>(port));
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
        ::close(fd);
        return -1;
    }
    return fd;
}

bool sendAll(int fd, const std::string& text)
{
    return ::send(fd, text.data(), text.size(), MSG_NOSIGNAL) == static_cast<ssize_t>(text.size());
}

HttpAnswer httpGet(int port, const std::string& path, bool keepBody)
{
    const int fd = connectLoopback(port);
    if (fd < 0)
        return HttpAnswer();
    if (!sendAll(fd, "GET " + path + " HTTP/1.0\r\nHost: localhost:" + std::to_string(port) + "\r\n\r\n")) {
        ::close(fd);
        return HttpAnswer();
    }
    return readAnswer(fd, keepBody);
}

HttpAnswer readAnswer(int fd, bool keepBody)
{
    HttpAnswer answer;
    std::string head;
    std::size_t bodyStart = std::string::npos;
    char buffer[65536];
    ssize_t n = 0;
    while ((n = ::recv(fd, buffer, sizeof buffer, 0)) > 0) {
        if (bodyStart != std::string::npos) {
            answer.bodyBytes += static_cast<std::size_t>(n);
            if (keepBody)
                answer.body.append(buffer, static_cast<std::size_t>(n));
            continue;
        }
        head.append(buffer, static_cast<std::size_t>(n));
        bodyStart = head.find("\r\n\r\n");
        if (bodyStart != std::string::npos) {
            answer.body = head.substr(bodyStart + 4);
            answer.bodyBytes = answer.body.size();
            if (!keepBody)
                answer.body.clear();
            head.resize(bodyStart);
        }
    }
    answer.ended = n == 0;
    ::close(fd);
    if (head.compare(0, 9, "HTTP/1.1 ") == 0 || head.compare(0, 9, "HTTP/1.0 ") == 0)
        answer.status = std::atoi(head.c_str() + 9);
    return answer;
}

}  // namespace qxtest
