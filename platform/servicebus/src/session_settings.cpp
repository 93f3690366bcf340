// Settings of the sessions and servers: read from the environment at start
// (see the folder's README) and changed with their setters.
#include <algorithm>
#include <atomic>
#include <cstdlib>

#include "foundation/text/number.h"
#include "session_internal.h"

namespace foundation {
namespace msg_svc {
namespace transport {
namespace layers {
namespace session {

namespace {

// Reads the maximum message size from the environment. Text that does not parse and values under
// 1024 are ignored, leaving 256 MiB (268435456 bytes). The 1024 floor matches setMaxMessageSize.
std::uint64_t initialMaxMessage()
{
    if (const char* v = std::getenv("QX_MSG_SVC_MAX_MESSAGE_BYTES")) {
        const auto n = foundation::text::parse_integer<std::uint64_t>(v);
        if (n && *n >= 1024)
            return *n;
    }
    return 256ull * 1024 * 1024;
}

// A positive number from the environment, else `fallback`.
std::uint64_t setting(const char* name, std::uint64_t fallback)
{
    if (const char* v = std::getenv(name)) {
        const auto n = foundation::text::parse_integer<std::uint64_t>(v);
        if (n && *n > 0)
            return *n;
    }
    return fallback;
}

// Each limit is read from the environment once, at static initialization, and then kept in an
// atomic so the setters below may change it from any thread. Readers load it on every use, so a
// change applies to later checks only.
std::atomic<std::uint64_t> g_maxMessage{initialMaxMessage()};
// The connect timeout has no environment variable and starts at 10 seconds.
std::atomic<long long> g_connectTimeoutMs{10000};
std::atomic<std::uint64_t> g_queueLimit{setting("QX_MSG_SVC_SESSION_QUEUE_BYTES", 64ull * 1024 * 1024)};
// Both timeouts are given in milliseconds and default to 30 seconds.
std::atomic<long long> g_stallTimeoutMs{static_cast<long long>(setting("QX_MSG_SVC_STALL_TIMEOUT_MS", 30000))};
std::atomic<long long> g_frameTimeoutMs{static_cast<long long>(setting("QX_MSG_SVC_FRAME_TIMEOUT_MS", 30000))};
std::atomic<std::size_t> g_maxSessions{static_cast<std::size_t>(setting("QX_MSG_SVC_MAX_SESSIONS", 1024))};
std::atomic<std::size_t> g_maxHandshakes{static_cast<std::size_t>(setting("QX_MSG_SVC_MAX_HANDSHAKES", 128))};
// Clamped to fit 32 bits: 5000000000 becomes 4294967295.
std::atomic<std::uint32_t> g_maxFrames{
    static_cast<std::uint32_t>(std::min<std::uint64_t>(setting("QX_MSG_SVC_MAX_FRAMES", 65536), 0xFFFFFFFFu))};
std::atomic<std::uint64_t> g_memoryBudget{setting("QX_MSG_SVC_SERVER_MEMORY_BYTES", 1024ull * 1024 * 1024)};

}  // namespace

std::uint32_t maxFrames()
{
    return g_maxFrames.load();
}
std::uint64_t queueLimitBytes()
{
    return g_queueLimit.load();
}
std::chrono::milliseconds stallTimeout()
{
    return std::chrono::milliseconds(g_stallTimeoutMs.load());
}
std::chrono::milliseconds frameTimeout()
{
    return std::chrono::milliseconds(g_frameTimeoutMs.load());
}
std::uint64_t memoryBudgetBytes()
{
    return g_memoryBudget.load();
}

// Values under 1024 are raised to 1024, the same floor the environment reading uses.
void Session::setMaxMessageSize(std::uint64_t bytes)
{
    g_maxMessage.store(std::max<std::uint64_t>(bytes, 1024));
}
std::uint64_t Session::maxMessageSize()
{
    return g_maxMessage.load();
}
// Like the other size and count setters, this raises zero to 1, so a limit cannot be set to
// nothing.
void Session::setMaxFrames(std::uint32_t frames)
{
    g_maxFrames.store(std::max<std::uint32_t>(frames, 1));
}
// Timeout setters store the value unchanged, zero or negative included.
void Session::setConnectTimeout(std::chrono::milliseconds timeout)
{
    g_connectTimeoutMs.store(timeout.count());
}
std::chrono::milliseconds Session::connectTimeout()
{
    return std::chrono::milliseconds(g_connectTimeoutMs.load());
}
void Session::setQueueLimit(std::uint64_t bytes)
{
    g_queueLimit.store(std::max<std::uint64_t>(bytes, 1));
}
std::uint64_t Session::queueLimit()
{
    return g_queueLimit.load();
}
void Session::setStallTimeout(std::chrono::milliseconds timeout)
{
    g_stallTimeoutMs.store(timeout.count());
}
void Session::setFrameTimeout(std::chrono::milliseconds timeout)
{
    g_frameTimeoutMs.store(timeout.count());
}
void SessionServer::setMemoryBudget(std::uint64_t bytes)
{
    g_memoryBudget.store(std::max<std::uint64_t>(bytes, 1));
}
void SessionServer::setMaxSessions(std::size_t sessions)
{
    g_maxSessions.store(std::max<std::size_t>(sessions, 1));
}
std::size_t maxSessions()
{
    return g_maxSessions.load();
}
void SessionServer::setMaxHandshakes(std::size_t connections)
{
    g_maxHandshakes.store(std::max<std::size_t>(connections, 1));
}
std::size_t maxHandshakes()
{
    return g_maxHandshakes.load();
}

}  // namespace session
}  // namespace layers
}  // namespace transport
}  // namespace msg_svc
}  // namespace foundation
