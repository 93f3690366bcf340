#pragma once

#include <string>

#include "foundation/msg_svc/export.h"

namespace foundation {
namespace msg_svc {
namespace transport {
namespace async {

// One accepted connection below the session layer, as handed to a session
// server's transport callback.
class QX_MS_API AsyncTransportBase {
public:
    explicit AsyncTransportBase(std::string description) : description_(std::move(description)) {}
    virtual ~AsyncTransportBase();
    // "domain_socket:<path>" or "tcp://<peer host>:<peer port>".
    const std::string& description() const noexcept { return description_; }

private:
    std::string description_;
};

}  // namespace async
}  // namespace transport
}  // namespace msg_svc
}  // namespace foundation
