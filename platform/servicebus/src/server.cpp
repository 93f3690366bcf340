/*
 * Listens on Unix domain socket paths and loopback TCP addresses and turns each accepted
 * connection into a server-side session. create parses, binds and listens on every address up
 * front and registers the server with the thread pool. acceptAll then stores the callbacks and
 * starts one accept loop per listener. Each accepted socket re-arms its listener, then is checked
 * against the open-session limit, the peer's user and the handshake limit before a session is
 * built. Connections in their handshake and open sessions are counted separately and report back
 * through admit and forget. stop marks the server terminated, removes socket files and closes
 * acceptors on the pool's context, while accept errors pause a listener with back-off.
 */
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <stdexcept>

#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/local/stream_protocol.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/socket_base.hpp>
#include <boost/make_shared.hpp>

#include "foundation/filesystem/filesystem.h"
#include "foundation/text/error.h"
#include "foundation/i18n/unicode.h"
#include "foundation/log/diagnostic_logger.h"
#include "foundation/veltrane/threadpool/io_service_threadpool.h"
#include "server_internal.h"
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
using veltrane::carrier::Payload;
using veltrane::carrier::media::EndPoint;
namespace carrier_message = veltrane::carrier::message;

namespace {

foundation::log::diagnostic_logger g_log("msg_svc::server");

// The text is written only when message severity is enabled on the logger.
void logLine(const std::string& text)
{
    if (g_log.enabled(foundation::log::severity::message))
        g_log.write(foundation::log::severity::message, text);
}

// Creates the missing folders of `path`'s parent, each 0700.
void makeParentFolders(const std::string& path)
{
    // For "/a/b/s.sock" the parent is "/a/b", and the loop creates "/a" and then "/a/b". A path
    // with no slash, or whose only slash is the leading one, has nothing to create.
    const std::size_t slash = path.rfind('/');
    if (slash == std::string::npos || slash == 0)
        return;
    const std::string parent = path.substr(0, slash);
    // Starting at 1 skips a leading slash, so the first prefix is "/a" rather than "".
    std::size_t pos = 1;
    while (pos <= parent.size()) {
        const std::size_t next = parent.find('/', pos);
        const std::string part = parent.substr(0, next == std::string::npos ? parent.size() : next);
        // EEXIST is accepted, so folders that already exist are used as they are and keep their
        // own mode.
        if (::mkdir(part.c_str(), 0700) != 0 && errno != EEXIST)
            throw std::runtime_error("Cannot create the socket folder " + part + ": " +
                                     foundation::text::errno_text(errno));
        if (next == std::string::npos)
            break;
        pos = next + 1;
    }
}

// A socket file left by an ended server of ours is removed; a live one, or
// anything that is not our socket, makes the address unusable.
void clearStaleSocket(const std::string& path)
{
    struct stat st {};
    // lstat does not follow symlinks, so a link at the path fails the S_ISSOCK test below. If
    // nothing can be stat'd, there is nothing to clear.
    if (::lstat(path.c_str(), &st) != 0)
        return;
    if (!S_ISSOCK(st.st_mode) || st.st_uid != ::geteuid())
        throw std::runtime_error("The socket path is taken by something else: " + path);
    int err = 0;
    // Only Abandoned falls through to the unlink; Listening and Unknown both throw.
    switch (foundation::filesystem::probe_unix_socket(path, &err)) {
        case foundation::filesystem::SocketState::Listening:
            throw std::runtime_error("Another server listens on " + path);
        case foundation::filesystem::SocketState::Unknown:
            throw std::runtime_error("Cannot reuse the socket path " + path + ": " + foundation::text::errno_text(err));
        case foundation::filesystem::SocketState::Abandoned: break;
    }
    ::unlink(path.c_str());
}

}  // namespace

SessionServer::SessionServer() = default;

SessionServer::~SessionServer()
{
    // A destructor must not throw, so any exception from stop is logged and swallowed.
    try {
        if (impl_)
            impl_->stop();
    } catch (...) {
        foundation::log::log_swallowed("msg_svc ~SessionServer: stop");
    }
}

