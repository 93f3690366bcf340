/*
 * Turns frames into the binary head laid out in wire.h and checks a received head in two steps:
 * decodePrefix validates the fixed 32 bytes, then decodeTable reads the header.tableBytes() that
 * follow. Both sides reject two frames at one index and a total, counting the 8-byte length field,
 * above maxMessage. The decoder also requires tags and payloads to fill the announced sizes
 * exactly. Payloads are not part of the head and follow it separately. BodyWriter and BodyReader
 * use the same little-endian helpers for handshake fields, and the reader checks every read
 * against the bytes left.
 */
#include "wire.h"

#include <set>
#include <stdexcept>

namespace foundation {
namespace msg_svc {
namespace wire {

namespace {

// Little-endian: put32 of 0x11223344 writes 44 33 22 11, and get32 reads it back in the same
// order.
void put16(std::uint8_t* p, std::uint16_t v)
{
    for (int i = 0; i < 2; ++i)
        p[i] = static_cast<std::uint8_t>(v >> (8 * i));
}
void put32(std::uint8_t* p, std::uint32_t v)
{
    for (int i = 0; i < 4; ++i)
        p[i] = static_cast<std::uint8_t>(v >> (8 * i));
}
void put64(std::uint8_t* p, std::uint64_t v)
{
    for (int i = 0; i < 8; ++i)
        p[i] = static_cast<std::uint8_t>(v >> (8 * i));
}
std::uint32_t get32(const std::uint8_t* p)
{
    std::uint32_t v = 0;
    for (int i = 3; i >= 0; --i)
        v = (v << 8) | p[i];
    return v;
}
std::uint64_t get64(const std::uint8_t* p)
{
    std::uint64_t v = 0;
    for (int i = 7; i >= 0; --i)
        v = (v << 8) | p[i];
    return v;
}

}  // namespace

std::vector<std::uint8_t> encodeHead(Kind kind, std::uint32_t messageId, std::uint64_t topFrameIndex,
                                     const std::vector<std::unique_ptr<veltrane::carrier::Frame>>& frames,
                                     std::uint64_t maxMessage)
{
    using veltrane::carrier::TaggedFrame;
    using veltrane::carrier::DataFrame;
    std::uint64_t tagBytes = 0;
    std::uint64_t payloadBytes = 0;
    std::set<unsigned long> indexes;
    for (const auto& f : frames) {
        if (!indexes.insert(f->frameIndex()).second)
            throw std::logic_error("Two frames at index " + std::to_string(f->frameIndex()));
        if (auto* t = dynamic_cast<const TaggedFrame*>(f.get()))
            tagBytes += t->tag().size();
        // A frame with a length but no data would leave the sender's scatter list pointing at
        // nothing.
        if (!f->payload().data() && f->payload().length() > 0)
            throw std::logic_error("Frame " + std::to_string(f->frameIndex()) + " claims bytes it does not hold");
        payloadBytes += f->payload().length();
    }
    // The length counts everything after its own 8 bytes. Two frames, one with a 5-byte tag, and
    // payloads of 10 and 20 bytes give 24 + 48 + 5 + 30 = 107, so 115 bytes on the wire, and that
    // must not exceed maxMessage.
    const std::uint64_t length = kFixedSize + std::uint64_t(frames.size()) * kEntrySize + tagBytes + payloadBytes;
    if (length + 8 > maxMessage || frames.size() > 0xFFFFFFFFu || tagBytes > 0xFFFFFFFFu)
        throw std::length_error("Message of " + std::to_string(length + 8) + " bytes exceeds the limit of " +
                                std::to_string(maxMessage) + " bytes");

    // Holds only the prefix, the entries and the tags; payloads stay in their frames and go out
    // after this.
    std::vector<std::uint8_t> head(kPrefixSize + frames.size() * kEntrySize + tagBytes);
    std::uint8_t* p = head.data();
    put64(p, length);
    p[8] = kVersion;
    p[9] = static_cast<std::uint8_t>(kind);
    put16(p + 10, 0);
    put32(p + 12, messageId);
    put32(p + 16, static_cast<std::uint32_t>(frames.size()));
    put32(p + 20, static_cast<std::uint32_t>(tagBytes));
    put64(p + 24, topFrameIndex);
    std::uint8_t* entry = p + kPrefixSize;
    std::uint8_t* tag = entry + frames.size() * kEntrySize;
    for (const auto& f : frames) {
        const auto* t = dynamic_cast<const TaggedFrame*>(f.get());
        const auto* d = dynamic_cast<const DataFrame*>(f.get());
        // Any frame that is not tagged is written as a data frame, and only a DataFrame can set
        // the flag.
        entry[0] = t ? TaggedClass : DataClass;
        entry[1] = static_cast<std::uint8_t>(f->type());
        entry[2] = d && d->flag() ? 1 : 0;
        entry[3] = 0;
        const std::uint32_t tagLength = t ? static_cast<std::uint32_t>(t->tag().size()) : 0;
        put32(entry + 4, tagLength);
        put64(entry + 8, f->frameIndex());
        put64(entry + 16, f->payload().length());
        if (t) {
            std::copy(t->tag().begin(), t->tag().end(), tag);
            tag += tagLength;
        }
        entry += kEntrySize;
    }
    return head;
}

// Fills `h` field by field and returns the first problem found, checking version, kind and then
// the length bounds.
std::string decodePrefix(const std::uint8_t* p, std::uint64_t maxMessage, Header& h)
{
    h.length = get64(p);
    h.version = p[8];
    if (h.version != kVersion)
        return "unsupported wire version " + std::to_string(h.version);
    if (p[9] < 1 || p[9] > 6)
        return "unknown message kind " + std::to_string(p[9]);
    h.kind = static_cast<Kind>(p[9]);
    h.messageId = get32(p + 12);
    h.frameCount = get32(p + 16);
    h.tagBytes = get32(p + 20);
    h.topFrameIndex = get64(p + 24);
    if (h.length < kFixedSize)
        return "message length below the fixed header";
    // Testing h.length alone first keeps h.length + 8 from wrapping: with maxMessage 1024, a
    // length of 2^64 - 4 fails the first test.
    if (h.length > maxMessage || h.length + 8 > maxMessage)
        return "message of " + std::to_string(h.length + 8) + " bytes exceeds the limit of " +
               std::to_string(maxMessage) + " bytes";
    // Guarantees that payloadBytes() cannot go below zero.
    if (h.tableBytes() > h.length - kFixedSize)
        return "frame table longer than the message";
    return "";
}

// `p` points at the entries, with the tags right after them. Each check compares against what is
// still left (h.tagBytes - tagTotal), so no sum can wrap. The final checks require tags and
// payloads to be used up exactly.
std::string decodeTable(const std::uint8_t* p, const Header& h, std::vector<Entry>& entries,
                        std::vector<std::string>& tags)
{
    entries.clear();
    tags.clear();
    entries.reserve(h.frameCount);
    tags.reserve(h.frameCount);
    std::uint64_t tagTotal = 0;
    std::uint64_t payloadTotal = 0;
    const std::uint64_t payloadBytes = h.payloadBytes();
    std::set<std::uint64_t> indexes;
    const std::uint8_t* tagData = p + std::uint64_t(h.frameCount) * kEntrySize;
    for (std::uint32_t i = 0; i < h.frameCount; ++i) {
        const std::uint8_t* e = p + std::uint64_t(i) * kEntrySize;
        Entry entry;
        entry.frameClass = e[0];
        entry.type = e[1];
        entry.flag = e[2];
        entry.tagLength = get32(e + 4);
        entry.frameIndex = get64(e + 8);
        entry.payloadLength = get64(e + 16);
        if (entry.frameClass != TaggedClass && entry.frameClass != DataClass)
            return "unknown frame class " + std::to_string(entry.frameClass);
        if (entry.frameClass == DataClass && entry.tagLength != 0)
            return "data frame with a tag";
        if (entry.tagLength > h.tagBytes - tagTotal)
            return "frame tags longer than announced";
        if (entry.payloadLength > payloadBytes - payloadTotal)
            return "frame payloads longer than the message";
        if (!indexes.insert(entry.frameIndex).second)
            return "two frames at index " + std::to_string(entry.frameIndex);
        // Data frames get an empty tag, so `tags` stays aligned with `entries`.
        tags.emplace_back(reinterpret_cast<const char*>(tagData + tagTotal), entry.tagLength);
        tagTotal += entry.tagLength;
        payloadTotal += entry.payloadLength;
        entries.push_back(entry);
    }
    if (tagTotal != h.tagBytes)
        return "frame tags shorter than announced";
    if (payloadTotal != payloadBytes)
        return "frame payloads do not fill the message";
    return "";
}

void BodyWriter::u32(std::uint32_t v)
{
    std::uint8_t b[4];
    put32(b, v);
    bytes_.insert(bytes_.end(), b, b + 4);
}

void BodyWriter::u64(std::uint64_t v)
{
    std::uint8_t b[8];
    put64(b, v);
    bytes_.insert(bytes_.end(), b, b + 8);
}

void BodyWriter::str(const std::string& s)
{
    u32(static_cast<std::uint32_t>(s.size()));
    bytes_.insert(bytes_.end(), s.begin(), s.end());
}

// pos_ never passes size_, so size_ - pos_ does not wrap.
std::uint32_t BodyReader::u32()
{
    if (size_ - pos_ < 4)
        throw std::runtime_error("handshake body ends early");
    const std::uint32_t v = get32(data_ + pos_);
    pos_ += 4;
    return v;
}

std::uint64_t BodyReader::u64()
{
    if (size_ - pos_ < 8)
        throw std::runtime_error("handshake body ends early");
    const std::uint64_t v = get64(data_ + pos_);
    pos_ += 8;
    return v;
}

// Reads a u32 length and then that many bytes; a length over maxLength and one past the body's end
// fail alike.
std::string BodyReader::str(std::size_t maxLength)
{
    const std::uint32_t n = u32();
    if (n > maxLength || size_ - pos_ < n)
        throw std::runtime_error("handshake text too long");
    std::string s(reinterpret_cast<const char*>(data_ + pos_), n);
    pos_ += n;
    return s;
}

}  // namespace wire
}  // namespace msg_svc
}  // namespace foundation
