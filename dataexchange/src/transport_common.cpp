/*
 * Helpers shared by the transport sessions: the message protocols with their versions, their
 * initialisation in one call, and a terminate that copes with a missing session.
 */
#include "transport_common.h"

#include "cefexchange/protocol.h"
#include "msg_svc/exchange_protocol.h"

namespace cef {
namespace transport {
namespace detail {

namespace layers = foundation::msg_svc::transport::layers;

std::vector<layers::MessageProtocolConfig> makeProtocolConfigurations()
{
    return {
        {layers::SessionProtocol::protocolName, layers::SessionProtocol::protocolVersion, {}},
        {foundation::msg_svc::exchange::ExchangeProtocol::protocolName,
         foundation::msg_svc::exchange::ExchangeProtocol::protocolVersion,
         {}},
        {cefexchange::CEFexchangeProtocol::protocolName, cefexchange::CEFexchangeProtocol::protocolVersion, {}},
    };
}

void initProtocols(const std::string& applicationName, const std::string& applicationVersion)
{
    layers::SessionProtocol::init(applicationName, applicationVersion);
    foundation::msg_svc::exchange::ExchangeProtocol::init();
    cefexchange::CEFexchangeProtocol::init();
}

std::shared_future<unsigned int> terminateSession(const std::shared_ptr<layers::Session>& session, bool graceful)
{
    if (session)
        return session->terminate(graceful);
    // With no session, a promise is filled with 0 at once, so callers wait on a shared future in
    // both cases.
    std::promise<unsigned int> done;
    done.set_value(0);
    return done.get_future().share();
}

}  // namespace detail
}  // namespace transport
}  // namespace cef
