// libFuzzer target: the message-service frame reader on bytes from another
// process. The input is a byte stream of transport messages; each is checked
// and assembled into its frames as a session does, and handshake bodies are
// read as the server reads a hello.

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "foundation/veltrane/carrier/frames.h"
#include "wire.h"

namespace {

namespace carrier = foundation::veltrane::carrier;
namespace wire = foundation::msg_svc::wire;

// Caps the length a prefix may declare, so one input cannot ask for more than 1 MiB per message.
constexpr std::uint64_t kMaxMessage = 1 << 20;

// Reads the fields in hello order: three strings, two u64, a string, two u64, then a count of
// (string, u32, u32) entries. Exceptions from a short body are caught, so the run goes on.
void readHello(const carrier::Frame* body)
{
    if (!body)
        return;
    try {
        wire::BodyReader r(body->payload().data(), body->payload().length());
        for (int i = 0; i < 3; ++i)
            r.str();
        r.u64();
        r.u64();
        r.str();
        r.u64();
        r.u64();
        const std::uint32_t count = r.u32();
        // The 256 bound keeps a huge count from looping for long.
        for (std::uint32_t i = 0; i < count && i < 256; ++i) {
            r.str();
            r.u32();
            r.u32();
        }
    } catch (const std::exception&) {}
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    std::size_t at = 0;
    // Stops when fewer bytes than a prefix remain; those trailing bytes are ignored.
    while (size - at >= wire::kPrefixSize) {
        wire::Header header;
        // A non-empty result is an error text; the run ends.
        if (!wire::decodePrefix(data + at, kMaxMessage, header).empty())
            return 0;
        at += wire::kPrefixSize;
        // header.length includes the fixed part, so rest covers the table and the payloads.
        const std::uint64_t rest = header.length - wire::kFixedSize;
        if (size - at < rest)
            return 0;  // a stream that ends inside a message
        std::vector<wire::Entry> entries;
        std::vector<std::string> tags;
        if (!wire::decodeTable(data + at, header, entries, tags).empty())
            return 0;
        // Payloads follow the table in entry order; payload moves past each one in turn.
        const std::uint8_t* payload = data + at + header.tableBytes();
        auto message = std::make_unique<carrier::message::Message>(header.messageId, header.topFrameIndex);
        for (std::size_t i = 0; i < entries.size(); ++i) {
            const auto& e = entries[i];
            auto block = carrier::Payload::allocate(e.payloadLength);
            for (std::uint64_t b = 0; b < e.payloadLength; ++b)
                block.data()[b] = payload[b];
            payload += e.payloadLength;
            const auto type = static_cast<carrier::FrameType>(e.type);
            // tags runs parallel to entries, so tags[i] is the tag of entry i.
            if (e.frameClass == wire::TaggedClass)
                message->putFrame(std::make_unique<carrier::TaggedFrame>(type, header.messageId, std::move(tags[i]),
                                                                         std::move(block), e.frameIndex));
            else
                message->putFrame(std::make_unique<carrier::DataFrame>(type, header.messageId, std::move(block),
                                                                       e.flag != 0, e.frameIndex));
        }
        // As the server does, frame 0 is read as the hello body.
        if (header.kind == wire::Kind::Hello || header.kind == wire::Kind::HelloAck)
            readHello(message->frame(0).get());
        // The result is discarded; the call only exercises lookup by the header's top index.
        message->frame(header.topFrameIndex);
        at += rest;
    }
    return 0;
}
