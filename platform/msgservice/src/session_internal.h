#pragma once

#include <sys/uio.h>

#include <array>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <functional>
#include <future>
#include <map>
#include <typeindex>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <unordered_map>
#include <vector>

#include <boost/asio/generic/stream_protocol.hpp>
#include <boost/asio/steady_timer.hpp>

#include "foundation/msg_svc/exchange/exchange_api.h"
#include "foundation/msg_svc/transport/layers/session.h"
#include "block_pool.h"
#include "pool_internal.h"
#include "wire.h"

namespace foundation {
namespace msg_svc {
namespace transport {
namespace layers {
namespace session {

using GenericSocket = boost::asio::generic::stream_protocol::socket;

// One transport message waiting to be written.
struct OutMessage {
    std::vector<std::uint8_t> head;
    std::vector<std::unique_ptr<veltrane::carrier::Frame>> frames;  // own the payloads
    std::vector<iovec> iov;
    std::size_t iovPos = 0;
    std::size_t bytes = 0;
    bool closeAfter = false;
    void prepare();
};

// Bytes of messages being received, shared by the sessions of one server
// (a client session has its own). A reservation that does not fit waits:
// its waiter runs once bytes are given back.
class MemoryBudget {
public:
    explicit MemoryBudget(std::uint64_t limit) : limit_(limit) {}
    // True when `bytes` are reserved: always with `mustHave` or when nothing
    // is held, else only within the limit; when false, `waiter` runs once
    // after the next release.
    bool reserve(std::uint64_t bytes, bool mustHave, std::function<void()> waiter);
    void release(std::uint64_t bytes);
    std::uint64_t used() const;

private:
    mutable std::mutex mutex_;
    const std::uint64_t limit_;
    std::uint64_t used_ = 0;
    std::vector<std::function<void()>> waiters_;
};

// Helpers of the session's files.
veltrane::carrier::Payload textPayload(const std::string& text);
std::string payloadText(const veltrane::carrier::Frame* frame);
SessionError makeError(const std::string& message, boost::system::error_code code = {});

// Settings read from the environment at start (see the folder's README).
std::uint64_t queueLimitBytes();
std::chrono::milliseconds stallTimeout();
std::chrono::milliseconds frameTimeout();
std::uint64_t memoryBudgetBytes();
std::size_t maxSessions();

struct PendingRequest {
    exchange::ExchangeApi::Completion done;
    std::chrono::steady_clock::time_point deadline;
};

struct Session::Impl : veltrane::threadpool::detail::PoolMember, std::enable_shared_from_this<Session::Impl> {
    enum class State { Idle, Handshaking, Open, Closed };

    Impl(std::shared_ptr<Pool> pool, int type, std::string name);
    ~Impl() override;

    // Exchange side.
    void request(const exchange::MessagePtr& message, const exchange::Address& address,
                 exchange::ExchangeApi::Completion done);
    // Fails the requests whose deadline has passed; answers the earliest
    // deadline still waiting, if any.
    std::optional<std::chrono::steady_clock::time_point> expire(std::chrono::steady_clock::time_point now);

    // Life cycle.
    void close(std::optional<SessionError> error);  // from any thread
    void finish(std::optional<SessionError> error);
    void shutdownForPoolStop() override;

    // Reading.
    // Paused: reading stops until resumeReading() (queues over their limit
    // or no room in the memory budget).
    enum class Parse { NeedMore, Complete, Failed, Paused };
    void startRead();
    void armReadable();
    void passOnReading();
    void readLoop();
    Parse consume();
    // True when the caller may go on reading in this thread.
    bool dispatch(const wire::Header& header, std::unique_ptr<veltrane::carrier::message::Message> message);
    bool pauseForQueues();
    void resumeReading();
    void armFrameTimer();
    void armStallTimer();     // under the lock
    void cancelStallTimer();  // under the lock
    void deliverQueued();
    void releaseReservation();
    void handleRequest(std::uint32_t id, std::unique_ptr<veltrane::carrier::message::Message> message,
                       const std::vector<unsigned long>& pooled);
    void handleReply(std::uint32_t id, std::unique_ptr<veltrane::carrier::message::Message> message);
    void handleError(std::uint32_t id, std::unique_ptr<veltrane::carrier::message::Message> message);
    void sendHello(const SessionKey& sessionKey, const std::vector<MessageProtocolConfig>& configurations);
    void handleHello(std::unique_ptr<veltrane::carrier::message::Message> message);
    void handleHelloAck(std::unique_ptr<veltrane::carrier::message::Message> message);
    void failHandshake(const std::string& why);

    // Writing.
    enum class SendResult { Sent, Closed, QueueFull };
    // Requests (`bounded`) are refused while the queue holds more than twice
    // the largest message; replies and envelopes always queue.
    SendResult send(OutMessage message, bool bounded = false);
    void writeLoop(std::unique_ptr<OutMessage> current);
    void sendEnvelope(wire::Kind kind, std::uint32_t id, const std::string& text);
    void sendReply(std::uint32_t id, const exchange::ReplyPtr& reply);
    std::string localDescription() const;

