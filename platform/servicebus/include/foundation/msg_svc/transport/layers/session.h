#pragma once

// Session layer: protocol registration, client sessions and session servers.
//
// A session is one stream connection (Unix-domain socket or loopback TCP)
// between two processes' exchanges. On connecting, the client offers its
// protocol configurations; the server accepts each protocol it has registered
// whose initializer accepts the offered version; both sides then fill the
// session's serializer registry through those initializers. Messages submitted
// to the exchange travel over the session whose partner is the addressed
// exchange.
//
// Callbacks (ends, errors, factories) run on the pool's threads (a failed
// connect reports on the calling thread), never under a lock of the session
// layer.

#include <chrono>
#include <cstdint>
#include <functional>
#include <future>
#include <memory>
#include <optional>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

#include <boost/shared_ptr.hpp>
#include <boost/system/error_code.hpp>

#include "foundation/msg_svc/exchange/types.h"
#include "foundation/msg_svc/export.h"
#include "foundation/msg_svc/transport/async/transport.h"
#include "foundation/msg_svc/transport/layers/serialization.h"
#include "foundation/veltrane/carrier/media/endpoint.h"

namespace foundation {
namespace veltrane {
namespace threadpool {
class IOServiceThreadpool;
}
}  // namespace veltrane

namespace msg_svc {
namespace transport {
namespace layers {
namespace session {

using serialization::Version;
using Pool = veltrane::threadpool::IOServiceThreadpool;

struct QX_MS_API FeatureRequest {
    std::string name;
    std::string value;
    bool operator==(const FeatureRequest& o) const { return name == o.name && value == o.value; }
};

// A protocol a client offers when it connects.
struct QX_MS_API MessageProtocolConfig {
    std::string protocolName;
    Version protocolVersion;
    std::vector<FeatureRequest> featureRequests;
};

// The refusal an initializer answers with.
inline constexpr std::pair<unsigned int, unsigned int> RefusedVersion{0xFFFF, 0xFFFF};

class QX_MS_API ProtocolRegistry {
public:
    // Fills a session's registry for `version`; answers the version it
    // accepts, or RefusedVersion.
    using Initializer =
        std::function<Version(const std::shared_ptr<serialization::Registry>& registry, const Version& version,
                              const std::unordered_map<std::string, std::string>& options)>;
    using Configuration = std::function<std::vector<FeatureRequest>()>;

    static std::shared_ptr<ProtocolRegistry> getRegistry();

    // False when the name is registered already (the first registration stays).
    bool registerProtocolInitializer(const std::string& name, Initializer initializer, Configuration configuration);
    // How often the name was offered, refused offers included.
    std::size_t registrationAttempts(const std::string& name) const;
    bool isRegistered(const std::string& name) const;
    std::vector<std::string> protocolNames() const;

    // Runs the named protocol's initializer; RefusedVersion when the protocol
    // is unknown or refuses.
    Version initialize(const std::string& name, const std::shared_ptr<serialization::Registry>& registry,
                       const Version& version, const std::unordered_map<std::string, std::string>& options) const;
    std::vector<FeatureRequest> configuration(const std::string& name) const;

    struct Impl;

private:
    ProtocolRegistry();
    std::unique_ptr<Impl> impl_;
};

// The session protocol itself: the application's name and version, which
// each side shows the other in the handshake.
class QX_MS_API SessionProtocol {
public:
    static const std::string protocolName;  // "Session"
    static const Version protocolVersion;   // {1, 0}
    // Later calls replace the name and version.
    static void init(const std::string& applicationName, const std::string& applicationVersion);
    static std::string applicationName();
    static std::string applicationVersion();
};

struct QX_MS_API SessionError {
    boost::system::error_code code;
    std::string message;
};

using ClosedCallback = std::function<void()>;
using ErrorCallback = std::function<void(const SessionError& error)>;

// 128-bit key of a connected session (random, chosen by the client).
struct QX_MS_API SessionKey {
    std::uint64_t high = 0;
    std::uint64_t low = 0;
    bool operator==(const SessionKey& o) const { return high == o.high && low == o.low; }
};
using ConnectResult = std::optional<SessionKey>;

class SessionServer;

// A connected session lives until terminate(), until the partner ends it or
// until its pool stops; dropping the Session object does not end it.
class QX_MS_API Session : public std::enable_shared_from_this<Session> {
public:
    enum Type : int { Client = 0, Accepted = 1 };

    static std::shared_ptr<Session> create(int type, const std::shared_ptr<Pool>& pool, const std::string& name);
    ~Session();
    Session(const Session&) = delete;
    Session& operator=(const Session&) = delete;

    // Connects and runs the handshake, waiting at most connectTimeout().
    // The key when connected; empty when not (onError is told why). onClosed
    // runs once when a connected session ends; onError before it when the
    // session ends with an error (a malformed or over-long message, a
    // connection lost mid-message). Session errors never throw.
    ConnectResult connect(const veltrane::carrier::media::EndPoint& endPoint, ClosedCallback onClosed,
                          ErrorCallback onError, const std::vector<MessageProtocolConfig>& configurations);

