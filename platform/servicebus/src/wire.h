#pragma once

// Wire form of one transport message (see the folder's README):
//
//   u64 length of everything after this field
//   u8  version (1)   u8 kind   u16 0
//   u32 message id    u32 frame count   u32 total tag bytes
//   u64 top frame index
//   frame count x { u8 class (1 tagged, 2 data), u8 frame type, u8 flag, u8 0,
//                   u32 tag length, u64 frame index, u64 payload length }
//   the tags, then the payloads, in frame order
//
// All integers little-endian.

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "foundation/veltrane/carrier/frames.h"

namespace foundation {
namespace msg_svc {
namespace wire {

constexpr std::uint8_t kVersion = 1;
constexpr std::size_t kPrefixSize = 32;  // length field + fixed header
constexpr std::size_t kFixedSize = 24;   // fixed header, counted in the length
constexpr std::size_t kEntrySize = 24;

enum class Kind : std::uint8_t { Hello = 1, HelloAck = 2, Request = 3, Reply = 4, Error = 5, Bye = 6 };
enum FrameClass : std::uint8_t { TaggedClass = 1, DataClass = 2 };

struct Header {
    std::uint64_t length = 0;
    std::uint8_t version = 0;
    Kind kind = Kind::Bye;
    std::uint32_t messageId = 0;
    std::uint32_t frameCount = 0;
    std::uint32_t tagBytes = 0;
    std::uint64_t topFrameIndex = 0;
    std::uint64_t tableBytes() const { return std::uint64_t(frameCount) * kEntrySize + tagBytes; }
    std::uint64_t payloadBytes() const { return length - kFixedSize - tableBytes(); }
};

struct Entry {
    std::uint8_t frameClass = 0;
    std::uint8_t type = 0;
    std::uint8_t flag = 0;
    std::uint32_t tagLength = 0;
    std::uint64_t frameIndex = 0;
    std::uint64_t payloadLength = 0;
};

// Builds the prefix, the frame table and the tags of a message made of
// `frames`. Throws std::length_error when the message would exceed
// `maxMessage` bytes and std::logic_error for two frames at one index.
std::vector<std::uint8_t> encodeHead(Kind kind, std::uint32_t messageId, std::uint64_t topFrameIndex,
                                     const std::vector<std::unique_ptr<veltrane::carrier::Frame>>& frames,
                                     std::uint64_t maxMessage);

// Checks the 32-byte prefix; "" when acceptable, else why not.
std::string decodePrefix(const std::uint8_t* data, std::uint64_t maxMessage, Header& header);

// Checks the frame table and tags (header.tableBytes() bytes).
std::string decodeTable(const std::uint8_t* data, const Header& header, std::vector<Entry>& entries,
                        std::vector<std::string>& tags);

// Small bounded reader/writer for handshake bodies.
class BodyWriter {
public:
    void u32(std::uint32_t v);
    void u64(std::uint64_t v);
    void str(const std::string& s);
    std::vector<std::uint8_t>& bytes() { return bytes_; }

private:
    std::vector<std::uint8_t> bytes_;
};

class BodyReader {
public:
    BodyReader(const std::uint8_t* data, std::size_t size) : data_(data), size_(size) {}
    // Each throws std::runtime_error when the body ends early.
    std::uint32_t u32();
    std::uint64_t u64();
    std::string str(std::size_t maxLength = 4096);

private:
    const std::uint8_t* data_;
    std::size_t size_;
    std::size_t pos_ = 0;
};

}  // namespace wire
}  // namespace msg_svc
}  // namespace foundation
