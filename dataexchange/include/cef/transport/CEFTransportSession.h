#pragma once

// Browser side of the data channel's transport: a session stack and a client
// that connects to the host's transport server.

#include <chrono>
#include <cstdint>
#include <functional>
#include <future>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "cefexchange/export.h"
#include "foundation/msg_svc/transport/layers/session.h"
#include "foundation/veltrane/threadpool/io_service_threadpool.h"
#include "foundation/core/thread_annotations.h"

namespace cef {
namespace transport {

using Threadpool = foundation::veltrane::threadpool::IOServiceThreadpool;
using SessionPtr = std::shared_ptr<foundation::msg_svc::transport::layers::Session>;

struct QX_CEFEXCHANGE_API ConnectResult {
    std::string partnerName;
    // Present only when the connection was made.
    std::optional<std::pair<std::uint64_t, std::uint64_t>> key;
};

class QX_CEFEXCHANGE_API CEFTransportAPI {
public:
    static std::shared_ptr<CEFTransportAPI> create(const std::shared_ptr<Threadpool>& pool, const std::string& name);
    virtual ~CEFTransportAPI();

    // Ends the session; the future completes once it has ended. Without a
    // session the future is ready at once. Harmless twice.
    virtual std::shared_future<unsigned int> terminate(bool graceful);
    // Connects (bounded by the session layer's connect timeout); the host's
    // exchange name when connected, else an empty name and no key.
    virtual ConnectResult connectToServer(const std::u16string& uri, std::function<void()>&& onClosed);

    const SessionPtr& session() const { return session_; }

protected:
    explicit CEFTransportAPI(SessionPtr session);

private:
    SessionPtr session_;
};

class QX_CEFEXCHANGE_API CEFTransportSession {
public:
    static std::shared_ptr<CEFTransportSession> create();
    static const std::vector<foundation::msg_svc::transport::layers::MessageProtocolConfig>& protocolConfigurations();
    virtual ~CEFTransportSession();

    // Only the first call has an effect.
    virtual void initStack(const std::shared_ptr<Threadpool>& pool, const std::string& applicationName,
                           const std::string& applicationVersion);
    // Drops the pool; harmless twice.
    virtual void release();
    // Throws std::logic_error without a pool (before initStack or after
    // release).
    virtual std::shared_ptr<CEFTransportAPI> createTransport(const std::string& name);

protected:
    CEFTransportSession() = default;
    std::shared_ptr<Threadpool> pool();

private:
    std::once_flag initOnce_;
    qx::Mutex mutex_;
    std::shared_ptr<Threadpool> pool_ QX_GUARDED_BY(mutex_);
};

}  // namespace transport
}  // namespace cef
