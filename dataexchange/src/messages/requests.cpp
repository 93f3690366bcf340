/*
 * Sends requests through the process-wide ExchangeApi and turns the CEFDataReply they get back
 * into a status. submitForStatus is the asynchronous core and reports failures to its callback as
 * exception pointers. requestAnswer blocks on it with a mutex and condition variable shared with
 * that callback. requestStatus folds the answer into a plain bool.
 */
#include "cefexchange/requests.h"

#include <memory>
#include <mutex>
#include <typeinfo>
#include <utility>

#include "cefexchange/messages.h"
#include "foundation/msg_svc/exchange/exchange_api.h"
#include "foundation/core/thread_annotations.h"

namespace cefexchange {

namespace exchange = foundation::msg_svc::exchange;

std::string localExchangeName()
{
    return exchange::ExchangeApi::instance()->localExchangeName();
}

bool sessionLive(const std::string& exchangeName)
{
    // An empty name counts as not live without asking the exchange.
    return !exchangeName.empty() && exchange::ExchangeApi::instance()->hasRoute(exchangeName);
}

void submitForStatus(const boost::shared_ptr<const exchange::Message>& request, const std::string& exchangeName,
                     StatusCallback done)
{
    // Held in a shared_ptr so every copy of the completion lambda shares one callback object.
    auto callback = std::make_shared<StatusCallback>(std::move(done));
    exchange::ExchangeApi::instance()->submitWithCompletion(
        request, exchange::Address(exchangeName, exchange::Address::SpecializedQueues::noqueue()), 0,
        [callback](const exchange::ReplyPtr& reply, std::exception_ptr error) {
            // An empty callback is tolerated: the completion then does nothing.
            if (!*callback)
                return;
            if (error) {
                (*callback)(false, error);
                return;
            }
            // A null reply without an error also fails this cast and is reported as std::bad_cast.
            auto typed = boost::dynamic_pointer_cast<const CEFDataReply>(reply);
            if (!typed)
                (*callback)(false, std::make_exception_ptr(std::bad_cast()));
            else
                (*callback)(typed->getStatus(), nullptr);
        });
}

std::optional<bool> requestAnswer(const boost::shared_ptr<const exchange::Message>& request,
                                  const std::string& exchangeName, std::chrono::milliseconds timeout)
{
    struct Outcome {
        qx::Mutex mutex;
        qx::CondVar done;
        bool finished QX_GUARDED_BY(mutex) = false;
        std::optional<bool> status QX_GUARDED_BY(mutex);
    };
    // Shared with the callback so a completion arriving after the timeout still writes to live
    // state.
    auto outcome = std::make_shared<Outcome>();
    try {
        submitForStatus(request, exchangeName, [outcome](bool status, std::exception_ptr error) {
            qx::MutexLock lock(outcome->mutex);
            outcome->finished = true;
            // On an error, finished is set but status stays empty, so the caller gets nullopt.
            if (!error)
                outcome->status = status;
            outcome->done.notify_all();
        });
    } catch (...) {
        // A submit that throws counts as no answer.
        return std::nullopt;
    }
    qx::MutexLock lock(outcome->mutex);
    outcome->done.wait_for(outcome->mutex, timeout, [&]() QX_REQUIRES(outcome->mutex) { return outcome->finished; });
    // After a timeout without completion the result is nullopt; a late callback then fills the
    // Outcome nobody reads.
    return outcome->finished ? outcome->status : std::nullopt;
}

bool requestStatus(const boost::shared_ptr<const exchange::Message>& request, const std::string& exchangeName,
                   std::chrono::milliseconds timeout)
{
    return requestAnswer(request, exchangeName, timeout).value_or(false);
}

}  // namespace cefexchange
