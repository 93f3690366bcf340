#pragma once

// Identifiers and addresses of the exchange.

#include <cstdint>
#include <functional>
#include <ostream>
#include <string>

#include "foundation/msg_svc/export.h"

namespace foundation {
namespace msg_svc {
namespace exchange {

// A message-service identifier: an instance number and a process id.
class QX_MS_API IDType {
public:
    constexpr IDType() noexcept = default;
    constexpr IDType(std::int64_t instance, std::int64_t pid) noexcept : instance_(instance), pid_(pid) {}
    constexpr std::int64_t instance() const noexcept { return instance_; }
    constexpr std::int64_t pid() const noexcept { return pid_; }
    constexpr bool operator==(const IDType& o) const noexcept { return instance_ == o.instance_ && pid_ == o.pid_; }
    constexpr bool operator!=(const IDType& o) const noexcept { return !(*this == o); }
    constexpr bool operator<(const IDType& o) const noexcept
    {
        return instance_ < o.instance_ || (instance_ == o.instance_ && pid_ < o.pid_);
    }

private:
    std::int64_t instance_ = 0;
    std::int64_t pid_ = 0;
};
QX_MS_API std::ostream& operator<<(std::ostream& out, const IDType& id);

// Where a message goes: the exchange (one per process) and a queue within it.
class QX_MS_API Address {
public:
    struct QX_MS_API SpecializedQueues {
        // The queue name of requests that are delivered to the message itself.
        static const std::string& noqueue();
    };

    Address() = default;
    Address(std::string exchangeName, std::string queueName);
    const std::string& exchangeName() const noexcept { return exchangeName_; }
    const std::string& queueName() const noexcept { return queueName_; }
    bool operator==(const Address& o) const { return exchangeName_ == o.exchangeName_ && queueName_ == o.queueName_; }
    bool operator!=(const Address& o) const { return !(*this == o); }

private:
    std::string exchangeName_;
    std::string queueName_;
};
QX_MS_API std::ostream& operator<<(std::ostream& out, const Address& address);

// What a delivery knows about where a message came from.
class QX_MS_API Routing {
public:
    Routing() = default;
    Routing(Address destination, std::string sourceExchange, IDType originatorID);
    const Address& destination() const noexcept { return destination_; }
    // Exchange name of the sending process ("" for a local submission).
    const std::string& sourceExchange() const noexcept { return sourceExchange_; }
    const IDType& originatorID() const noexcept { return originatorID_; }

private:
    Address destination_;
    std::string sourceExchange_;
    IDType originatorID_;
};

}  // namespace exchange
}  // namespace msg_svc
}  // namespace foundation

template <>
struct std::hash<foundation::msg_svc::exchange::IDType> {
    std::size_t operator()(const foundation::msg_svc::exchange::IDType& id) const noexcept
    {
        return std::hash<std::int64_t>()(id.instance()) * 31u + std::hash<std::int64_t>()(id.pid());
    }
};
