#pragma once

// Channel requests through the process's exchange, answered by a
// CEFDataReply.

#include <boost/shared_ptr.hpp>

#include <chrono>
#include <exception>
#include <functional>
#include <optional>
#include <string>

#include "cefexchange/export.h"
#include "foundation/msg_svc/exchange/message.h"

namespace cefexchange {

// This process's exchange name, to which the other side addresses its data.
QX_CEFEXCHANGE_API std::string localExchangeName();

// True while a live session of this process leads to `exchangeName`: false
// from the moment that session starts to end.
QX_CEFEXCHANGE_API bool sessionLive(const std::string& exchangeName);

// Submits `request` to (exchangeName, no-queue). `done` runs once: with the
// reply's status, or with an error (no route, the peer gone, no answer in
// time, or a reply that is no CEFDataReply: std::bad_cast).
using StatusCallback = std::function<void(bool status, std::exception_ptr error)>;
QX_CEFEXCHANGE_API void submitForStatus(const boost::shared_ptr<const foundation::msg_svc::exchange::Message>& request,
                                        const std::string& exchangeName, StatusCallback done);

// Waits at most `timeout` for the answer: the status of a CEFDataReply, or
// nothing when none came (no route, the peer gone, no answer in time, a
// reply of another type).
QX_CEFEXCHANGE_API std::optional<bool> requestAnswer(
    const boost::shared_ptr<const foundation::msg_svc::exchange::Message>& request, const std::string& exchangeName,
    std::chrono::milliseconds timeout);

// As requestAnswer: true only for a CEFDataReply with status true.
QX_CEFEXCHANGE_API bool requestStatus(const boost::shared_ptr<const foundation::msg_svc::exchange::Message>& request,
                                      const std::string& exchangeName, std::chrono::milliseconds timeout);

}  // namespace cefexchange
