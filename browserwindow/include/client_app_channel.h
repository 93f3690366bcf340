// Renderer end of the binary data channel: a receiver per page channel and
// the queue of registrations and stops on their way to the host.
#pragma once

#include <boost/shared_ptr.hpp>

#include <atomic>
#include <chrono>
#include <cstddef>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <thread>

#include "client_app.h"
#include "foundation/core/thread_annotations.h"
#include "include/cef_engine_layer.h"
#include "include/cef_v8.h"

namespace foundation {
namespace msg_svc {
namespace exchange {
class Message;
}  // namespace exchange
}  // namespace msg_svc
}  // namespace foundation

// Room in the renderer for the queued blocks of one channel, so that a busy
// page holds back its host instead of growing the renderer without bound.
class ChannelQueueBudget {
public:
    explicit ChannelQueueBudget(std::size_t limitBytes) : limit_(limitBytes) {}
    // Takes room for `bytes`, waiting at most `wait`; a block larger than the
    // whole limit fits an empty queue. False when the time ran out or the
    // channel closed.
    bool acquire(std::size_t bytes, std::chrono::milliseconds wait) QX_EXCLUDES(mutex_);
    void release(std::size_t bytes) QX_EXCLUDES(mutex_);
    // Wakes every waiter; nothing is taken from now on.
    void close() QX_EXCLUDES(mutex_);

private:
    qx::Mutex mutex_;
    qx::CondVar changed_;
    const std::size_t limit_;
    std::size_t queued_ QX_GUARDED_BY(mutex_) = 0;
    bool closed_ QX_GUARDED_BY(mutex_) = false;
};

// Settings of the channel queues, read once from the environment:
// QX_WEBWINDOW_CHANNEL_QUEUE_BYTES (bytes queued per channel, default 32 MiB)
// and QX_WEBWINDOW_CHANNEL_QUEUE_WAIT_MS (how long a block waits for room,
// default 5000, below the host's default send timeout of 10 s).
struct ChannelQueueSettings {
    static constexpr std::size_t kDefaultBytes = std::size_t{32} << 20;
    static constexpr std::chrono::milliseconds kDefaultWait{5000};
    std::size_t bytes = kDefaultBytes;
    std::chrono::milliseconds wait = kDefaultWait;
    static const ChannelQueueSettings& current();
    // Unset, malformed or zero values keep the defaults.
    static ChannelQueueSettings fromValues(const char* bytes, const char* waitMs);
};

// The page callback of one channel, with the main-frame context it runs in.
class VeskarDataReceiver {
public:
    VeskarDataReceiver(const std::string& channelName, CefRefPtr<CefV8Value> callback, CefRefPtr<CefV8Value> scope,
                       CefRefPtr<CefV8Context> context, std::shared_ptr<ChannelQueueBudget> budget);
    // Takes the block over (array new) and queues it for the renderer thread
    // once the channel has room; false (the block is released) when it had
    // none in time or the channel stopped.
    bool deliverData(const std::string& channelName, unsigned char* data, unsigned long size);
    CefRefPtr<CefV8Context> context() const { return context_; }
    const std::shared_ptr<ChannelQueueBudget>& budget() const { return budget_; }
    // The browser of the page that made the channel (0 without one).
    int browserId() const { return browserId_; }
    // While its page sits in the page cache, blocks are refused, and the
    // page's callback is held by the cached page alone (renderer thread).
    void setSuspended(bool suspended) QX_EXCLUDES(valuesMutex_);
    bool suspended() const { return suspended_.load(); }

private:
    std::string channelName_;
    int browserId_ = 0;
    qx::Mutex valuesMutex_;
    CefRefPtr<CefV8Value> callback_ QX_GUARDED_BY(valuesMutex_);
    CefRefPtr<CefV8Value> scope_ QX_GUARDED_BY(valuesMutex_);
    CefRefPtr<CefEngineCachedValue> cachedCallback_ QX_GUARDED_BY(valuesMutex_);
    CefRefPtr<CefEngineCachedValue> cachedScope_ QX_GUARDED_BY(valuesMutex_);
    CefRefPtr<CefV8Context> context_;
    std::shared_ptr<ChannelQueueBudget> budget_;
    std::atomic<bool> suspended_{false};
};

// Sends channel registrations and stops to the host one at a time, in the
// order the page made them, on a thread of its own: the renderer thread
// never waits for the host. A request waits for the host's address (a page
// may open a channel before the address arrives) and for its answer, each at
// most kReplyTimeout.
class ChannelRequests {
public:
    static constexpr std::chrono::milliseconds kReplyTimeout{5000};

    ChannelRequests() = default;
    ~ChannelRequests();
    ChannelRequests(const ChannelRequests&) = delete;
    ChannelRequests& operator=(const ChannelRequests&) = delete;

    void setHost(const std::string& exchangeName) QX_EXCLUDES(mutex_);
    // The key the host gave the window of browser `browserId`: registrations
    // of that browser's pages carry it.
    void setWindowKey(int browserId, const std::string& key) QX_EXCLUDES(mutex_);
    void submit(boost::shared_ptr<const foundation::msg_svc::exchange::Message> request) QX_EXCLUDES(mutex_);
    // Registers `channelName` for a page of browser `browserId`, with that
    // window's key as it is when the request goes out. `refused` runs on this
    // queue's thread when the host refuses the name.
    void submitRegistration(const std::string& channelName, const std::string& exchangeName, int browserId,
                            std::function<void()> refused) QX_EXCLUDES(mutex_);
    // Sends what is queued (within one reply timeout in all) and ends the
    // thread. Harmless twice.
    void stop() QX_EXCLUDES(mutex_);

private:
    void run() QX_EXCLUDES(mutex_);

    // A stop as it is, or a registration made when it goes out.
    struct Request {
        boost::shared_ptr<const foundation::msg_svc::exchange::Message> message;
        std::string channelName;
        std::string exchangeName;
        int browserId = 0;
        std::function<void()> refused;
    };
    void enqueue(Request request) QX_EXCLUDES(mutex_);

    qx::Mutex mutex_;
    qx::CondVar changed_;
    std::deque<Request> queue_ QX_GUARDED_BY(mutex_);
    std::map<int, std::string> windowKeys_ QX_GUARDED_BY(mutex_);
    std::string host_ QX_GUARDED_BY(mutex_);
    bool hostKnown_ QX_GUARDED_BY(mutex_) = false;
    bool stopping_ QX_GUARDED_BY(mutex_) = false;
    std::thread worker_ QX_GUARDED_BY(mutex_);
};
