#pragma once

// What the host's and the browser's transport sessions share.

#include <future>
#include <memory>
#include <string>
#include <vector>

#include "foundation/msg_svc/transport/layers/session.h"

namespace cef {
namespace transport {
namespace detail {

// The session protocol, "Exchange" 1.0 and "cefexchangeprotocol" 1.0.
std::vector<foundation::msg_svc::transport::layers::MessageProtocolConfig> makeProtocolConfigurations();

// The session protocol's initialisation, then both protocols' registration
// (each once per process).
void initProtocols(const std::string& applicationName, const std::string& applicationVersion);

// Ends a session; ready at once when there is none.
std::shared_future<unsigned int> terminateSession(
    const std::shared_ptr<foundation::msg_svc::transport::layers::Session>& session, bool graceful);

}  // namespace detail
}  // namespace transport
}  // namespace cef
