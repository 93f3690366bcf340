// Renderer end of the binary data channel: a receiver per page channel and
// the queue of registrations and stops on their way to the host.
#ifndef QX_BROWSERWINDOW_CLIENT_APP_CHANNEL_H_
#define QX_BROWSERWINDOW_CLIENT_APP_CHANNEL_H_

#include <boost/shared_ptr.hpp>

#include <chrono>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <string>
#include <thread>

#include "client_app.h"
#include "include/cef_v8.h"

namespace foundation {
namespace msg_svc {
namespace exchange {
class Message;
}  // namespace exchange
}  // namespace msg_svc
}  // namespace foundation

// The page callback of one channel, with the main-frame context it runs in.
class VeskarDataReceiver {
public:
    VeskarDataReceiver(const std::string& channelName, CefRefPtr<CefV8Value> callback, CefRefPtr<CefV8Value> scope,
                       CefRefPtr<CefV8Context> context);
    // Takes the block over (array new) and queues it for the renderer thread.
    void deliverData(const std::string& channelName, unsigned char* data, unsigned long size);

private:
    std::string channelName_;
    CefRefPtr<CefV8Value> callback_;
    CefRefPtr<CefV8Value> scope_;
    CefRefPtr<CefV8Context> context_;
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

    void setHost(const std::string& exchangeName);
    void submit(boost::shared_ptr<const foundation::msg_svc::exchange::Message> request);
    // Sends what is queued (within one reply timeout in all) and ends the
    // thread. Harmless twice.
    void stop();

private:
    void run();

    std::mutex mutex_;
    std::condition_variable changed_;
    std::deque<boost::shared_ptr<const foundation::msg_svc::exchange::Message>> queue_;
    std::string host_;
    bool hostKnown_ = false;
    bool stopping_ = false;
    std::thread worker_;
};

#endif  // QX_BROWSERWINDOW_CLIENT_APP_CHANNEL_H_