std::shared_ptr<SessionServer> SessionServer::create(const std::vector<std::u16string>& uris,
                                                     const std::shared_ptr<Pool>& pool, ErrorCallback onError)
{
    // The pool is required because the io_context and the session registration both come from it.
    if (!pool)
        throw std::invalid_argument("SessionServer::create needs a thread pool");
    auto impl = std::make_shared<Impl>(pool);
    {
        // onError is guarded by the mutex, so it is set under the lock even though nothing else
        // sees impl yet.
        qx::MutexLock lock(impl->mutex);
        impl->onError = std::move(onError);
    }
    for (const auto& uri : uris) {
        // Any throw in this loop discards impl, and ~Impl closes the acceptors that were already
        // opened.
        const EndPoint ep = EndPoint::toEndPoint(uri, EndPoint());
        if (!ep.valid())
            throw std::runtime_error("Not a transport address: " + i18n::to_string(uri));
        Impl::Listener l;
        l.endPoint = ep;
        l.acceptor = std::make_unique<Acceptor>(impl->ctx);
        asio::generic::stream_protocol::endpoint target;
        if (ep.type() == EndPoint::DomainSocket) {
            // sun_path needs room for the terminating NUL, so the length must be strictly less
            // than its size.
            if (ep.path().size() >= sizeof(sockaddr_un::sun_path))
                throw std::runtime_error("Socket path too long: " + ep.path());
            makeParentFolders(ep.path());
            // The folders are made first, then a leftover socket file is cleared, and only then is
            // the path bound.
            clearStaleSocket(ep.path());
            target = asio::generic::stream_protocol::endpoint(asio::local::stream_protocol::endpoint(ep.path()));
            l.socketPath = ep.path();
        } else {
            boost::system::error_code ec;
            auto addr =
                ep.host() == "localhost" ? asio::ip::make_address("127.0.0.1") : asio::ip::make_address(ep.host(), ec);
            if (ec || !addr.is_loopback())
                throw std::runtime_error("Only loopback TCP addresses are served: " + ep.host());
            target = asio::generic::stream_protocol::endpoint(asio::ip::tcp::endpoint(addr, ep.port()));
        }
        boost::system::error_code ec;
        l.acceptor->open(target.protocol(), ec);
        // reuse_address is set only for TCP; a leftover Unix socket file is handled by
        // clearStaleSocket instead.
        if (!ec && ep.type() == EndPoint::Tcp)
            l.acceptor->set_option(asio::socket_base::reuse_address(true), ec);
        if (!ec)
            l.acceptor->bind(target, ec);
        if (!ec)
            l.acceptor->listen(asio::socket_base::max_listen_connections, ec);
        // The open, bind and listen chain stops at the first error, and that error is the one
        // reported.
        if (ec)
            throw std::runtime_error("Cannot listen on " + ep.toString() + ": " + ec.message());
        ::fcntl(l.acceptor->native_handle(), F_SETFD, FD_CLOEXEC);
        // The socket file is limited to its owner. Peers are still checked by uid in onAccept.
        if (!l.socketPath.empty())
            ::chmod(l.socketPath.c_str(), 0600);
        // Port 0 asks the kernel for a free port. The assigned port is read back from the bound
        // address so that localEndPoints reports the real one instead of 0.
        if (ep.type() == EndPoint::Tcp && ep.port() == 0) {
            const auto local = l.acceptor->local_endpoint();
            std::uint16_t port = 0;
            if (local.data()->sa_family == AF_INET)
                port = ntohs(reinterpret_cast<const sockaddr_in*>(local.data())->sin_port);
            else if (local.data()->sa_family == AF_INET6)
                port = ntohs(reinterpret_cast<const sockaddr_in6*>(local.data())->sin6_port);
            l.endPoint = EndPoint::tcp(ep.host(), port);
        }
        impl->listeners.push_back(std::move(l));
    }
    // Registering with the pool makes a pool stop call shutdownForPoolStop, which calls stop.
    veltrane::threadpool::poolRegister(*pool, impl);
    std::shared_ptr<SessionServer> server(new SessionServer());
    server->impl_ = impl;
    return server;
}

