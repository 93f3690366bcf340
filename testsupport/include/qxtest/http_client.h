#pragma once

// A loopback HTTP client for tests of local services, every read and write
// bounded.

#include <cstddef>
#include <string>

namespace qxtest {

// A connection to 127.0.0.1:port with every read and write bounded by
// 10 s; -1 when none.
int connectLoopback(int port);

bool sendAll(int fd, const std::string& text);

struct HttpAnswer {
    int status = 0;  // 0: no answer
    std::string body;
    std::size_t bodyBytes = 0;
    bool ended = false;  // the server closed the connection (not a time-out)
};

// One GET on 127.0.0.1:port for "localhost:<port>", the path sent as it
// stands; every read bounded.
// Without `keepBody` only the body's length is kept.
HttpAnswer httpGet(int port, const std::string& path, bool keepBody = true);

// The answer to a request sent on `fd` by hand; closes `fd`.
HttpAnswer readAnswer(int fd, bool keepBody = true);

}  // namespace qxtest
