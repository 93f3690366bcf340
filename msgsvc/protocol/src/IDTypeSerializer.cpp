/*
 * Copies an identifier's instance and pid to and from protobuf unchanged. No field is checked, so
 * a message with both fields unset decodes to an IDType with zero instance and pid.
 */
#include "msg_svc/serializers.h"

namespace msg_svc {
namespace protobuf_serializer {

::msg_svc::protobuf::IDType IDTypeSerializer::toProtobuf(const ex::IDType& id)
{
    ::msg_svc::protobuf::IDType out;
    out.set_instance(id.instance());
    out.set_pid(id.pid());
    return out;
}

ex::IDType IDTypeSerializer::fromProtobuf(const ::msg_svc::protobuf::IDType& id)
{
    return ex::IDType(id.instance(), id.pid());
}

}  // namespace protobuf_serializer
}  // namespace msg_svc