void SessionServer::acceptAll(SessionFactory factory, SessionStateCallback stateCallback,
                              TransportCallback transportCallback)
{
    {
        qx::MutexLock lock(impl_->mutex);
        // A second call, or a call after terminate, does nothing. The callbacks are stored before
        // any accept starts, so the handlers always see them.
        if (impl_->accepting || impl_->terminated)
            return;
        impl_->accepting = true;
        impl_->factory = std::move(factory);
        impl_->stateCallback = std::move(stateCallback);
        impl_->transportCallback = std::move(transportCallback);
    }
    // listeners is read here without the lock because the vector is only filled in create.
    for (std::size_t i = 0; i < impl_->listeners.size(); ++i)
        impl_->startAccept(i);
}

void SessionServer::terminate()
{
    impl_->stop();
}

std::uint64_t SessionServer::receivingBytes() const
{
    // The bytes reserved in the budget that create made and onAccept hands to every accepted
    // session.
    return impl_->budget->used();
}

std::vector<EndPoint> SessionServer::localEndPoints() const
{
    std::vector<EndPoint> out;
    for (const auto& l : impl_->listeners)
        out.push_back(l.endPoint);
    return out;
}

void SessionServer::Impl::stop()
{
    {
        qx::MutexLock lock(mutex);
        if (terminated)
            return;
        // The terminated flag makes stop run only once; pauseAccepting and onAccept also check it.
        terminated = true;
    }
    for (auto& l : listeners)
        if (!l.socketPath.empty())
            ::unlink(l.socketPath.c_str());
    // self keeps Impl alive until the posted closure has run.
    auto self = shared_from_this();
    auto closeAll = [self] {
        for (auto& l : self->listeners) {
            boost::system::error_code ignored;
            {
                // The retry timer is created under the mutex in pauseAccepting, so it is cancelled
                // under the mutex here.
                qx::MutexLock lock(self->mutex);
                if (l.retry)
                    l.retry->cancel(ignored);
            }
            if (l.acceptor)
                l.acceptor->close(ignored);
        }
    };
    // A stopped pool would never run a posted handler, and a pool thread can close directly.
    // Otherwise the closing is posted onto the context so that it happens on the pool's threads.
    if (pool->stopped() || pool->runningInThisPool())
        closeAll();
    else
        asio::post(ctx, closeAll);
}

void SessionServer::Impl::startAccept(std::size_t index)
{
    auto self = shared_from_this();
    // The socket's shared_ptr is captured in the handler, which keeps the socket alive while the
    // accept is pending.
    auto socket = std::make_shared<GenericSocket>(ctx);
    listeners[index].acceptor->async_accept(
        *socket, [self, index, socket](const boost::system::error_code& ec) { self->onAccept(index, socket, ec); });
}

void SessionServer::Impl::acceptFailed(const std::string& why, boost::system::error_code ec)
{
    SessionFactory f;
    SessionStateCallback s;
    ErrorCallback e;
    {
        qx::MutexLock lock(mutex);
        // The callbacks are copied under the lock and called without it. A throw from one of them
        // is logged, and the callbacks after it in this block are skipped.
        f = factory;
        s = stateCallback;
        e = onError;
    }
    try {
        // The factory and the state callback are both called with a null session and true.
        if (f)
            f(nullptr, true);
        if (s)
            s(nullptr, true);
        if (e)
            e(SessionError{ec, why});
    } catch (...) {
        foundation::log::log_swallowed("msg_svc SessionServer: the accept-failed callbacks");
    }
}

