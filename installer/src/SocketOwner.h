#pragma once

// Who holds one TCP socket, asked of the kernel's socket-diag interface for
// that socket alone (by its exact addresses and ports), so that the answer
// costs the same however many sockets the machine has.

#include <jni.h>

#include <cstdint>
#include <optional>

namespace socket_owner {

// One TCP socket as the socket itself sees it: its own address and port,
// then its peer's. Addresses are 4 (IPv4) or 16 (IPv6) bytes in network
// order, ports in host order.
struct TcpEnds {
    const std::uint8_t* localAddress;
    std::size_t addressBytes;
    std::uint16_t localPort;
    const std::uint8_t* remoteAddress;
    std::uint16_t remotePort;
};

struct Found {
    std::uint32_t uid;
    // 0 once no process holds the socket (closed, lingering in FIN_WAIT or
    // TIME_WAIT): its uid then says nothing about who sent what arrives.
    std::uint64_t inode;
    std::uint8_t state;
};

// A socket-diag netlink socket (close-on-exec); -errno on failure.
int openQuery();

// The socket with exactly these ends, asked through `query`; nothing when
// the kernel lists none, or when the question fails or is not answered
// within a short bound.
std::optional<Found> find(int query, const TcpEnds& ends);

}  // namespace socket_owner

// Binds the native methods of com.corvantis.quorserver.api.PeerOwner, when
// that class is on the class path.
void bindSocketOwner(JNIEnv* env);