    std::shared_ptr<Pool> pool;
    boost::asio::io_context& ctx;
    const int type;
    const std::string name;
    std::unique_ptr<GenericSocket> socket;
    int fd = -1;
    std::string description;
    std::weak_ptr<Session> owner;
    std::weak_ptr<SessionServer::Impl> server;
    std::function<void()> acceptFailed;  // accepted sessions whose handshake fails
    std::function<void()> ended;         // accepted sessions: once, when finished
    std::shared_ptr<MemoryBudget> budget;

    mutable std::mutex mutex;
    State state = State::Idle;
    bool closing = false;
    bool everOpen = false;
    std::string partner;
    exchange::IDType partnerId;
    SessionKey key;
    std::vector<std::pair<std::string, Version>> protocols;
    std::shared_ptr<serialization::Registry> registry = std::make_shared<serialization::Registry>();
    ClosedCallback onClosed;
    ErrorCallback onError;
    std::deque<OutMessage> queue;
    std::size_t queuedBytes = 0;
    std::atomic<std::size_t> queuedBytesNow{0};  // queuedBytes, read without the lock
    bool writing = false;
    bool paused = false;  // reading stopped until resumeReading()
    std::unique_ptr<boost::asio::steady_timer> stallTimer;
    bool stallArmed = false;
    std::shared_ptr<Impl> pausedSelf;  // while paused
    // Requests waiting for their delivery, delivered one at a time in order.
    struct InRequest {
        std::uint32_t id;
        std::unique_ptr<veltrane::carrier::message::Message> message;
        std::size_t bytes;
        std::vector<unsigned long> pooled;  // indices of frames whose blocks are the pool's
    };
    std::deque<InRequest> deliveries;
    std::atomic<std::size_t> deliveryBytes{0};
    bool delivering = false;
    std::map<std::uint32_t, PendingRequest> pending;
    std::uint32_t nextId = 1;
    std::unique_ptr<boost::asio::steady_timer> timer;  // handshake or graceful-close bound

    // Reading state (touched only by the one reader at a time).
    enum class ReadStage { Prefix, Table, Payloads };
    ReadStage stage = ReadStage::Prefix;
    std::vector<std::uint8_t> inbuf = std::vector<std::uint8_t>(64 * 1024);
    std::size_t inStart = 0;
    std::size_t inEnd = 0;
    wire::Header header;
    std::vector<std::uint8_t> table;
    std::size_t tableFilled = 0;
    std::vector<wire::Entry> entries;
    std::vector<std::string> tags;
    std::vector<veltrane::carrier::Payload> payloads;
    std::vector<unsigned long> pooledFrames;  // of the message being read
    std::shared_ptr<BlockPool> blocks = std::make_shared<BlockPool>();
    std::size_t payloadIndex = 0;
    std::size_t payloadOffset = 0;
    std::unique_ptr<veltrane::carrier::message::Message> ready;
    std::atomic<bool> handshaken{false};
    std::atomic<std::uint64_t> reserved{0};  // of the message being read
    std::chrono::steady_clock::time_point messageStart;
    std::atomic<std::uint64_t> messagesStarted{0};
    std::atomic<std::uint64_t> messagesFinished{0};
    std::uint64_t frameTimerFor = 0;
    std::unique_ptr<boost::asio::steady_timer> frameTimer;

    std::promise<bool> handshake;
    std::promise<unsigned int> closedPromise;
    std::shared_future<unsigned int> closedFuture = closedPromise.get_future().share();
};

}  // namespace session
}  // namespace layers
}  // namespace transport

namespace exchange {

struct ExchangeApi::Impl {
    using SessionImpl = transport::layers::session::Session::Impl;

    Impl();
    ~Impl();
    void addRoute(const std::string& exchange, const std::shared_ptr<SessionImpl>& session);
    // As addRoute, unless another session that is open or still in its
    // handshake holds the name: then false and nothing changes.
    bool claimRoute(const std::string& exchange, const std::shared_ptr<SessionImpl>& session);
    bool insertRoute(const std::string& exchange, const std::shared_ptr<SessionImpl>& session, bool exclusive);
    void removeRoute(const std::string& exchange, const SessionImpl* session);
    std::shared_ptr<SessionImpl> route(const std::string& exchange) const;
    // A request of `session` waits for its reply until `deadline`.
    void watch(const std::shared_ptr<SessionImpl>& session, std::chrono::steady_clock::time_point deadline);
    void sweep();

    std::string name;
    IDType id;
    mutable std::mutex mutex;
    std::unordered_map<std::string, std::vector<std::weak_ptr<SessionImpl>>> routes;

    // Reply timeouts: one thread checks the sessions with pending requests,
    // woken at the earliest deadline and not at all while none is pending.
    std::mutex sweepMutex;
    std::condition_variable sweepCv;
    bool sweepStop = false;
    std::vector<std::weak_ptr<SessionImpl>> watched;
    std::chrono::steady_clock::time_point nextSweep = std::chrono::steady_clock::time_point::max();
    std::atomic<std::uint64_t> sweeps{0};  // checks made so far
    std::thread sweeper;
};

}  // namespace exchange
}  // namespace msg_svc
}  // namespace foundation