void SessionServer::Impl::onAccept(std::size_t index, const std::shared_ptr<GenericSocket>& socket,
                                   const boost::system::error_code& ec)
{
    {
        qx::MutexLock lock(mutex);
        // After terminate, a completed accept is dropped; its socket closes when the last
        // shared_ptr to it goes.
        if (terminated)
            return;
    }
    if (ec) {
        // operation_aborted comes from closing the acceptor in stop, so the listener is not
        // re-armed.
        if (ec == asio::error::operation_aborted)
            return;
        pauseAccepting(index, ec);
        return;
    }
    Listener& listener = listeners[index];
    // A successful accept ends an error episode: the back-off resets and the recovery is logged
    // once.
    if (listener.backOff.count() != 0) {
        listener.backOff = std::chrono::milliseconds(0);
        logLine("accepting again on " + listener.endPoint.toString());
    }
    // The accept is re-armed before this socket is checked, so none of the refusals below stops
    // the listener.
    startAccept(index);

    bool full;
    {
        qx::MutexLock lock(mutex);
        // Only open sessions count toward sessionLimit here; connections in their handshake have
        // their own bound below.
        full = openSessions.size() >= sessionLimit;
    }
    boost::system::error_code ignored;
    if (full) {
        // Closed before any byte is read; the client sees its handshake fail.
        socket->close(ignored);
        acceptFailed("refused a connection: " + std::to_string(sessionLimit) + " sessions are open");
        return;
    }

    socket->non_blocking(true, ignored);
    const int fd = socket->native_handle();
    ::fcntl(fd, F_SETFD, FD_CLOEXEC);
    const EndPoint& ep = listeners[index].endPoint;
    if (ep.type() == EndPoint::DomainSocket) {
        // Only processes of our own user may talk to us, whatever the socket
        // file's permissions; nothing is read from anybody else.
        ucred peer{};
        socklen_t length = sizeof(peer);
        // SO_PEERCRED gives the credentials of the connecting process. who is "unknown" unless
        // getsockopt filled the whole struct.
        if (::getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &peer, &length) != 0 || peer.uid != ::geteuid()) {
            const std::string who = length == sizeof(peer) ? std::to_string(peer.uid) : std::string("unknown");
            socket->close(ignored);
            acceptFailed("refused a peer of another user (uid " + who + ") at " + ep.toString());
            return;
        }
    }
    if (ep.type() == EndPoint::Tcp) {
        int one = 1;
        ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof(one));
    }
    // A 4 MiB request for each buffer; the kernel may cap it.
    const int bufferSize = 4 * 1024 * 1024;
    ::setsockopt(fd, SOL_SOCKET, SO_SNDBUF, &bufferSize, sizeof(bufferSize));
    ::setsockopt(fd, SOL_SOCKET, SO_RCVBUF, &bufferSize, sizeof(bufferSize));
    auto session = std::make_shared<Session::Impl>(pool, Session::Accepted, "");
    session->socket = std::make_unique<GenericSocket>(std::move(*socket));
    session->fd = fd;
    session->description = ep.toString();
    session->server = shared_from_this();
    // The server's single budget replaces the one the session made for itself, so all accepted
    // sessions share one limit.
    session->budget = budget;
    std::weak_ptr<Impl> weakServer = shared_from_this();
    // The oldest connection still in its handshake makes room for this one;
    // the oldest that has sent nothing yet, when there is one, so that a
    // client whose hello is on its way keeps its place.
    std::shared_ptr<Session::Impl> oldest;
    {
        qx::MutexLock lock(mutex);
        // The victim defaults to the front of the list, which is the oldest entry. The scan from
        // the oldest takes the first entry whose session is gone, or that has not been heard from
        // and has no bytes waiting by FIONREAD. For example, with a limit of 2, A with its hello
        // pending and a silent B, B is pushed out; an ioctl that fails never picks a candidate.
        if (handshaking.size() >= handshakeLimit) {
            auto victim = handshaking.begin();
            for (auto it = handshaking.begin(); it != handshaking.end(); ++it) {
                auto candidate = it->second.lock();
                int pending = 0;
                if (!candidate || (!candidate->heardFrom.load(std::memory_order_relaxed) &&
                                   ::ioctl(candidate->fd, FIONREAD, &pending) == 0 && pending == 0)) {
                    victim = it;
                    break;
                }
            }
            oldest = victim->second.lock();
            handshaking.erase(victim);
        }
        // The raw pointer is the key. The weak_ptr keeps the list from holding a session alive.
        handshaking.emplace_back(session.get(), session);
    }
    // The pushed-out session is failed only after the server mutex is released; forget and
    // acceptFailed, which a session's end reaches, take that mutex.
    if (oldest)
        oldest->failHandshake("pushed out by newer connections (" + std::to_string(handshakeLimit) +
                              " are in their handshake)");
    {
        qx::MutexLock lock(session->mutex);
        // Both callbacks capture only a weak pointer to the server. ended removes the session from
        // openSessions or from handshaking, whichever holds it.
        session->ended = [weakServer, key = session.get()] {
            if (auto srv = weakServer.lock())
                srv->forget(key);
        };
        session->state = Session::Impl::State::Handshaking;
        session->acceptFailed = [weakServer] {
            if (auto srv = weakServer.lock())
                srv->acceptFailed("session handshake failed");
        };
    }
    // The session is registered with the pool before reading starts, so a pool stop can close it.
    veltrane::threadpool::poolRegister(*pool, session);

    TransportCallback transport;
    {
        qx::MutexLock lock(mutex);
        transport = transportCallback;
    }
    if (transport) {
        try {
            // The callback is copied under the lock and called outside it, and a throw from it is
            // swallowed so that the session still starts.
            transport(ep.toString(), boost::make_shared<async::AsyncTransportBase>(ep.toString()));
        } catch (...) {
            foundation::log::log_swallowed("msg_svc SessionServer: the transport callback");
        }
    }
    {
        qx::MutexLock lock(session->mutex);
        // If the state is still Handshaking when connectTimeout has passed, the handshake fails. A
        // cancelled wait, as finish cancels this timer, arrives with an error and returns.
        session->timer = std::make_unique<asio::steady_timer>(ctx);
        session->timer->expires_after(Session::connectTimeout());
        std::weak_ptr<Session::Impl> weak = session;
        session->timer->async_wait([weak](const boost::system::error_code& e) {
            if (e)
                return;
            if (auto s = weak.lock()) {
                bool handshaking;
                {
                    qx::MutexLock l(s->mutex);
                    handshaking = s->state == Session::Impl::State::Handshaking;
                }
                if (handshaking)
                    s->failHandshake("timed out");
            }
        });
    }
    // Reading starts last, after the callbacks, the pool registration and the timer are in place.
    session->startRead();
}

