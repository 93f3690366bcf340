#pragma once

// Listening sockets and free ports on 127.0.0.1 for test servers, and
// connections to Unix-domain sockets.

#include <string>

namespace qxtest {

// A socket listening on a port the system picked; -1 when that fails.
// `port` receives the port.
int listenOnLoopback(int& port, int backlog = 64);

// A loopback port on which nothing listens once this returns (connections
// are refused); 0 when no socket could be had.
int unusedLoopbackPort();

// A stream socket connected to the Unix-domain socket at `path` (close-on-exec);
// -1 when that fails.
int connectToUnixSocket(const std::string& path);

}  // namespace qxtest
