/*
 * Builds the server side of the CEF data-exchange transport. CEFServerTransportSession takes a
 * thread pool once through initStack and turns lists of endpoints into CEFTransportServer objects,
 * first checking that the folder of each domain socket is private. A CEFTransportServer wraps a
 * layers::SessionServer, and privateAcceptAll installs its connect and disconnect callbacks once,
 * passing callbacks that hold the server weakly into the session server. Each session that comes
 * up gets a CEFServerTransportAPI, which stays in sessions_ under mutex_ until sessionEnded takes
 * it out and hands it to the disconnect callback. CEFServerTransportAPI passes terminate on to
 * detail::terminateSession.
 */
#include "cef/transport/CEFServerTransportSession.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <stdexcept>
#include <utility>

#include "foundation/veltrane/carrier/media/endpoint.h"
#include "transport_common.h"
#include "foundation/core/thread_annotations.h"

namespace cef {
namespace transport {

namespace layers = foundation::msg_svc::transport::layers;
using foundation::veltrane::carrier::media::EndPoint;

namespace {

// The socket's folder keeps other users out: ours, a real folder, no access
// for group or others. Made so when missing; anything else is refused.
void securePrivateFolder(const std::string& socketPath)
{
    // A path with no slash, or whose only slash is at index 0 (such as "/sock"), has no folder of
    // its own that could be made private, so it is refused.
    const auto slash = socketPath.find_last_of('/');
    if (slash == std::string::npos || slash == 0)
        throw std::runtime_error("The transport socket needs a folder of its own: " + socketPath);
    const std::string folder = socketPath.substr(0, slash);
    // The mode 0700 is applied only when the folder is created, and the umask can only narrow it.
    // An existing folder (EEXIST) is accepted here and then checked below just like a new one.
    if (::mkdir(folder.c_str(), 0700) != 0 && errno != EEXIST)
        throw std::runtime_error("Unable to create the transport folder " + folder);
    struct stat st;
    // lstat does not follow a symlink, so a link at the folder's path fails S_ISDIR. The 077 mask
    // catches any group or other bit: mode 0750 gives 050 and is refused.
    if (::lstat(folder.c_str(), &st) != 0 || !S_ISDIR(st.st_mode) || st.st_uid != ::geteuid() ||
        (st.st_mode & 077) != 0)
        throw std::runtime_error("The transport folder " + folder + " is not private to this user");
}

}  // namespace

CEFServerTransportAPI::CEFServerTransportAPI(SessionPtr session) : session_(std::move(session)) {}

CEFServerTransportAPI::~CEFServerTransportAPI() = default;

std::shared_ptr<CEFServerTransportAPI> CEFServerTransportAPI::create(const SessionPtr& session)
{
    return std::shared_ptr<CEFServerTransportAPI>(new CEFServerTransportAPI(session));
}

std::shared_future<unsigned int> CEFServerTransportAPI::terminate(bool graceful)
{
    // A null session gives a future that is already ready with 0.
    return detail::terminateSession(session_, graceful);
}

// ---------------------------------------------------------------------------

CEFTransportServer::~CEFTransportServer() = default;

void CEFTransportServer::privateAcceptAll(ConnectedFunc&& onConnected, DisconnectedFunc&& onDisconnected,
                                          TransportFunc&& onTransport)
{
    // The callbacks are moved into locals before call_once, so the by-reference lambda can move
    // them again. On a later call the locals are simply destroyed and the first callbacks stay in
    // place.
    ConnectedFunc connected = std::move(onConnected);
    DisconnectedFunc disconnected = std::move(onDisconnected);
    TransportFunc transport = std::move(onTransport);
    // Only the first call stores the callbacks and calls acceptAll; every later call on the same
    // server does nothing.
    std::call_once(acceptOnce_, [&] {
        onConnected_ = std::move(connected);
        onDisconnected_ = std::move(disconnected);
        // Throws std::bad_weak_ptr when no one owns the server. The session
        // layer's functions hold it weakly: the server owns the session
        // server, which keeps them, and a cycle would keep both for ever.
        std::weak_ptr<CEFTransportServer> weak = shared_from_this();
        // The session server asks this factory for a session's callbacks. A failed or null session
        // gets none; otherwise the first callback reports the end through sessionEnded, holding
        // both the server and the session weakly so that it keeps neither alive.
        auto factory = [weak](const SessionPtr& session, bool failed) -> layers::SessionServer::SessionCallbacks {
            if (failed || !session)
                return {};
            std::weak_ptr<layers::Session> weakSession = session;
            return {[weak, weakSession] {
                        if (auto self = weak.lock())
                            self->sessionEnded(weakSession.lock());
                    },
                    nullptr};
        };
        // Runs when a session's setup finishes. A failure reaches onConnected_ with an empty name,
        // ID (0, 0), no API and true. On success the API is stored in sessions_ before
        // onConnected_ runs, so sessionEnded can find it.
        auto stateCallback = [weak](const SessionPtr& session, bool failed) {
            auto self = weak.lock();
            if (!self)
                return;
            if (failed || !session) {
                if (self->onConnected_)
                    self->onConnected_(std::string(), foundation::msg_svc::exchange::IDType(0, 0), nullptr, true);
                return;
            }
            auto api = CEFServerTransportAPI::create(session);
            {
                // Only the map update is under mutex_; onConnected_ is called after the lock is
                // released.
                qx::MutexLock lock(self->mutex_);
                self->sessions_.emplace(session, api);
            }
            if (self->onConnected_)
                self->onConnected_(session->partnerName(), session->transportID(), api, false);
        };
        // With no session server the callbacks are stored, but acceptAll is never called.
        if (server_)
            server_->acceptAll(std::move(factory), std::move(stateCallback), std::move(transport));
    });
}

// Finds the session by pointer. A session that is not in the map reaches onDisconnected_ with a
// null API. With no disconnect callback it returns early and the map entry stays.
void CEFTransportServer::sessionEnded(const SessionPtr& session)
{
    if (!onDisconnected_)
        return;
    std::shared_ptr<CEFServerTransportAPI> api;
    {
        // The entry is taken out under the lock, and the callback runs after the lock is released.
        qx::MutexLock lock(mutex_);
        auto it = sessions_.find(session);
        if (it != sessions_.end()) {
            api = it->second;
            sessions_.erase(it);
        }
    }
    onDisconnected_(api);
}

void CEFTransportServer::terminate()
{
    if (server_)
        server_->terminate();
}

std::size_t CEFTransportServer::sessionCount() const
{
    qx::MutexLock lock(mutex_);
    // Counts the sessions that stateCallback stored and sessionEnded has not yet removed.
    return sessions_.size();
}

// ---------------------------------------------------------------------------

std::shared_ptr<CEFServerTransportSession> CEFServerTransportSession::create()
{
    return std::shared_ptr<CEFServerTransportSession>(new CEFServerTransportSession());
}

const std::vector<layers::MessageProtocolConfig>& CEFServerTransportSession::protocolConfigurations()
{
    // A function-local static is built once, thread-safely, and every caller gets a reference to
    // the same vector.
    static const std::vector<layers::MessageProtocolConfig> configurations = detail::makeProtocolConfigurations();
    return configurations;
}

CEFServerTransportSession::~CEFServerTransportSession()
{
    // Drops the pool the same way as release().
    release();
}

void CEFServerTransportSession::initStack(const std::shared_ptr<Threadpool>& pool, const std::string& applicationName,
                                          const std::string& applicationVersion)
{
    // Only the first call stores the pool and initialises the protocols; later calls with another
    // pool or name change nothing.
    std::call_once(initOnce_, [&] {
        {
            qx::MutexLock lock(mutex_);
            pool_ = pool;
        }
        detail::initProtocols(applicationName, applicationVersion);
    });
}

// After release, createTransportServer throws logic_error. initStack cannot store a new pool,
// because its once flag is already used.
void CEFServerTransportSession::release()
{
    qx::MutexLock lock(mutex_);
    pool_.reset();
}

std::shared_ptr<CEFTransportServer> CEFServerTransportSession::createTransportServer(
    const std::vector<std::u16string>& endpoints)
{
    std::shared_ptr<Threadpool> pool;
    {
        qx::MutexLock lock(mutex_);
        // The pool is copied under the lock, so a concurrent release cannot drop it while the
        // server is being built.
        pool = pool_;
    }
    if (!pool)
        throw std::logic_error("The transport session holds no thread pool");
    // Only domain-socket endpoints have a folder to secure. A failing check throws before any
    // server is made.
    for (const auto& uri : endpoints) {
        const EndPoint endPoint = EndPoint::toEndPoint(uri, EndPoint(EndPoint::Unspecified));
        if (endPoint.type() == EndPoint::DomainSocket)
            securePrivateFolder(endPoint.path());
    }
    std::shared_ptr<CEFTransportServer> server(new CEFTransportServer());
    // The returned server accepts no sessions until privateAcceptAll is called on it.
    server->server_ = layers::SessionServer::create(endpoints, pool, nullptr);
    return server;
}

}  // namespace transport
}  // namespace cef
