#pragma once

#include <chrono>
#include <deque>
#include <memory>
#include <string>
#include <unordered_set>
#include <vector>

#include <boost/asio/basic_socket_acceptor.hpp>
#include <boost/asio/steady_timer.hpp>

#include "session_internal.h"
#include "foundation/core/thread_annotations.h"

namespace foundation {
namespace msg_svc {
namespace transport {
namespace layers {
namespace session {

using Acceptor = boost::asio::basic_socket_acceptor<boost::asio::generic::stream_protocol>;

struct SessionServer::Impl : veltrane::threadpool::detail::PoolMember,
                             std::enable_shared_from_this<SessionServer::Impl> {
    struct Listener {
        veltrane::carrier::media::EndPoint endPoint;
        std::unique_ptr<Acceptor> acceptor;
        std::string socketPath;
        std::unique_ptr<boost::asio::steady_timer> retry;  // under Impl::mutex; accepting paused after an error
        std::chrono::milliseconds backOff{0};              // 0: not in an error episode
    };

    Impl(std::shared_ptr<Pool> p)
        : pool(std::move(p)),
          ctx(pool->ioService()),
          budget(std::make_shared<MemoryBudget>(memoryBudgetBytes())),
          sessionLimit(maxSessions()),
          handshakeLimit(maxHandshakes())
    {}
    ~Impl() override
    {
        for (auto& l : listeners) {
            boost::system::error_code ignored;
            if (l.acceptor)
                l.acceptor->close(ignored);
        }
    }

    void startAccept(std::size_t index);
    void onAccept(std::size_t index, const std::shared_ptr<GenericSocket>& socket, const boost::system::error_code& ec);
    void acceptFailed(const std::string& why, boost::system::error_code ec = {});
    void pauseAccepting(std::size_t index, const boost::system::error_code& ec);
    void stop();
    void shutdownForPoolStop() override { stop(); }
    // A session whose handshake ended takes its place among the open ones;
    // false when the session limit is reached.
    bool admit(const Session::Impl* session);
    // A session that ended gives back its place.
    void forget(const Session::Impl* session);

    std::shared_ptr<Pool> pool;
    boost::asio::io_context& ctx;
    std::vector<Listener> listeners;
    qx::Mutex mutex;
    bool accepting QX_GUARDED_BY(mutex) = false;
    bool terminated QX_GUARDED_BY(mutex) = false;
    SessionFactory factory QX_GUARDED_BY(mutex);
    SessionStateCallback stateCallback QX_GUARDED_BY(mutex);
    TransportCallback transportCallback QX_GUARDED_BY(mutex);
    ErrorCallback onError QX_GUARDED_BY(mutex);
    std::shared_ptr<MemoryBudget> budget;
    const std::size_t sessionLimit;
    const std::size_t handshakeLimit;
    // Open sessions, and connections in their handshake (oldest first): each
    // has a bound of its own, so that connections that never end their
    // handshake cannot keep clients that do out.
    std::unordered_set<const Session::Impl*> openSessions QX_GUARDED_BY(mutex);
    std::deque<std::pair<const Session::Impl*, std::weak_ptr<Session::Impl>>> handshaking QX_GUARDED_BY(mutex);
};

}  // namespace session
}  // namespace layers
}  // namespace transport
}  // namespace msg_svc
}  // namespace foundation
