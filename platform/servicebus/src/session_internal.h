#pragma once

#include <sys/uio.h>

#include <array>
#include <atomic>
#include <chrono>
#include <deque>
#include <functional>
#include <future>
#include <map>
#include <typeindex>
#include <memory>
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
#include "foundation/core/thread_annotations.h"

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
    std::size_t cost = 0;  // what it holds in memory while queued
    bool closeAfter = false;
    void prepare();
};

// Bytes of messages being received, shared by the sessions of one server
// (a client session has its own). A reservation that does not fit waits:
// its waiter runs once bytes are given back. Also what the sessions'
// outgoing queues hold together.
class MemoryBudget {
public:
    explicit MemoryBudget(std::uint64_t limit) : limit_(limit) {}
    // True when `bytes` are reserved: always with `mustHave` or when nothing
    // is held, else only within the limit; when false, `waiter` runs once
    // after the next release.
    bool reserve(std::uint64_t bytes, bool mustHave, std::function<void()> waiter);
    void release(std::uint64_t bytes);
    std::uint64_t used() const;

    // A session's queue went from `before` to `before + cost` bytes, or down
    // by `cost`. Past the limit in sum, a session whose queue is over its
    // share (the limit over the sessions with queued messages) stops reading
    // and delivering; the share is what each may always queue, so a session
    // that reads its replies is never held by the queues of others.
    void queued(std::uint64_t before, std::uint64_t cost);
    void unqueued(std::uint64_t before, std::uint64_t cost);
    bool queueOver(std::uint64_t own) const;
    // False when a queue of `own` bytes is not over; else `waiter` runs once,
    // when the sum falls back within the limit or a session's queue empties.
    bool waitForQueueRoom(std::uint64_t own, std::function<void()> waiter);

private:
    bool queueOverLocked(std::uint64_t own) const QX_REQUIRES(mutex_);

    mutable qx::Mutex mutex_;
    const std::uint64_t limit_;
    std::uint64_t used_ QX_GUARDED_BY(mutex_) = 0;
    std::vector<std::function<void()>> waiters_ QX_GUARDED_BY(mutex_);
    std::uint64_t queued_ QX_GUARDED_BY(mutex_) = 0;
    std::uint64_t queueHolders_ QX_GUARDED_BY(mutex_) = 0;
    std::vector<std::function<void()>> queueWaiters_ QX_GUARDED_BY(mutex_);
};

// Helpers of the session's files.
veltrane::carrier::Payload textPayload(const std::string& text);
std::string payloadText(const veltrane::carrier::Frame* frame);
SessionError makeError(const std::string& message, boost::system::error_code code = {});

// What a frame costs in memory beyond its bytes on the wire, while it is
// received (table entry, tag, frame object, index nodes) or queued to be
// sent: counted against the budgets, so that many small frames cannot
// outgrow them.
constexpr std::uint64_t kFrameOverheadBytes = 320;
// And a message queued to be sent, beside its frames (its entry in the queue,
// its head, its buffers' bookkeeping).
constexpr std::uint64_t kQueuedMessageOverheadBytes = 256;

