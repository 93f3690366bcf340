/*
 * Carries only a base event's user tags across the wire. Encoding converts each UTF-16 tag to
 * UTF-8, and decoding returns the tags as a plain vector rather than an event object, so the
 * caller builds the event itself.
 */
#include "msg_svc/protobuf_frames.h"
#include "msg_svc/serializers.h"

namespace msg_svc {
namespace protobuf_serializer {

::msg_svc::protobuf::BaseEvent BaseEventSerializer::toProtobuf(const em::BaseEvent& event)
{
    ::msg_svc::protobuf::BaseEvent out;
    for (const auto& tag : event.getUserTags())
        out.add_usertags(::msg_svc::protobuf::ustring_to_utf8(tag));
    return out;
}

::msg_svc::protobuf::BaseEvent BaseEventSerializer::toProtobuf(const boost::shared_ptr<const em::BaseEvent>& event)
{
    return toProtobuf(*event);
}

std::vector<std::u16string> BaseEventSerializer::fromProtobuf(const ::msg_svc::protobuf::BaseEvent& event)
{
    std::vector<std::u16string> tags;
    // Tag order is kept, so a round trip yields the same sequence, duplicates and all.
    for (const auto& tag : event.usertags())
        tags.push_back(::msg_svc::protobuf::utf8_to_ustring(tag));
    return tags;
}

}  // namespace protobuf_serializer
}  // namespace msg_svc
