#pragma once

// The message service's "Exchange" protocol, version 1.0.

#include <memory>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

#include "foundation/msg_svc/msg_svc.h"

namespace foundation {
namespace msg_svc {
namespace exchange {

class ExchangeProtocol {
public:
    static std::string protocolName;                                                 // "Exchange"
    static const std::pair<unsigned int, unsigned int> protocolVersion;              // {1, 0}
    static std::vector<transport::layers::FeatureRequest> supportedFeatureRequests;  // empty

    // Registers the protocol with the session layer, once per process.
    static void init();
    // Puts the eight serializers into `registry` for version {1, 0}; refuses
    // any other version with {0xFFFF, 0xFFFF}.
    static std::pair<unsigned int, unsigned int> protocolInitializer(
        const std::shared_ptr<transport::layers::Registry>& registry,
        const std::pair<unsigned int, unsigned int>& version,
        const std::unordered_map<std::string, std::string>& options);
    static std::vector<transport::layers::FeatureRequest> getConfiguration();
};

}  // namespace exchange
}  // namespace msg_svc
}  // namespace foundation
