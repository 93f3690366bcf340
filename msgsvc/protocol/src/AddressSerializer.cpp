/*
 * Converts exchange addresses to and from their protobuf form. In both directions it rejects an
 * empty exchange name or an empty queue name with a logic error. Both checks run before any field
 * is copied, so neither side ever builds a half-filled address.
 */
#include "msg_svc/protobuf_frames.h"
#include "msg_svc/serializers.h"

namespace msg_svc {
namespace protobuf_serializer {

::msg_svc::protobuf::Address AddressSerializer::toProtobuf(const ex::Address& address)
{
    if (address.exchangeName().empty())
        throw QXMSP_LOGIC_ERROR("Required string field is empty: exchange::Address.exchangeName");
    if (address.queueName().empty())
        throw QXMSP_LOGIC_ERROR("Required string field is empty: exchange::Address.queueName");
    ::msg_svc::protobuf::Address out;
    out.set_exchangename(address.exchangeName());
    out.set_queuename(address.queueName());
    return out;
}

ex::Address AddressSerializer::fromProtobuf(const ::msg_svc::protobuf::Address& address)
{
    if (address.exchangename().empty())
        throw QXMSP_LOGIC_ERROR("Required string field is empty: protobuf::Address.exchangeName");
    if (address.queuename().empty())
        throw QXMSP_LOGIC_ERROR("Required string field is empty: protobuf::Address.queueName");
    // Reached only after both checks pass. The exchange name is passed first and the queue name
    // second, the same two values the encoder copied.
    return ex::Address(address.exchangename(), address.queuename());
}

}  // namespace protobuf_serializer
}  // namespace msg_svc
