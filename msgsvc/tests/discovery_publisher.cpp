// Publishes endpoints from a process of its own, for the discovery tests.
//
//   discovery_publisher TAG=ADDRESS...
// prints "READY <first tag of its folder>" and then reads commands:
//   quit        exits normally (the record folder goes with it)
//   terminate   ends publishing; prints "DONE"

#include <iostream>
#include <string>

#include "foundation/i18n/unicode.h"
#include "msg_svc/endpoint_registry.h"

int main(int argc, char** argv)
{
    namespace reg = foundation::msg_svc::registry;
    using foundation::i18n::to_string;
    using foundation::i18n::to_ustring;
    try {
        for (int i = 1; i < argc; ++i) {
            const std::string arg = argv[i];
            const std::size_t eq = arg.find('=');
            if (!reg::addEndpoint(to_ustring(arg.substr(0, eq)), to_ustring(arg.substr(eq + 1)))) {
                std::cout << "FAILED " << arg << std::endl;
                return 1;
            }
        }
        std::cout << "READY " << to_string(reg::getMyName()) << std::endl;
    } catch (reg::detail::TransportDiscoveryException* e) {
        std::cout << "FAILED " << e->what() << std::endl;
        delete e;
        return 1;
    }
    std::string line;
    while (std::getline(std::cin, line)) {
        if (line == "quit")
            break;
        if (line == "terminate") {
            reg::terminateEndpointPublisher();
            std::cout << "DONE" << std::endl;
        }
    }
    return 0;
}
