#pragma once

// The Exchange messages the two-process tests send, and how a receiver
// describes and answers them.

#include <string>
#include <vector>

#include "foundation/msg_svc/msg_svc.h"
#include "msg_svc/exchange_protocol.h"

namespace exchangetest {

namespace ex = foundation::msg_svc::exchange;
namespace em = foundation::msg_svc::eventmgr;
namespace layers = foundation::msg_svc::transport::layers;

std::vector<layers::MessageProtocolConfig> configurations();

// A message of `kind` (flush, subscribe, unsubscribe, notify) numbered `n`;
// null for another kind.
ex::MessagePtr makeMessage(const std::string& kind, int n = 0);

// One line per delivered message, with the fields that travelled.
std::string describe(const ex::Message& m);

// Flush messages asking for an echo get the deferred reply, the rest the default.
ex::ReplyPtr answerFor(const ex::Message& m);

std::string replyName(const ex::ReplyPtr& reply);

}  // namespace exchangetest
