/*
 * Wraps the session layer for a client. CEFTransportSession stores one thread pool and runs the
 * one-time protocol setup, then hands out CEFTransportAPI objects, each owning a client Session
 * created on that pool. initStack must run before createTransport, because pool() throws
 * std::logic_error while no pool is stored, including after release(). connectToServer turns a URI
 * into an endpoint and connects with the shared protocol configurations, filling in the partner
 * name and session key only on success.
 */
#include "cef/transport/CEFTransportSession.h"

#include <stdexcept>
#include <utility>

#include "foundation/veltrane/carrier/media/endpoint.h"
#include "transport_common.h"
#include "foundation/core/thread_annotations.h"

namespace cef {
namespace transport {

namespace layers = foundation::msg_svc::transport::layers;
using foundation::veltrane::carrier::media::EndPoint;

// ---------------------------------------------------------------------------

CEFTransportAPI::CEFTransportAPI(SessionPtr session) : session_(std::move(session)) {}

CEFTransportAPI::~CEFTransportAPI() = default;

std::shared_ptr<CEFTransportAPI> CEFTransportAPI::create(const std::shared_ptr<Threadpool>& pool,
                                                         const std::string& name)
{
    return std::shared_ptr<CEFTransportAPI>(
        new CEFTransportAPI(layers::Session::create(layers::Session::Client, pool, name)));
}

// Delegates to detail::terminateSession; the shared_future lets several holders wait on the same
// result.
std::shared_future<unsigned int> CEFTransportAPI::terminate(bool graceful)
{
    return detail::terminateSession(session_, graceful);
}

ConnectResult CEFTransportAPI::connectToServer(const std::u16string& uri, std::function<void()>&& onClosed)
{
    // A default ConnectResult is the failure value, returned untouched when there is no session or
    // the connect fails.
    ConnectResult result;
    if (!session_)
        return result;
    const EndPoint endPoint = EndPoint::toEndPoint(uri, EndPoint(EndPoint::Unspecified));
    const layers::session::ConnectResult connected =
        session_->connect(endPoint, std::move(onClosed), nullptr, CEFTransportSession::protocolConfigurations());
    if (connected) {
        result.partnerName = session_->partnerName();
        // The connection's high half becomes the key's first element, the low half its second.
        result.key = std::make_pair(connected->high, connected->low);
    }
    return result;
}

// ---------------------------------------------------------------------------

std::shared_ptr<CEFTransportSession> CEFTransportSession::create()
{
    return std::shared_ptr<CEFTransportSession>(new CEFTransportSession());
}

const std::vector<layers::MessageProtocolConfig>& CEFTransportSession::protocolConfigurations()
{
    // Built on the first call and reused by every connect; the language makes the initialisation
    // of this local static thread-safe.
    static const std::vector<layers::MessageProtocolConfig> configurations = detail::makeProtocolConfigurations();
    return configurations;
}

CEFTransportSession::~CEFTransportSession()
{
    release();
}

void CEFTransportSession::initStack(const std::shared_ptr<Threadpool>& pool, const std::string& applicationName,
                                    const std::string& applicationVersion)
{
    // Only the first call has any effect: later calls keep the first pool and application name and
    // version even when they pass others.
    std::call_once(initOnce_, [&] {
        {
            // The inner scope drops the lock before initProtocols runs, so that call never runs
            // under mutex_.
            qx::MutexLock lock(mutex_);
            pool_ = pool;
        }
        detail::initProtocols(applicationName, applicationVersion);
    });
}

void CEFTransportSession::release()
{
    qx::MutexLock lock(mutex_);
    // initOnce_ has already fired by now, so initStack cannot store a new pool; from here pool()
    // and createTransport throw.
    pool_.reset();
}

std::shared_ptr<Threadpool> CEFTransportSession::pool()
{
    qx::MutexLock lock(mutex_);
    if (!pool_)
        throw std::logic_error("The transport session holds no thread pool");
    // Returns a shared copy, so a caller's pool stays alive after a later release().
    return pool_;
}

std::shared_ptr<CEFTransportAPI> CEFTransportSession::createTransport(const std::string& name)
{
    // Throws std::logic_error through pool() when no pool is stored.
    return CEFTransportAPI::create(pool(), name);
}

}  // namespace transport
}  // namespace cef