// The session always leaves handshaking first, and only then is the limit checked. With
// sessionLimit 10 and 10 open, the call returns false and the session is left in neither
// container.
bool SessionServer::Impl::admit(const Session::Impl* session)
{
    qx::MutexLock lock(mutex);
    for (auto it = handshaking.begin(); it != handshaking.end(); ++it)
        if (it->first == session) {
            handshaking.erase(it);
            break;
        }
    if (openSessions.size() >= sessionLimit)
        return false;
    openSessions.insert(session);
    return true;
}

void SessionServer::Impl::forget(const Session::Impl* session)
{
    qx::MutexLock lock(mutex);
    // openSessions is tried first, then handshaking; a pointer found in neither is ignored.
    if (openSessions.erase(session) != 0)
        return;
    for (auto it = handshaking.begin(); it != handshaking.end(); ++it)
        if (it->first == session) {
            handshaking.erase(it);
            return;
        }
}

// Out of descriptors or memory, accept fails at once as long as the
// condition lasts: accepting pauses with a growing back-off (at most half a
// second, so that clients are served soon after descriptors come back), and
// each episode is reported once.
void SessionServer::Impl::pauseAccepting(std::size_t index, const boost::system::error_code& ec)
{
    Listener& l = listeners[index];
    const bool first = l.backOff.count() == 0;
    // The back-off goes 5, 10, 20, 40, 80, 160, 320 ms, then stays at 500 ms. Only the first
    // failure of an episode logs and reports.
    l.backOff = first ? std::chrono::milliseconds(5) : std::min(l.backOff * 2, std::chrono::milliseconds(500));
    if (first) {
        logLine("accept failed on " + l.endPoint.toString() + ": " + ec.message() + "; retrying with back-off");
        acceptFailed("accept failed: " + ec.message(), ec);
    }
    {
        qx::MutexLock lock(mutex);
        if (terminated)
            return;
        // The timer is created lazily and reused, under the mutex so that stop can cancel it.
        if (!l.retry)
            l.retry = std::make_unique<asio::steady_timer>(ctx);
        l.retry->expires_after(l.backOff);
        std::weak_ptr<Impl> weak = shared_from_this();
        // A weak pointer keeps a pending retry from holding the server alive. A cancel from stop
        // arrives as an error and ends the retry.
        l.retry->async_wait([weak, index](const boost::system::error_code& e) {
            auto self = weak.lock();
            if (e || !self)
                return;
            {
                qx::MutexLock held(self->mutex);
                if (self->terminated)
                    return;
            }
            self->startAccept(index);
        });
    }
}

}  // namespace session
}  // namespace layers
}  // namespace transport
}  // namespace msg_svc
}  // namespace foundation
