// Renderer end of the binary data channel: channel registrations and stops
// on their way to the host, one at a time, on a thread of their own.
#include "client_app_channel.h"

#include <boost/make_shared.hpp>

#include "cefexchange/messages.h"
#include "cefexchange/requests.h"
#include "include/base/cef_logging.h"
#include "foundation/log/swallowed.h"

// Namespace-scope definition of the class constant; run binds it to references, since wait_for
// takes its duration by const reference.
constexpr std::chrono::milliseconds ChannelRequests::kReplyTimeout;

ChannelRequests::~ChannelRequests()
{
    try {
        // stop may throw, for example from joining the worker. Catching here keeps a throw from
        // reaching the destructor, where it would end the process.
        stop();
    } catch (...) {
        // Nothing may leave a destructor.
        foundation::log::log_swallowed("ChannelRequests destructor");
    }
}

// Wakes the worker if it is waiting for the host. run waits up to one reply timeout for hostKnown_
// before sending its first request. A later call replaces host_ for every request sent after it.
void ChannelRequests::setHost(const std::string& exchangeName)
{
    {
        qx::MutexLock lock(mutex_);
        host_ = exchangeName;
        hostKnown_ = true;
    }
    changed_.notify_one();
}

// Keyed by browser id, and a later key replaces the earlier one. Registrations read it when run
// builds their message, not when they are submitted, so a key that arrives after the page asked
// still goes out with the request.
void ChannelRequests::setWindowKey(int browserId, const std::string& key)
{
    qx::MutexLock lock(mutex_);
    windowKeys_[browserId] = key;
}

// Sends a finished message as it is. Such a request has no refused callback, so a refusal is only
// logged.
void ChannelRequests::submit(boost::shared_ptr<const foundation::msg_svc::exchange::Message> request)
{
    Request entry;
    entry.message = std::move(request);
    enqueue(std::move(entry));
}

// Queues a registration without a message. run builds the RegisterChannel from these fields and
// the window key known at send time. refused runs on the worker thread if the host answers no.
void ChannelRequests::submitRegistration(const std::string& channelName, const std::string& exchangeName, int browserId,
                                         std::function<void()> refused)
{
    Request entry;
    entry.channelName = channelName;
    entry.exchangeName = exchangeName;
    entry.browserId = browserId;
    entry.refused = std::move(refused);
    enqueue(std::move(entry));
}

void ChannelRequests::enqueue(Request request)
{
    qx::MutexLock lock(mutex_);
    // Once stop has begun, new requests are dropped without notice.
    if (stopping_)
        return;
    queue_.push_back(std::move(request));
    // The worker starts on the first request. stop moves worker_ out but sets stopping_ first, so
    // no second worker is started afterwards.
    if (!worker_.joinable())
        worker_ = std::thread([this] { run(); });
    changed_.notify_one();
}

// The thread is taken out under the lock and joined after it is released, because the worker needs
// the mutex to drain the queue. When stop runs on the worker itself, for instance from a refused
// callback, it cannot join itself and detaches instead.
void ChannelRequests::stop()
{
    std::thread worker;
    {
        qx::MutexLock lock(mutex_);
        stopping_ = true;
        worker = std::move(worker_);
    }
    changed_.notify_one();
    if (worker.joinable() && worker.get_id() != std::this_thread::get_id())
        worker.join();
    else if (worker.joinable())
        worker.detach();
}

// Sends one request at a time and waits for each answer outside the lock. enqueue and setHost
// never block behind a slow host this way. Requests reach the host in the order they were queued.
void ChannelRequests::run()
{
    // Stays at the zero time point until stopping is first seen, and is then fixed once for all
    // remaining requests.
    std::chrono::steady_clock::time_point deadline{};
    for (;;) {
        Request request;
        std::string host;
        std::chrono::milliseconds timeout = kReplyTimeout;
        {
            qx::MutexLock lock(mutex_);
            changed_.wait(mutex_, [this]() QX_REQUIRES(mutex_) { return stopping_ || !queue_.empty(); });
            // Woken with an empty queue means stopping_ is set, so the worker ends.
            if (queue_.empty())
                return;
            if (stopping_) {
                // What is left goes out within one reply timeout in all.
                const auto now = std::chrono::steady_clock::now();
                if (deadline == std::chrono::steady_clock::time_point{})
                    deadline = now + kReplyTimeout;
                if (now >= deadline)
                    return;
                // Each remaining request gets only what is left of the shared deadline. With a 5 s
                // timeout, a first request that takes 3 s leaves the next one 2 s. After that, the
                // loop returns.
                timeout = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - now);
            }
            // A request queued before setHost waits up to one reply timeout for the host. If none
            // comes, it is sent to host_ as it stands.
            if (!hostKnown_ && !stopping_)
                changed_.wait_for(mutex_, kReplyTimeout,
                                  [this]() QX_REQUIRES(mutex_) { return hostKnown_ || stopping_; });
            request = std::move(queue_.front());
            queue_.pop_front();
            host = host_;
            // The key may come after the page asked (it comes with the address).
            if (!request.message) {
                auto key = windowKeys_.find(request.browserId);
                request.message = boost::make_shared<const cefexchange::RegisterChannel>(
                    request.channelName, request.exchangeName, key != windowKeys_.end() ? key->second : std::string());
            }
        }
        // No answer means nothing came within the timeout; this is only logged. Only an explicit
        // false runs the refused callback.
        const std::optional<bool> answer = cefexchange::requestAnswer(request.message, host, timeout);
        if (!answer)
            LOG(WARNING) << "The host did not confirm a channel request.";
        else if (!*answer) {
            LOG(WARNING) << "The host refused a channel request.";
            if (request.refused)
                request.refused();
        }
    }
}
