#include "SocketOwner.h"

#include <linux/inet_diag.h>
#include <linux/netlink.h>
#include <linux/sock_diag.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <array>
#include <atomic>
#include <cerrno>
#include <cstring>

#include "JavaRuntime.h"

namespace socket_owner {

namespace {

// The kernel answers while the question is sent; the bound only keeps a
// lost answer from holding the service's thread.
constexpr int kAnswerBoundMillis = 200;

std::atomic<std::uint32_t> nextSequence{1};

// NLMSG_OK with the lengths compared as numbers, not by their types' signs.
bool WholeMessage(const nlmsghdr* header, int length)
{
    return length >= static_cast<int>(sizeof(nlmsghdr)) && header->nlmsg_len >= sizeof(nlmsghdr) &&
           static_cast<long>(header->nlmsg_len) <= length;
}

}  // namespace

int openQuery()
{
    const int fd = ::socket(AF_NETLINK, SOCK_DGRAM | SOCK_CLOEXEC, NETLINK_SOCK_DIAG);
    return fd < 0 ? -errno : fd;
}

std::optional<Found> find(int query, const TcpEnds& ends)
{
    if (query < 0 || (ends.addressBytes != 4 && ends.addressBytes != 16))
        return std::nullopt;
    struct {
        nlmsghdr header;
        inet_diag_req_v2 request;
    } message{};
    const std::uint32_t sequence = nextSequence.fetch_add(1);
    message.header.nlmsg_len = sizeof message;
    message.header.nlmsg_type = SOCK_DIAG_BY_FAMILY;
    // No NLM_F_DUMP: one socket, looked up by its ends.
    message.header.nlmsg_flags = NLM_F_REQUEST;
    message.header.nlmsg_seq = sequence;
    message.request.sdiag_family = ends.addressBytes == 4 ? AF_INET : AF_INET6;
    message.request.sdiag_protocol = IPPROTO_TCP;
    message.request.idiag_states = ~0U;
    message.request.id.idiag_sport = htons(ends.localPort);
    message.request.id.idiag_dport = htons(ends.remotePort);
    std::memcpy(message.request.id.idiag_src, ends.localAddress, ends.addressBytes);
    std::memcpy(message.request.id.idiag_dst, ends.remoteAddress, ends.addressBytes);
    message.request.id.idiag_cookie[0] = INET_DIAG_NOCOOKIE;
    message.request.id.idiag_cookie[1] = INET_DIAG_NOCOOKIE;
    sockaddr_nl kernel{};
    kernel.nl_family = AF_NETLINK;
    if (::sendto(query, &message, sizeof message, MSG_NOSIGNAL, reinterpret_cast<sockaddr*>(&kernel), sizeof kernel) !=
        static_cast<ssize_t>(sizeof message))
        return std::nullopt;
    alignas(nlmsghdr) std::array<char, 8192> answer{};
    for (;;) {
        pollfd ready{query, POLLIN, 0};
        const int polled = ::poll(&ready, 1, kAnswerBoundMillis);
        if (polled < 0 && errno == EINTR)
            continue;
        if (polled <= 0)
            return std::nullopt;
        const ssize_t got = ::recv(query, answer.data(), answer.size(), MSG_DONTWAIT);
        if (got < 0 && (errno == EINTR || errno == EAGAIN))
            continue;
        if (got <= 0)
            return std::nullopt;
        auto length = static_cast<int>(got);
        for (auto* header = reinterpret_cast<nlmsghdr*>(answer.data()); WholeMessage(header, length);
             header = NLMSG_NEXT(header, length)) {
            // An answer to an earlier question that ran out of time.
            if (header->nlmsg_seq != sequence)
                continue;
            if (header->nlmsg_type != SOCK_DIAG_BY_FAMILY || header->nlmsg_len < NLMSG_LENGTH(sizeof(inet_diag_msg)))
                return std::nullopt;  // an error (no such socket) or something unexpected
            const auto* found = static_cast<const inet_diag_msg*>(NLMSG_DATA(header));
            // The kernel looked the socket up by its ends; a dual-stack socket lists IPv4 ones mapped.
            if (found->id.idiag_sport != message.request.id.idiag_sport ||
                found->id.idiag_dport != message.request.id.idiag_dport)
                return std::nullopt;
            return Found{found->idiag_uid, found->idiag_inode, found->idiag_state};
        }
    }
}

}  // namespace socket_owner

namespace {

jint JNICALL openQuery(JNIEnv*, jclass)
{
    return socket_owner::openQuery();
}

void JNICALL closeQuery(JNIEnv*, jclass, jint query)
{
    if (query >= 0)
        ::close(query);
}

// The uid of the process-held socket whose own end is `address`:`port` and
// whose peer is `peerAddress`:`peerPort`; -1 when there is none.
jlong JNICALL ownerOf(JNIEnv* env, jclass, jint query, jbyteArray address, jint port, jbyteArray peerAddress,
                      jint peerPort)
{
    if (address == nullptr || peerAddress == nullptr)
        return -1;
    const jsize bytes = env->GetArrayLength(address);
    if ((bytes != 4 && bytes != 16) || env->GetArrayLength(peerAddress) != bytes || port < 0 || port > 0xffff ||
        peerPort < 0 || peerPort > 0xffff)
        return -1;
    std::array<std::uint8_t, 16> local{};
    std::array<std::uint8_t, 16> remote{};
    env->GetByteArrayRegion(address, 0, bytes, reinterpret_cast<jbyte*>(local.data()));
    env->GetByteArrayRegion(peerAddress, 0, bytes, reinterpret_cast<jbyte*>(remote.data()));
    const socket_owner::TcpEnds ends{local.data(), static_cast<std::size_t>(bytes), static_cast<std::uint16_t>(port),
                                     remote.data(), static_cast<std::uint16_t>(peerPort)};
    const auto found = socket_owner::find(query, ends);
    if (!found || found->inode == 0)
        return -1;
    return static_cast<jlong>(found->uid);
}

}  // namespace

void bindSocketOwner(JNIEnv* env)
{
    jclass owner = env->FindClass("com/corvantis/quorserver/api/PeerOwner");
    if (owner == nullptr) {
        env->ExceptionClear();  // not on this class path: nothing to bind
        return;
    }
    JNINativeMethod methods[] = {
        {const_cast<char*>("openQuery"), const_cast<char*>("()I"), reinterpret_cast<void*>(&openQuery)},
        {const_cast<char*>("closeQuery"), const_cast<char*>("(I)V"), reinterpret_cast<void*>(&closeQuery)},
        {const_cast<char*>("ownerOf"), const_cast<char*>("(I[BI[BI)J"), reinterpret_cast<void*>(&ownerOf)},
    };
    if (env->RegisterNatives(owner, methods, 3) != JNI_OK)
        describeJavaException(env);
    env->DeleteLocalRef(owner);
}
