#pragma once

// The process's exchange: every process has one, named by localExchangeName().
// A message submitted for Address(exchangeName, queue) travels over the live
// session whose partner is that exchange, is delivered there on the message
// service's threads, and the delivery's reply comes back.
//
// Every submission gets exactly one outcome: the reply, or an error
// (std::runtime_error) when there is no session to the exchange, the session
// ends before the answer, the reply timeout passes, or the receiver fails to
// read or deliver the message (the receiver's error text is passed on).

#include <chrono>
#include <exception>
#include <functional>
#include <future>
#include <memory>
#include <string>

#include <boost/shared_ptr.hpp>
#include <boost/thread/future.hpp>

#include "foundation/msg_svc/exchange/message.h"
#include "foundation/msg_svc/exchange/types.h"
#include "foundation/msg_svc/export.h"
#include "foundation/log/swallowed.h"

namespace foundation {
namespace msg_svc {
namespace exchange {

class QX_MS_API ExchangeApi {
public:
    // Called exactly once with the reply or with an error.
    using Completion = std::function<void(const ReplyPtr& reply, std::exception_ptr error)>;

    static std::shared_ptr<ExchangeApi> instance();
    ~ExchangeApi();

    // Unique per process: "qxms-<pid>-<random hex>".
    const std::string& localExchangeName() const noexcept;
    // This process's identifier (random instance, process id).
    const IDType& localID() const noexcept;

    // The reply arrives in the future. A message for this process's own
    // exchange is delivered on the calling thread. `options` is reserved (0).
    std::future<ReplyPtr> submitWithReply(const MessagePtr& message, const Address& address, unsigned int options = 0);

    // On a reply, calls continuation(promise, reply) once; on an error sets
    // only the promise's exception and destroys the continuation uncalled.
    template <class T>
    void submitWithContinuation(
        const MessagePtr& message, const Address& address, unsigned int options,
        const boost::shared_ptr<boost::promise<T>>& promise,
        std::function<void(const boost::shared_ptr<boost::promise<T>>&, const ReplyPtr&)> continuation)
    {
        auto cont = std::make_shared<decltype(continuation)>(std::move(continuation));
        submitWithCompletion(
            message, address, options, [promise, cont](const ReplyPtr& reply, std::exception_ptr error) mutable {
                if (!error) {
                    auto c = std::move(cont);
                    if (c && *c)
                        (*c)(promise, reply);
                    return;
                }
                cont.reset();
                if (!promise)
                    return;
                try {
                    std::rethrow_exception(error);
                } catch (...) {
                    try {
                        promise->set_exception(boost::current_exception());
                    } catch (...) {
                        foundation::log::log_swallowed("msg_svc submitWithContinuation: promise already satisfied");
                    }
                }
            });
    }

    // The general form: `done` runs once, on a message-service thread or (for
    // errors found at once and local deliveries) on the calling thread.
    // Completions and continuations run on the thread that reads the session:
    // they hand the answer over and must not wait for another answer.
    void submitWithCompletion(const MessagePtr& message, const Address& address, unsigned int options, Completion done);

    // How long a request waits for its answer before it fails (default 120 s).
    static void setReplyTimeout(std::chrono::milliseconds timeout);
    static std::chrono::milliseconds replyTimeout();

    // True while a live session leads to `exchangeName`.
    bool hasRoute(const std::string& exchangeName) const;

    struct Impl;
    Impl& impl() noexcept { return *impl_; }

private:
    ExchangeApi();
    std::unique_ptr<Impl> impl_;
};

}  // namespace exchange
}  // namespace msg_svc
}  // namespace foundation
