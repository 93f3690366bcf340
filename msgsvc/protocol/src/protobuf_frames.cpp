/*
 * Shared support for the serializers. It converts text between UTF-16 and UTF-8, appends a short
 * source location to error text, and takes ownership of a tagged frame out of a message. It also
 * explicitly instantiates the frame templates for subscribe and unsubscribe messages. Each thread
 * builds its own converter once and reuses it.
 */
#include "msg_svc/protobuf_frames.h"

#include "foundation/i18n/codecvt.h"
#include "msg_svc.protobuf.SubscribeMessage.pb.h"
#include "msg_svc.protobuf.UnsubscribeMessage.pb.h"

namespace msg_svc {
namespace protobuf {

namespace detail {

std::string located(const std::string& text, const char* file, int line)
{
    std::string name = file ? file : "";
    const std::size_t slash = name.find_last_of("/\\");
    if (slash != std::string::npos)
        name.erase(0, slash + 1);
    return text + " at " + name + " line " + std::to_string(line);
}

std::unique_ptr<carrier::TaggedFrame> takeTaggedFrame(unsigned long frameIndex,
                                                      const std::unique_ptr<carrier::message::Message>& message)
{
    if (!message)
        throw std::bad_cast();
    // Taken by reference so that release() below empties the message's own slot.
    auto& slot = message->frame(frameIndex);
    // Checked before release, so a frame of the wrong type stays owned by the message.
    if (!dynamic_cast<carrier::TaggedFrame*>(slot.get()))
        throw std::bad_cast();
    // Afterwards the slot is null, so taking the same index again throws bad_cast.
    return std::unique_ptr<carrier::TaggedFrame>(static_cast<carrier::TaggedFrame*>(slot.release()));
}

}  // namespace detail

std::string ustring_to_utf8(const std::u16string& text)
{
    // Empty input returns at once, without building the thread's converter.
    if (text.empty())
        return std::string();
    thread_local const foundation::i18n::codecvt_ustring_to_string converter("UTF-8", true);
    return converter.do_convert(text.data(), text.size());
}

std::u16string utf8_to_ustring(const std::string& text)
{
    // Same early return as above; the reverse converter is built only for non-empty input.
    if (text.empty())
        return std::u16string();
    thread_local const foundation::i18n::codecvt_string_to_ustring converter("UTF-8", true);
    return converter.do_convert(text.data(), text.size());
}

// Explicit instantiations for the two message types whose generated headers are included here; the
// subscribe and unsubscribe serializers call these.
template unsigned long serializeTaggedFrame<SubscribeMessage>(const SubscribeMessage&, const std::string&, unsigned int,
                                                              unsigned long,
                                                              const std::shared_ptr<carrier::MessageStream>&,
                                                              carrier::FrameType);
template unsigned long serializeTaggedFrame<UnsubscribeMessage>(const UnsubscribeMessage&, const std::string&,
                                                                unsigned int, unsigned long,
                                                                const std::shared_ptr<carrier::MessageStream>&,
                                                                carrier::FrameType);
template void deserializeTaggedFrame<SubscribeMessage>(unsigned long, const std::unique_ptr<carrier::message::Message>&,
                                                       SubscribeMessage&, carrier::FrameType);
template void deserializeTaggedFrame<UnsubscribeMessage>(unsigned long,
                                                         const std::unique_ptr<carrier::message::Message>&,
                                                         UnsubscribeMessage&, carrier::FrameType);

}  // namespace protobuf
}  // namespace msg_svc
