#pragma once

// Host side of the data channel's transport: a session stack and a server
// that accepts the renderers' sessions, one CEFServerTransportAPI each.

#include <boost/shared_ptr.hpp>

#include <functional>
#include <future>
#include <memory>
#include <mutex>
#include <string>
#include <unordered_map>
#include <vector>

#include "cef/transport/CEFTransportSession.h"
#include "cefexchange/export.h"
#include "foundation/msg_svc/exchange/types.h"
#include "foundation/msg_svc/transport/async/transport.h"
#include "foundation/core/thread_annotations.h"

namespace cef {
namespace transport {

class QX_CEFEXCHANGE_API CEFServerTransportAPI {
public:
    static std::shared_ptr<CEFServerTransportAPI> create(const SessionPtr& session);
    virtual ~CEFServerTransportAPI();
    // Ends the session; harmless twice, ready at once without a session.
    virtual std::shared_future<unsigned int> terminate(bool graceful);
    const SessionPtr& session() const { return session_; }

protected:
    explicit CEFServerTransportAPI(SessionPtr session);

private:
    SessionPtr session_;
};

using ConnectedFunc = std::function<void(const std::string& partnerName, foundation::msg_svc::exchange::IDType id,
                                         const std::shared_ptr<CEFServerTransportAPI>& api, bool failed)>;
using DisconnectedFunc = std::function<void(const std::shared_ptr<CEFServerTransportAPI>& api)>;
using TransportFunc =
    std::function<void(std::string, boost::shared_ptr<foundation::msg_svc::transport::async::AsyncTransportBase>)>;

class QX_CEFEXCHANGE_API CEFTransportServer : public std::enable_shared_from_this<CEFTransportServer> {
public:
    virtual ~CEFTransportServer();
    // Only the first call has an effect; the functions run on the pool's
    // threads, never under the server's lock.
    virtual void privateAcceptAll(ConnectedFunc&& onConnected, DisconnectedFunc&& onDisconnected,
                                  TransportFunc&& onTransport);
    // Stops accepting; harmless twice.
    virtual void terminate();

    std::size_t sessionCount() const;

private:
    friend class CEFServerTransportSession;
    CEFTransportServer() = default;
    void sessionEnded(const SessionPtr& session);

    std::shared_ptr<foundation::msg_svc::transport::layers::SessionServer> server_;
    std::once_flag acceptOnce_;
    ConnectedFunc onConnected_;
    DisconnectedFunc onDisconnected_;
    mutable qx::Mutex mutex_;
    std::unordered_map<SessionPtr, std::shared_ptr<CEFServerTransportAPI>> sessions_ QX_GUARDED_BY(mutex_);
};

class QX_CEFEXCHANGE_API CEFServerTransportSession {
public:
    static std::shared_ptr<CEFServerTransportSession> create();
    static const std::vector<foundation::msg_svc::transport::layers::MessageProtocolConfig>& protocolConfigurations();
    virtual ~CEFServerTransportSession();

    virtual void initStack(const std::shared_ptr<Threadpool>& pool, const std::string& applicationName,
                           const std::string& applicationVersion);
    virtual void release();
    // Listens on the addresses. A domain socket's folder must belong to this
    // user with no access for others (made so when missing); otherwise
    // std::runtime_error. Throws std::logic_error without a pool.
    virtual std::shared_ptr<CEFTransportServer> createTransportServer(const std::vector<std::u16string>& endpoints);

protected:
    CEFServerTransportSession() = default;

private:
    std::once_flag initOnce_;
    qx::Mutex mutex_;
    std::shared_ptr<Threadpool> pool_ QX_GUARDED_BY(mutex_);
};

}  // namespace transport
}  // namespace cef
