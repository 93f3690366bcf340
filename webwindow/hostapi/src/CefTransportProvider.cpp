// The data channel's own transport behind the manager's transport interface:
// the host's transport server of the data-exchange libraries. Installed as
// the process-wide provider when the library loads.

#include <map>
#include <memory>
#include <mutex>
#include <utility>

#include "DataTransport.h"
#include "cef/transport/CEFServerTransportSession.h"

namespace webwindow_hostapi {
namespace {

using cef::transport::CEFServerTransportAPI;

class Connection : public ITransportConnection {
public:
    explicit Connection(std::shared_ptr<CEFServerTransportAPI> api) : _api(std::move(api)) {}
    void terminate() override
    {
        if (_api)
            _api->terminate(false);
    }

private:
    std::shared_ptr<CEFServerTransportAPI> _api;
};

// One wrapper per accepted session, so that the manager's set finds the
// same object when the session ends.
struct Connections {
    std::mutex mutex;
    std::map<const CEFServerTransportAPI*, std::shared_ptr<ITransportConnection>> byApi;
};

class Server : public ITransportServer {
public:
    explicit Server(std::shared_ptr<cef::transport::CEFTransportServer> server) : _server(std::move(server)) {}

    void acceptAll(ConnectedFunc onConnected, DisconnectedFunc onDisconnected) override
    {
        auto connections = _connections;
        _server->privateAcceptAll(
            [connections, onConnected](const std::string& partner, foundation::msg_svc::exchange::IDType id,
                                       const std::shared_ptr<CEFServerTransportAPI>& api, bool failed) {
                std::shared_ptr<ITransportConnection> connection;
                if (!failed && api) {
                    connection = std::make_shared<Connection>(api);
                    std::lock_guard<std::mutex> lock(connections->mutex);
                    connections->byApi[api.get()] = connection;
                }
                if (onConnected)
                    onConnected(partner, static_cast<std::uint64_t>(id.pid()), connection, failed);
            },
            [connections, onDisconnected](const std::shared_ptr<CEFServerTransportAPI>& api) {
                std::shared_ptr<ITransportConnection> connection;
                {
                    std::lock_guard<std::mutex> lock(connections->mutex);
                    auto it = connections->byApi.find(api.get());
                    if (it == connections->byApi.end())
                        return;
                    connection = std::move(it->second);
                    connections->byApi.erase(it);
                }
                if (onDisconnected)
                    onDisconnected(connection);
            },
            nullptr);
    }

    void terminate() override { _server->terminate(); }

private:
    std::shared_ptr<cef::transport::CEFTransportServer> _server;
    std::shared_ptr<Connections> _connections = std::make_shared<Connections>();
};

class Session : public ITransportSession {
public:
    void initStack(unsigned threadCount, const std::string& applicationName,
                   const std::string& applicationVersion) override
    {
        // The session keeps the pool; release() lets it go.
        _pool = foundation::veltrane::threadpool::IOServiceThreadpool::createThreadpool(threadCount);
        _session->initStack(_pool, applicationName, applicationVersion);
    }

    std::shared_ptr<ITransportServer> createTransportServer(const std::vector<std::u16string>& endpoints) override
    {
        return std::make_shared<Server>(_session->createTransportServer(endpoints));
    }

    // The transport is ending: its threads stop too, so that none of them
    // outlives the transport (and none runs while the process exits).
    void release() override
    {
        _session->release();
        if (auto pool = std::exchange(_pool, nullptr))
            pool->stop();
    }

private:
    std::shared_ptr<foundation::veltrane::threadpool::IOServiceThreadpool> _pool;
    std::shared_ptr<cef::transport::CEFServerTransportSession> _session =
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
