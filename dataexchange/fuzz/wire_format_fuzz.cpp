// libFuzzer target for the data channel's decoders: the input describes the
// frames of one received transport message, and every serializer of
// "cefexchangeprotocol" reads it from every frame index. Data messages that
// come out are delivered or dropped, so that a block kept by neither shows
// as a leak.
//
// Input: up to 8 frames, each
//   kind (1 byte: 0 message, 1 reply, 2 data, else a kind the readers refuse)
//   tag  (1 byte: one of the protocol's tags by index, else an unknown tag)
//   length (2 bytes, little endian), then that many payload bytes.

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <exception>
#include <memory>
#include <string>
#include <vector>

#include "cefexchange/protocol.h"

namespace {

namespace carrier = foundation::veltrane::carrier;
namespace layers = foundation::msg_svc::transport::layers;

struct FrameSpec {
    std::uint8_t kind;
    std::uint8_t tag;
    std::string payload;
};

const char* const kTags[] = {"cefexchange:CEFDataMessageToCEF", "cefexchange:CEFDataMessageToVESKAR",
                             "cefexchange:CEFDataReply", "cefexchange:RegisterChannel", "cefexchange:StopChannel"};

std::vector<FrameSpec> parse(const std::uint8_t* data, std::size_t size)
{
    std::vector<FrameSpec> frames;
    std::size_t at = 0;
    while (frames.size() < 8 && at + 4 <= size) {
        FrameSpec f;
        f.kind = data[at];
        f.tag = data[at + 1];
        std::size_t length = data[at + 2] | (static_cast<std::size_t>(data[at + 3]) << 8);
        at += 4;
        length = std::min(length, size - at);
        f.payload.assign(reinterpret_cast<const char*>(data + at), length);
        at += length;
        frames.push_back(std::move(f));
    }
    return frames;
}

std::unique_ptr<carrier::message::Message> build(const std::vector<FrameSpec>& specs)
{
    auto message = std::make_unique<carrier::message::Message>(1, specs.empty() ? 0 : specs.size() - 1);
    for (std::size_t i = 0; i < specs.size(); ++i) {
        const FrameSpec& f = specs[i];
        carrier::Payload payload = carrier::Payload::allocate(f.payload.size());
        if (!f.payload.empty())
            std::memcpy(payload.data(), f.payload.data(), f.payload.size());
        const carrier::FrameType type = f.kind == 0   ? carrier::FrameType::Message
                                        : f.kind == 1 ? carrier::FrameType::Reply
                                        : f.kind == 2 ? carrier::FrameType::Data
                                                      : static_cast<carrier::FrameType>(f.kind);
        if (f.kind == 2)
            message->putFrame(std::make_unique<carrier::DataFrame>(type, 1, std::move(payload), true, i));
        else
            message->putFrame(std::make_unique<carrier::TaggedFrame>(
                type, 1, f.tag < 5 ? kTags[f.tag] : std::string("unknown"), std::move(payload), i));
    }
    return message;
}

bool takeNothing(const std::string&, std::unique_ptr<unsigned char[]>, const unsigned long& size)
{
    return size % 2 == 0;
}

template <class Serializer>
void readAll(const Serializer& serializer, const std::vector<FrameSpec>& specs, bool deliver)
{
    for (unsigned long index = 0; index <= specs.size(); ++index) {
        auto message = build(specs);
        try {
            auto object = serializer.deserialize(index, message, nullptr, layers::SerializationContext());
            if (deliver)
                if (auto m = boost::dynamic_pointer_cast<const foundation::msg_svc::exchange::Message>(object))
                    m->deliver(foundation::msg_svc::exchange::Routing());
        } catch (const std::exception&) {
            // Refusals are the decoders' answer to bad input.
        }
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    static const bool hooked = [] {
        cefexchange::setDataToCEFDeliverFuncPtr(&takeNothing);
        return true;
    }();
    (void)hooked;
    const auto specs = parse(data, size);
    // The first byte decides whether data messages are delivered or dropped.
    const bool deliver = size > 0 && (data[0] & 0x80) != 0;
    readAll(cefexchange::CEFDataMessageToCEFSerializer(), specs, deliver);
    readAll(cefexchange::CEFDataMessageToVESKARSerializer(), specs, deliver);
    readAll(cefexchange::CEFDataReplySerializer(), specs, deliver);
    readAll(cefexchange::RegisterChannelSerializer(), specs, deliver);
    readAll(cefexchange::StopChannelSerializer(), specs, deliver);
    return 0;
}