    // The partner's exchange name ("" until connected).
    std::string partnerName() const;
    // The partner's identifier ({0, 0} until connected).
    exchange::IDType transportID() const;
    const std::string& name() const noexcept;
    bool connected() const;
    // Protocols in use on this session, with their versions.
    std::vector<std::pair<std::string, Version>> protocols() const;
    std::shared_ptr<const serialization::Registry> registry() const;

    // Ends the session. With `graceful` true, messages already queued are
    // sent first (bounded by the connect timeout). The future gets the number
    // of requests that were still waiting for a reply (they fail) once the
    // session is closed; its error and end callbacks run right after.
    std::shared_future<unsigned int> terminate(bool graceful);

    // Largest transport message accepted or sent, in bytes (default 256 MiB;
    // also QX_MSG_SVC_MAX_MESSAGE_BYTES at start). Process-wide.
    static void setMaxMessageSize(std::uint64_t bytes);
    static std::uint64_t maxMessageSize();
    // Most frames in one received message; a message announcing more ends
    // its session with an error (default 65536; QX_MSG_SVC_MAX_FRAMES).
    // Process-wide.
    static void setMaxFrames(std::uint32_t frames);
    // Bound of connect and of the server's wait for a client's handshake
    // (default 10 s). Process-wide.
    static void setConnectTimeout(std::chrono::milliseconds timeout);
    static std::chrono::milliseconds connectTimeout();
    // Queued outgoing bytes past which a session stops reading until they
    // drain; requests waiting for their delivery have the same bound
    // (default 64 MiB; QX_MSG_SVC_SESSION_QUEUE_BYTES). Process-wide.
    static void setQueueLimit(std::uint64_t bytes);
    static std::uint64_t queueLimit();
    // A session whose outgoing queue stays over the limit this long ends with
    // an error (default 30 s; QX_MSG_SVC_STALL_TIMEOUT_MS). Process-wide.
    static void setStallTimeout(std::chrono::milliseconds timeout);
    // A message started and not finished this long after its first bytes ends
    // its session with an error (default 30 s; QX_MSG_SVC_FRAME_TIMEOUT_MS).
    static void setFrameTimeout(std::chrono::milliseconds timeout);

    struct Impl;
    Impl& impl() noexcept { return *impl_; }

private:
    explicit Session(std::shared_ptr<Impl> impl);
    friend class SessionServer;
    std::shared_ptr<Impl> impl_;
};

class QX_MS_API SessionServer : public std::enable_shared_from_this<SessionServer> {
public:
    // Callbacks of one accepted session: the first runs when it ends, the
    // second when it ends with an error (before the first).
    using SessionCallbacks = std::pair<ClosedCallback, ErrorCallback>;
    // Called once per accepted session after its handshake, with failed false;
    // with (nullptr, true) when accepting a connection or its handshake failed.
    using SessionFactory = std::function<SessionCallbacks(const std::shared_ptr<Session>& session, bool failed)>;
    // Called after the factory, when the session is ready for messages.
    using SessionStateCallback = std::function<void(const std::shared_ptr<Session>& session, bool failed)>;
    using TransportCallback =
        std::function<void(std::string endpoint, boost::shared_ptr<async::AsyncTransportBase> transport)>;

    // Listens on every address (see EndPoint for the forms; a domain socket's
    // folder is created 0700 when missing; TCP only on loopback, port 0 picks
    // one). Throws std::runtime_error when an address cannot be listened on.
    static std::shared_ptr<SessionServer> create(const std::vector<std::u16string>& uris,
                                                 const std::shared_ptr<Pool>& pool, ErrorCallback onError);
    ~SessionServer();
    SessionServer(const SessionServer&) = delete;
    SessionServer& operator=(const SessionServer&) = delete;

    // Starts accepting; only the first call has an effect.
    void acceptAll(SessionFactory factory, SessionStateCallback stateCallback, TransportCallback transportCallback);
    // Stops listening and removes the server's socket files; accepted sessions
    // stay up.
    void terminate();
    // The addresses actually listened on (a TCP port 0 replaced by the port).
    std::vector<veltrane::carrier::media::EndPoint> localEndPoints() const;
    // Bytes reserved by the messages its sessions are receiving; requests
    // wait while the budget is spent (default 1 GiB;
    // QX_MSG_SVC_SERVER_MEMORY_BYTES). Read by servers created afterwards.
    std::uint64_t receivingBytes() const;
    static void setMemoryBudget(std::uint64_t bytes);
    // Open sessions per server; a connection that comes while the limit is
    // reached is closed at once, one whose handshake ends then is refused
    // (default 1024; QX_MSG_SVC_MAX_SESSIONS). Read by servers created afterwards.
    static void setMaxSessions(std::size_t sessions);
    // Connections per server still in their handshake, apart from the open
    // sessions; a new connection past it ends the oldest of them (default
    // 128; QX_MSG_SVC_MAX_HANDSHAKES). Read by servers created afterwards.
    static void setMaxHandshakes(std::size_t connections);

    struct Impl;

private:
    SessionServer();
    std::shared_ptr<Impl> impl_;
};

}  // namespace session

using session::FeatureRequest;
using session::MessageProtocolConfig;
using session::ProtocolRegistry;
using session::Session;
using session::SessionProtocol;
using session::SessionServer;

}  // namespace layers
}  // namespace transport
}  // namespace msg_svc
}  // namespace foundation
