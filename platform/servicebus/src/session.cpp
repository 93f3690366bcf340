/*
 * Implements the client side and the shared end of a session: connecting to a Unix domain or
 * loopback TCP endpoint, the blocking wait for the handshake, and the single path through which a
 * session ends. connect does a non-blocking connect bounded by poll and connectTimeout, checks the
 * server's user on Unix sockets, sends a hello carrying a random two-part key, starts reading and
 * waits on the handshake future. Every end goes through close, which marks closing and shuts the
 * descriptor down, then through finish on a pool thread. finish moves callbacks, pending requests
 * and queued messages out under the mutex and runs them outside it. terminate either closes at
 * once or sends Bye and arms a timer that closes the session later.
 */
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <random>

#include <boost/asio/buffer.hpp>
#include <boost/asio/ip/address.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/local/stream_protocol.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/read.hpp>
#include <boost/core/demangle.hpp>
#include <boost/make_shared.hpp>

#include "foundation/veltrane/threadpool/io_service_threadpool.h"
#include "foundation/text/error.h"
#include "session_internal.h"
#include "foundation/log/swallowed.h"

namespace foundation {
namespace msg_svc {
namespace transport {
namespace layers {
namespace session {

namespace asio = boost::asio;
using veltrane::carrier::DataFrame;
using veltrane::carrier::Frame;
using veltrane::carrier::FrameType;
using veltrane::carrier::MessageStream;
using veltrane::carrier::Payload;
using veltrane::carrier::TaggedFrame;
using veltrane::carrier::media::EndPoint;
namespace carrier_message = veltrane::carrier::message;

namespace {

std::uint64_t random64()
{
    // One generator is shared by all threads and guarded by this mutex; it is seeded once from
    // std::random_device.
    static qx::Mutex m;
    static std::mt19937_64 gen{std::random_device{}()};
    qx::MutexLock lock(m);
    return gen();
}

// Allowed TCP hosts: loopback only.
std::optional<asio::ip::address> loopbackAddress(const std::string& host)
{
    // "localhost" is mapped to the IPv4 loopback without name resolution.
    if (host == "localhost")
        return asio::ip::make_address("127.0.0.1");
    boost::system::error_code ec;
    auto addr = asio::ip::make_address(host, ec);
    if (ec || !addr.is_loopback())
        return std::nullopt;
    return addr;
}

// Endpoint in the generic form; "" or why not.
std::string toGeneric(const EndPoint& ep, asio::generic::stream_protocol::endpoint& out)
{
    // Returns "" and fills out on success; otherwise it returns a reason and leaves out untouched.
    if (ep.type() == EndPoint::DomainSocket) {
        // An empty path is refused here, as is a path without room for the terminating NUL.
        if (ep.path().empty() || ep.path().size() >= sizeof(sockaddr_un::sun_path))
            return "socket path empty or too long: " + ep.path();
        out = asio::generic::stream_protocol::endpoint(asio::local::stream_protocol::endpoint(ep.path()));
        return "";
    }
    if (ep.type() == EndPoint::Tcp) {
        auto addr = loopbackAddress(ep.host());
        if (!addr)
            return "only loopback TCP addresses are served: " + ep.host();
        out = asio::generic::stream_protocol::endpoint(asio::ip::tcp::endpoint(*addr, ep.port()));
        return "";
    }
    return "unsupported endpoint";
}

// Room for a few large messages in flight (best effort: the system caps it).
void setBuffers(int fd)
{
    const int size = 4 * 1024 * 1024;
    ::setsockopt(fd, SOL_SOCKET, SO_SNDBUF, &size, sizeof(size));
    ::setsockopt(fd, SOL_SOCKET, SO_RCVBUF, &size, sizeof(size));
}

// "" when the server at the other end of `fd` runs as our own user, else why
// it is refused. Its credentials are the ones it had when it began to listen.
std::string foreignServer(int fd, const EndPoint& endPoint)
{
    ucred peer{};
    socklen_t length = sizeof(peer);
    const uid_t own = ::geteuid();
    // The length check makes sure the whole struct was filled before the uid is trusted.
    if (::getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &peer, &length) != 0 || length != sizeof(peer))
        return "refused the server at " + endPoint.toString() + ": its user is unknown (this process runs as uid " +
               std::to_string(own) + ")";
    if (peer.uid == own)
        return "";
    return "refused the server at " + endPoint.toString() + ": it runs as uid " + std::to_string(peer.uid) +
           ", this process as uid " + std::to_string(own);
}

void setNoDelay(int fd)
{
    int one = 1;
    ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof(one));
}

}  // namespace

Payload textPayload(const std::string& text)
{
    Payload p = Payload::allocate(text.size());
    // memcpy is skipped for empty text, so it never gets a data pointer that may be null.
    if (!text.empty())
        std::memcpy(p.data(), text.data(), text.size());
    return p;
}

std::string payloadText(const Frame* frame)
{
    // A null frame, or a payload without data, gives "".
    if (!frame || !frame->payload().data())
        return "";
    return std::string(reinterpret_cast<const char*>(frame->payload().data()), frame->payload().length());
}

SessionError makeError(const std::string& message, boost::system::error_code code)
{
    return SessionError{code, message};
}

Session::Impl::Impl(std::shared_ptr<Pool> p, int t, std::string n)
    : pool(std::move(p)),
      ctx(pool->ioService()),
      type(t),
      name(std::move(n)),
      budget(std::make_shared<MemoryBudget>(memoryBudgetBytes()))
{}

Session::Impl::~Impl()
{
    boost::system::error_code ignored;
    if (socket)
        socket->close(ignored);
}

std::string Session::Impl::localDescription() const
{
    return description;
}

Session::Impl::PartnerView Session::Impl::partnerView() const
{
    qx::MutexLock lock(mutex);
    // The three fields are read under a single lock, so they form one consistent view.
    return PartnerView{registry, partner, partnerId};
}

// ---- ending ---------------------------------------------------------------------

void Session::Impl::close(std::optional<SessionError> error)
{
    {
        qx::MutexLock lock(mutex);
        // close runs only once: later calls, while closing or after the session is closed, return
        // at once.
        if (state == State::Closed || closing)
            return;
        closing = true;
    }
    // Shutting the descriptor down makes pending socket operations complete. The step is skipped
    // when there is no descriptor.
    if (fd >= 0)
        ::shutdown(fd, SHUT_RDWR);
    // A stopped pool would never run a posted handler, and a pool thread can finish directly.
    if (pool->runningInThisPool() || pool->stopped()) {
        finish(std::move(error));
        return;
    }
    auto self = shared_from_this();
    asio::post(ctx, [self, error] { self->finish(error); });
}

void Session::Impl::finish(std::optional<SessionError> error)
{
    ClosedCallback closed;
    ErrorCallback onErr;
    std::map<std::uint32_t, PendingRequest> failed;
    std::deque<OutMessage> dropped;
    std::string partnerName;
    bool wasOpen;
    State previous;
    {
        qx::MutexLock lock(mutex);
        // finish runs once and returns early when the session is already Closed.
        if (state == State::Closed)
            return;
        previous = state;
        state = State::Closed;
        closing = true;
        closed = std::move(onClosed);
        onErr = std::move(onError);
        onClosed = nullptr;
        onError = nullptr;
        failed.swap(pending);
        dropped.swap(queue);
        // All queued bytes go back to the budget. With queuedBytes 300, unqueued(300, 300) counts
        // as an emptied queue and wakes the queue waiters; with 0, nothing is emptied.
        budget->unqueued(queuedBytes, queuedBytes);
        queuedBytes = 0;
        queuedBytesNow.store(0);
        partnerName = partner;
        wasOpen = everOpen;
    }
    if (fd >= 0)
        ::shutdown(fd, SHUT_RDWR);
    std::function<void()> whenEnded;
    std::function<void()> failedAccept;
    // pausedSelf is moved into a local, so the session stays alive until finish returns even when
    // that was the last reference.
    std::shared_ptr<Impl> kept;  // released when finish returns
    {
        qx::MutexLock lock(mutex);
        boost::system::error_code ignored;
        for (auto* t : {&timer, &frameTimer, &stallTimer})
            if (*t)
                (*t)->cancel(ignored);
        whenEnded = std::move(ended);
        ended = nullptr;
        if (previous == State::Handshaking) {
            failedAccept = std::move(acceptFailed);
            acceptFailed = nullptr;
        }
        kept = std::move(pausedSelf);
        // The deliveries are cleared only when no delivery is running at this moment.
        if (!delivering) {
            deliveries.clear();
            deliveryBytes.store(0);
        }
    }
    releaseReservation();
    dropped.clear();
    if (whenEnded) {
        try {
            whenEnded();
        } catch (...) {
            foundation::log::log_swallowed("msg_svc session end: the server's callback");
        }
    }
    if (previous == State::Handshaking) {
        // false is what connect's wait sees for a session that ends during its handshake. A
        // future_error means the outcome had already been set.
        try {
            handshake.set_value(false);
        } catch (const std::future_error&) {
            foundation::log::log_swallowed("msg_svc session end: handshake outcome already set");
        }
        if (failedAccept) {
            try {
                failedAccept();
            } catch (...) {
                foundation::log::log_swallowed("msg_svc session end: the server's accept-failed callback");
            }
        }
    }
    // Only a session that was ever open has a route to remove.
    if (wasOpen)
        exchange::ExchangeApi::instance()->impl().removeRoute(partnerName, this);
    const std::string why = "The session to exchange '" + partnerName + "' ended before the reply arrived";
    // Every pending request completes with a runtime_error that names the partner.
    for (auto& p : failed)
        if (p.second.done)
            p.second.done(nullptr, std::make_exception_ptr(std::runtime_error(why)));
    // Before the callbacks, so that a callback may wait on terminate().
    closedPromise.set_value(static_cast<unsigned int>(failed.size()));
    // The callbacks are moved into the closure so they can run now or later, after the
    // announcement.
    auto endCallbacks = [error = std::move(error), onErr = std::move(onErr), closed = std::move(closed), wasOpen] {
        try {
            if (error && onErr)
                onErr(*error);
        } catch (...) {
            foundation::log::log_swallowed("msg_svc session end: the error callback");
        }
        try {
            if (wasOpen && closed)
                closed();
        } catch (...) {
            foundation::log::log_swallowed("msg_svc session end: the closed callback");
        }
    };
    {
        // The server's state callback has not returned yet (a peer that left
        // before its handshake was answered): the end is told after it.
        qx::MutexLock lock(mutex);
        // announcing is set while the server's state callback runs. The closure is then parked in
        // endAfterAnnounce instead of running here.
        if (announcing) {
            endAfterAnnounce = std::move(endCallbacks);
            return;
        }
    }
    endCallbacks();
}

void Session::Impl::shutdownForPoolStop()
{
    close(makeError("the thread pool stopped"));
}

// ---- Session -------------------------------------------------------------------

Session::Session(std::shared_ptr<Impl> impl) : impl_(std::move(impl)) {}
Session::~Session() = default;

std::shared_ptr<Session> Session::create(int type, const std::shared_ptr<Pool>& pool, const std::string& name)
{
    if (!pool)
        throw std::invalid_argument("Session::create needs a thread pool");
    auto impl = std::make_shared<Impl>(pool, type, name);
    std::shared_ptr<Session> session(new Session(impl));
    // The pool registration makes a pool stop close the session with an error.
    impl->owner = session;
    veltrane::threadpool::poolRegister(*pool, impl);
    return session;
}

ConnectResult Session::connect(const EndPoint& endPoint, ClosedCallback onClosed, ErrorCallback onError,
                               const std::vector<MessageProtocolConfig>& configurations)
{
    Impl& im = *impl_;
    // report always returns nullopt, so every failure can be written as return report(...). A
    // throw from onError is swallowed.
    auto report = [&onError](const std::string& why, boost::system::error_code ec = {}) -> ConnectResult {
        if (onError) {
            try {
                onError(makeError(why, ec));
            } catch (...) {
                foundation::log::log_swallowed("msg_svc Session::connect: the error callback");
            }
        }
        return std::nullopt;
    };
    {
        qx::MutexLock lock(im.mutex);
        // Only an Idle session without a socket can connect. Handshaking is set under the lock, so
        // a concurrent connect is refused.
        if (im.state != Impl::State::Idle || im.socket)
            return report("the session is in use already");
        im.state = Impl::State::Handshaking;
    }
    // abandon marks the session Closed and fulfils closedPromise with 0, so the future from
    // terminate is ready. Nothing has been sent at that point.
    auto abandon = [&im] {
        qx::MutexLock lock(im.mutex);
        im.state = Impl::State::Closed;
        im.closing = true;
        try {
            im.closedPromise.set_value(0);
        } catch (const std::future_error&) {
            foundation::log::log_swallowed("msg_svc Session::connect: end already reported");
        }
    };
    if (im.pool->stopped()) {
        abandon();
        return report("the thread pool is stopped");
    }
    asio::generic::stream_protocol::endpoint target;
    const std::string why = toGeneric(endPoint, target);
    if (!why.empty()) {
        abandon();
        return report(why);
    }
    const auto timeout = connectTimeout();
    boost::system::error_code ec;
    auto socket = std::make_unique<GenericSocket>(im.ctx);
    socket->open(target.protocol(), ec);
    if (!ec)
        socket->non_blocking(true, ec);
    if (ec) {
        abandon();
        return report("cannot open a socket: " + ec.message(), ec);
    }
    const int fd = socket->native_handle();
    ::fcntl(fd, F_SETFD, FD_CLOEXEC);
    // On EINPROGRESS or EINTR the code waits for writability up to the timeout and then reads
    // SO_ERROR. r == 0 is reported as "timed out"; otherwise the text comes from SO_ERROR, or from
    // errno when SO_ERROR is 0.
    if (::connect(fd, target.data(), static_cast<socklen_t>(target.size())) != 0) {
        if (errno != EINPROGRESS && errno != EINTR) {
            const int err = errno;
            abandon();
            return report("cannot connect to " + endPoint.toString() + ": " + foundation::text::errno_text(err),
                          boost::system::error_code(err, boost::system::system_category()));
        }
        pollfd p{fd, POLLOUT, 0};
        const int r = ::poll(&p, 1, static_cast<int>(timeout.count()));
        int soError = 0;
        socklen_t len = sizeof(soError);
        if (r <= 0 || ::getsockopt(fd, SOL_SOCKET, SO_ERROR, &soError, &len) != 0 || soError != 0) {
            abandon();
            return report(
                "cannot connect to " + endPoint.toString() + ": " +
                (r == 0 ? std::string("timed out") : foundation::text::errno_text(soError ? soError : errno)));
        }
    }
    // The check runs after the connect and before any byte is sent.
    if (endPoint.type() == EndPoint::DomainSocket) {
        // Anybody may have bound the path first: nothing is sent to a server
        // of another user.
        const std::string refused = foreignServer(fd, endPoint);
        if (!refused.empty()) {
            abandon();
            return report(refused);
        }
    }
    if (endPoint.type() == EndPoint::Tcp)
        setNoDelay(fd);
    setBuffers(fd);
    // The key is made of two independent 64-bit draws.
    SessionKey key{random64(), random64()};
    {
        qx::MutexLock lock(im.mutex);
        im.socket = std::move(socket);
        im.fd = fd;
        im.description = endPoint.toString();
        im.key = key;
        im.onClosed = std::move(onClosed);
        im.onError = onError;
    }
    // The future becomes ready with false when finish ends a session that is still in its
    // handshake.
    auto done = im.handshake.get_future();
    im.sendHello(key, configurations);
    im.startRead();
    // On timeout the session is closed with an error, which goes to onError through finish, and
    // nullopt is returned.
    if (done.wait_for(timeout) != std::future_status::ready) {
        im.close(makeError("handshake timed out"));
        return std::nullopt;
    }
    if (!done.get())
        return std::nullopt;  // onError was told by the close
    return key;
}

std::string Session::partnerName() const
{
    qx::MutexLock lock(impl_->mutex);
    return impl_->partner;
}

exchange::IDType Session::transportID() const
{
    qx::MutexLock lock(impl_->mutex);
    return impl_->partnerId;
}

const std::string& Session::name() const noexcept
{
    return impl_->name;
}

bool Session::connected() const
{
    qx::MutexLock lock(impl_->mutex);
    // A session whose close has begun already counts as not connected.
    return impl_->state == Impl::State::Open && !impl_->closing;
}

std::vector<std::pair<std::string, Version>> Session::protocols() const
{
    qx::MutexLock lock(impl_->mutex);
    return impl_->protocols;
}

std::shared_ptr<const serialization::Registry> Session::registry() const
{
    qx::MutexLock lock(impl_->mutex);
    return impl_->registry;
}

std::shared_future<unsigned int> Session::terminate(bool graceful)
{
    Impl& im = *impl_;
    bool idle;
    {
        qx::MutexLock lock(im.mutex);
        // An Idle session goes straight to Closed with 0 failed requests, and nothing is sent.
        idle = im.state == Impl::State::Idle;
        if (idle) {
            im.state = Impl::State::Closed;
            im.closing = true;
        }
    }
    if (idle) {
        try {
            im.closedPromise.set_value(0);
        } catch (const std::future_error&) {
            foundation::log::log_swallowed("msg_svc Session::terminate: end already reported");
        }
        return im.closedFuture;
    }
    // A graceful end sends Bye and lets a timer close the session after connectTimeout. A session
    // that already has a timer keeps it. Without graceful, or on a stopped pool, the session
    // closes at once with no error, so onError is not called.
    if (graceful && connected() && !im.pool->stopped()) {
        {
            qx::MutexLock lock(im.mutex);
            if (!im.timer) {
                im.timer = std::make_unique<asio::steady_timer>(im.ctx);
                im.timer->expires_after(connectTimeout());
                std::weak_ptr<Impl> weak = impl_;
                im.timer->async_wait([weak](const boost::system::error_code& ec) {
                    if (ec)
                        return;
                    if (auto self = weak.lock())
                        self->close(std::nullopt);
                });
            }
        }
        im.sendEnvelope(wire::Kind::Bye, 0, "");
    } else {
        im.close(std::nullopt);
    }
    // The shared future yields the number of pending requests that failed when the session ended.
    return im.closedFuture;
}

}  // namespace session
}  // namespace layers
}  // namespace transport
}  // namespace msg_svc
}  // namespace foundation