// Settings read from the environment at start (see the folder's README).
std::uint32_t maxFrames();
std::uint64_t queueLimitBytes();
std::chrono::milliseconds stallTimeout();
std::chrono::milliseconds frameTimeout();
std::uint64_t memoryBudgetBytes();
std::size_t maxSessions();
std::size_t maxHandshakes();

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
    // True when the queue is over (see queueOver): the stall timer runs, and
    // when only the server's budget holds it, the session is woken once room
    // frees. Under the lock.
    bool holdForQueue() QX_REQUIRES(mutex);
    void armFrameTimer();
    void armStallTimer() QX_REQUIRES(mutex);
    void cancelStallTimer() QX_REQUIRES(mutex);
    // The outgoing queue is over its session's bound, or holds messages while
    // the queues of the server's sessions together are over its budget.
    bool queueOver() const QX_REQUIRES(mutex);
    void dropQueue() QX_REQUIRES(mutex);
    // Starts delivering the requests held while the queue was over, if any.
    void resumeDelivering();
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
    // The registry and the partner's names, taken under the lock.
    struct PartnerView {
        std::shared_ptr<const serialization::Registry> registry;
        std::string name;
        exchange::IDType id;
    };
    PartnerView partnerView() const QX_EXCLUDES(mutex);

    std::shared_ptr<Pool> pool;
    boost::asio::io_context& ctx;
    const int type;
    const std::string name;
    // Set before the session's first read or write and not changed after.
    std::unique_ptr<GenericSocket> socket;
    int fd = -1;
    std::string description;
    std::weak_ptr<Session> owner;
    std::weak_ptr<SessionServer::Impl> server;
    std::shared_ptr<MemoryBudget> budget;

    // One lock for the session's state, its queues and its timers; the
    // reading state below is the reader's own. Taken after the exchange's
    // route lock, never before it.
    mutable qx::Mutex mutex;
    std::function<void()> acceptFailed QX_GUARDED_BY(mutex);  // accepted sessions whose handshake fails
    std::function<void()> ended QX_GUARDED_BY(mutex);         // accepted sessions: once, when finished
    State state QX_GUARDED_BY(mutex) = State::Idle;
    bool closing QX_GUARDED_BY(mutex) = false;
    bool everOpen QX_GUARDED_BY(mutex) = false;
    // Accepted sessions: from the handshake's end until the server's state
    // callback has returned. An end meanwhile keeps its callbacks here, so
    // that nobody hears of the end before the start.
    bool announcing QX_GUARDED_BY(mutex) = false;
    std::function<void()> endAfterAnnounce QX_GUARDED_BY(mutex);
    std::string partner QX_GUARDED_BY(mutex);
    exchange::IDType partnerId QX_GUARDED_BY(mutex);
    SessionKey key QX_GUARDED_BY(mutex);
    std::vector<std::pair<std::string, Version>> protocols QX_GUARDED_BY(mutex);
    std::shared_ptr<serialization::Registry> registry QX_GUARDED_BY(mutex) =
        std::make_shared<serialization::Registry>();
    ClosedCallback onClosed QX_GUARDED_BY(mutex);
    ErrorCallback onError QX_GUARDED_BY(mutex);
    std::deque<OutMessage> queue QX_GUARDED_BY(mutex);
    std::size_t queuedBytes QX_GUARDED_BY(mutex) = 0;  // the queue's cost, not its bytes on the wire
    std::atomic<std::size_t> queuedBytesNow{0};        // queuedBytes, read without the lock
    bool writing QX_GUARDED_BY(mutex) = false;
    bool paused QX_GUARDED_BY(mutex) = false;  // reading stopped until resumeReading()
    std::unique_ptr<boost::asio::steady_timer> stallTimer QX_GUARDED_BY(mutex);
    bool stallArmed QX_GUARDED_BY(mutex) = false;
    std::uint64_t stallMark QX_GUARDED_BY(mutex) = 0;  // bytesWritten when the stall timer was armed
    std::atomic<std::uint64_t> bytesWritten{0};
    bool budgetWaiting QX_GUARDED_BY(mutex) = false;        // woken by the budget once room frees
    std::shared_ptr<Impl> pausedSelf QX_GUARDED_BY(mutex);  // while paused
    // Requests waiting for their delivery, delivered one at a time in order.
    struct InRequest {
        std::uint32_t id;
        std::unique_ptr<veltrane::carrier::message::Message> message;
        std::size_t bytes;
        std::vector<unsigned long> pooled;  // indices of frames whose blocks are the pool's
    };
    std::deque<InRequest> deliveries QX_GUARDED_BY(mutex);
    std::atomic<std::size_t> deliveryBytes{0};
    bool delivering QX_GUARDED_BY(mutex) = false;
    std::map<std::uint32_t, PendingRequest> pending QX_GUARDED_BY(mutex);
    std::uint32_t nextId QX_GUARDED_BY(mutex) = 1;
    std::unique_ptr<boost::asio::steady_timer> timer QX_GUARDED_BY(mutex);  // handshake or graceful-close bound
    std::unique_ptr<boost::asio::steady_timer> frameTimer QX_GUARDED_BY(mutex);

    // Reading state (touched only by the one reader at a time).
    // Skip: the body of an answer that no request of ours waits for, read
    // and dropped without being kept.
    enum class ReadStage { Prefix, Table, Payloads, Skip };
    ReadStage stage = ReadStage::Prefix;
    std::uint64_t skipLeft = 0;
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
    std::atomic<bool> heardFrom{false};      // a byte has come from the partner
    std::atomic<std::uint64_t> reserved{0};  // of the message being read
    std::chrono::steady_clock::time_point messageStart;
    std::atomic<std::uint64_t> messagesStarted{0};
    std::atomic<std::uint64_t> messagesFinished{0};
    std::uint64_t frameTimerFor = 0;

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
    mutable qx::Mutex mutex;  // taken before a session's lock
    std::unordered_map<std::string, std::vector<std::weak_ptr<SessionImpl>>> routes QX_GUARDED_BY(mutex);

    // Reply timeouts: one thread checks the sessions with pending requests,
    // woken at the earliest deadline and not at all while none is pending.
    qx::Mutex sweepMutex;
    qx::CondVar sweepCv;
    bool sweepStop QX_GUARDED_BY(sweepMutex) = false;
    std::vector<std::weak_ptr<SessionImpl>> watched QX_GUARDED_BY(sweepMutex);
    std::chrono::steady_clock::time_point nextSweep QX_GUARDED_BY(sweepMutex) =
        std::chrono::steady_clock::time_point::max();
    std::atomic<std::uint64_t> sweeps{0};  // checks made so far
    std::thread sweeper QX_GUARDED_BY(sweepMutex);
};

}  // namespace exchange
}  // namespace msg_svc
}  // namespace foundation
