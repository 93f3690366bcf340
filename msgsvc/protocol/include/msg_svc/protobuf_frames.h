#pragma once

// Tagged frames holding one protocol-buffer message each, and the text
// conversions of the exchange protocol.

#include <climits>
#include <memory>
#include <stdexcept>
#include <string>
#include <typeinfo>

#include <boost/numeric/conversion/converter_policies.hpp>

#include "foundation/msg_svc/msg_svc.h"

namespace msg_svc {
namespace protobuf {

namespace carrier = foundation::veltrane::carrier;

namespace detail {

// The text of a failed check: "<text> at <source file> line <n>".
std::string located(const std::string& text, const char* file, int line);

// Takes the tagged frame at `frameIndex` out of the message; std::bad_cast
// when the slot is empty or holds another kind of frame.
std::unique_ptr<carrier::TaggedFrame> takeTaggedFrame(unsigned long frameIndex,
                                                      const std::unique_ptr<carrier::message::Message>& message);

// Parses the frame's payload into `out` (the parse result is not checked: the
// fields read so far stand); boost::numeric::positive_overflow for a payload
// over INT_MAX bytes. The payload is released afterwards.
template <class ProtobufMessage>
void parsePayload(carrier::TaggedFrame& frame, ProtobufMessage& out)
{
    carrier::Payload payload = std::move(frame.payload());
    const std::size_t length = payload.data() ? payload.length() : 0;
    if (length > static_cast<std::size_t>(INT_MAX))
        throw boost::numeric::positive_overflow();
    out.ParseFromArray(payload.data(), static_cast<int>(length));
}

// Reads the tagged frame at `frameIndex` whatever its frame type.
template <class ProtobufMessage>
void readTaggedFrame(unsigned long frameIndex, const std::unique_ptr<carrier::message::Message>& message,
                     ProtobufMessage& out)
{
    auto frame = takeTaggedFrame(frameIndex, message);
    parsePayload(*frame, out);
}

}  // namespace detail

// Writes `message` as one tagged frame at `frameIndex`; returns frameIndex + 1.
// std::length_error "Unsupported Protobuf buffer size." when the encoding does
// not fit the runtime's limit, before anything is allocated.
template <class ProtobufMessage>
unsigned long serializeTaggedFrame(const ProtobufMessage& message, const std::string& typeName, unsigned int messageId,
                                   unsigned long frameIndex, const std::shared_ptr<carrier::MessageStream>& stream,
                                   carrier::FrameType frameType)
{
    const std::size_t size = message.ByteSizeLong();
    if (size > static_cast<std::size_t>(INT_MAX))
        throw std::length_error("Unsupported Protobuf buffer size.");
    carrier::Payload payload = carrier::Payload::allocate(size);
    if (size > 0)
        message.SerializeWithCachedSizesToArray(payload.data());
    stream->addFrame(
        std::make_unique<carrier::TaggedFrame>(frameType, messageId, typeName, std::move(payload), frameIndex));
    return frameIndex + 1;
}

// Fills `out` from the tagged frame at `frameIndex`, which must be of
// `frameType` (std::bad_cast otherwise).
template <class ProtobufMessage>
void deserializeTaggedFrame(unsigned long frameIndex, const std::unique_ptr<carrier::message::Message>& message,
                            ProtobufMessage& out, carrier::FrameType frameType)
{
    auto frame = detail::takeTaggedFrame(frameIndex, message);
    if (frame->type() != frameType)
        throw std::bad_cast();
    detail::parsePayload(*frame, out);
}

// UTF-16 to UTF-8 and back, each with one converter per thread.
std::string ustring_to_utf8(const std::u16string& text);
std::u16string utf8_to_ustring(const std::string& text);

}  // namespace protobuf
}  // namespace msg_svc

// A std::logic_error whose text names this source file and line.
#define QXMSP_LOGIC_ERROR(text) std::logic_error(::msg_svc::protobuf::detail::located((text), __FILE__, __LINE__))
