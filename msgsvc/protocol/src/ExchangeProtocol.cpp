/*
 * Registers the exchange protocol with the transport's protocol registry once per process. When a
 * version is negotiated, it installs eight serializers into the caller's registry. init may be
 * called any number of times, but call_once lets only the first call register. The initializer
 * accepts only version {1, 0}. The configuration callback returns the static list of supported
 * feature requests.
 */
#include "msg_svc/exchange_protocol.h"

#include <mutex>

#include "msg_svc/serializers.h"

namespace foundation {
namespace msg_svc {
namespace exchange {

std::string ExchangeProtocol::protocolName = "Exchange";
const std::pair<unsigned int, unsigned int> ExchangeProtocol::protocolVersion{1, 0};
std::vector<transport::layers::FeatureRequest> ExchangeProtocol::supportedFeatureRequests;

namespace {
std::once_flag g_registerOnce;
}

void ExchangeProtocol::init()
{
    // call_once also makes concurrent first callers wait until registration has finished.
    std::call_once(g_registerOnce, [] {
        auto registry = transport::layers::ProtocolRegistry::getRegistry();
        registry->registerProtocolInitializer(
            protocolName,
            [](const std::shared_ptr<transport::layers::Registry>& r, const std::pair<unsigned int, unsigned int>& v,
               const std::unordered_map<std::string, std::string>& options) {
                // The lambdas forward to the static members. The options map is passed along but
                // ignored by the initializer.
                return protocolInitializer(r, v, options);
            },
            [] { return getConfiguration(); });
    });
}

std::pair<unsigned int, unsigned int> ExchangeProtocol::protocolInitializer(
    const std::shared_ptr<transport::layers::Registry>& registry, const std::pair<unsigned int, unsigned int>& version,
    const std::unordered_map<std::string, std::string>&)
{
    // Any other version, for example {1, 1} or {2, 0}, returns {0xFFFF, 0xFFFF} and inserts
    // nothing into the registry.
    if (version != protocolVersion)
        return {0xFFFF, 0xFFFF};
    namespace s = ::msg_svc::protobuf_serializer;
    // Each serializer is inserted as a shared const instance. The notify and reply serializers
    // later find their payload serializers in this same registry by type or by name.
    registry->insert(std::make_shared<const s::FlushMessageSerializer>());
    registry->insert(std::make_shared<const s::NotifyMessageSerializer>());
    registry->insert(std::make_shared<const s::ReplyMessageSerializer>());
    registry->insert(std::make_shared<const s::SubscribeMessageSerializer>());
    registry->insert(std::make_shared<const s::UnsubscribeMessageSerializer>());
    registry->insert(std::make_shared<const s::DefaultReplySerializer>());
    registry->insert(std::make_shared<const s::DeferredReplySerializer>());
    registry->insert(std::make_shared<const s::ShutdownEventSerializer>());
    return protocolVersion;
}

std::vector<transport::layers::FeatureRequest> ExchangeProtocol::getConfiguration()
{
    return supportedFeatureRequests;
}

}  // namespace exchange
}  // namespace msg_svc
}  // namespace foundation
