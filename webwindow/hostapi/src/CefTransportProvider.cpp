// The data channel's own transport behind the manager's transport interface:
// the host's transport server of the data-exchange libraries. Installed as
// the process-wide provider when the library loads.

#include <chrono>
#include <future>
#include <map>
#include <vector>
#include <memory>
#include <utility>

#include "BinaryStreamImpl.h"
#include "DataTransport.h"
#include "cef/transport/CEFServerTransportSession.h"
#include "foundation/core/thread_annotations.h"

namespace webwindow_hostapi {
namespace {

using cef::transport::CEFServerTransportAPI;

class Connection : public ITransportConnection {
public:
    Connection(std::shared_ptr<CEFServerTransportAPI> api, std::string partner)
        : api_(std::move(api)), partner_(std::move(partner))
    {}
    const std::shared_ptr<CEFServerTransportAPI>& api() const { return api_; }
    const std::string& partner() const { return partner_; }
    void terminate() override
    {
        if (api_)
            api_->terminate(false);
    }

private:
    std::shared_ptr<CEFServerTransportAPI> api_;
    std::string partner_;
};

// One wrapper per accepted session, so that the manager's set finds the
// same object when the session ends.
struct Connections {
    qx::Mutex mutex;
    std::map<const CEFServerTransportAPI*, std::shared_ptr<ITransportConnection>> byApi QX_GUARDED_BY(mutex);
};

using Threadpool = foundation::veltrane::threadpool::IOServiceThreadpool;

// How long ending the transport waits for each session to close.
constexpr std::chrono::seconds kSessionEndLimit{2};

class Server : public ITransportServer {
public:
    Server(std::shared_ptr<cef::transport::CEFTransportServer> server, std::shared_ptr<Threadpool> pool)
        : server_(std::move(server)), pool_(std::move(pool))
    {}

    void acceptAll(ConnectedFunc onConnected, DisconnectedFunc onDisconnected) override
    {
        auto connections = connections_;
        server_->privateAcceptAll(
            [connections, onConnected](const std::string& partner, foundation::msg_svc::exchange::IDType id,
                                       const std::shared_ptr<CEFServerTransportAPI>& api, bool failed) {
                std::shared_ptr<ITransportConnection> connection;
                if (!failed && api) {
                    connection = std::make_shared<Connection>(api, partner);
                    qx::MutexLock lock(connections->mutex);
                    connections->byApi[api.get()] = connection;
                }
                if (onConnected)
                    onConnected(partner, static_cast<std::uint64_t>(id.pid()), connection, failed);
            },
            [connections, onDisconnected](const std::shared_ptr<CEFServerTransportAPI>& api) {
                std::shared_ptr<ITransportConnection> connection;
                {
                    qx::MutexLock lock(connections->mutex);
                    auto it = connections->byApi.find(api.get());
                    if (it == connections->byApi.end())
                        return;
                    connection = std::move(it->second);
                    connections->byApi.erase(it);
                }
                // The renderer is gone: so are the channels it had open.
                BinaryStreamImpl::stopChannelsOf(static_cast<Connection&>(*connection).partner());
                if (onDisconnected)
                    onDisconnected(connection);
            },
            nullptr);
    }

    // Stops accepting, ends the sessions (each within a bound, so that
    // their end callbacks run) and then stops the transport's threads, so
    // that none of them outlives the transport. Harmless twice.
    void terminate() override
    {
        server_->terminate();
        std::vector<std::shared_ptr<CEFServerTransportAPI>> apis;
        {
            qx::MutexLock lock(connections_->mutex);
            for (const auto& entry : connections_->byApi)
                apis.push_back(static_cast<Connection&>(*entry.second).api());
        }
        for (const auto& api : apis) {
            std::shared_future<unsigned int> ended = api->terminate(false);
            if (ended.valid())
                ended.wait_for(kSessionEndLimit);
        }
        if (auto pool = std::exchange(pool_, nullptr))
            pool->stop();
    }

private:
    std::shared_ptr<cef::transport::CEFTransportServer> server_;
    std::shared_ptr<Threadpool> pool_;
    std::shared_ptr<Connections> connections_ = std::make_shared<Connections>();
};

class Session : public ITransportSession {
public:
    void initStack(unsigned threadCount, const std::string& applicationName,
                   const std::string& applicationVersion) override
    {
        // The session keeps the pool; release() lets it go.
        pool_ = Threadpool::createThreadpool(threadCount);
        session_->initStack(pool_, applicationName, applicationVersion);
    }

    std::shared_ptr<ITransportServer> createTransportServer(const std::vector<std::u16string>& endpoints) override
    {
        // The server stops the threads when it ends.
        return std::make_shared<Server>(session_->createTransportServer(endpoints), std::exchange(pool_, nullptr));
    }

    void release() override { session_->release(); }

private:
    std::shared_ptr<Threadpool> pool_;
    std::shared_ptr<cef::transport::CEFServerTransportSession> session_ =
        cef::transport::CEFServerTransportSession::create();
};

class Provider : public ITransportProvider {
public:
    std::shared_ptr<ITransportSession> createSession() override { return std::make_shared<Session>(); }
};

struct InstallProvider {
    InstallProvider() { setTransportProvider(std::make_shared<Provider>()); }
} g_installProvider;

}  // namespace
}  // namespace webwindow_hostapi
