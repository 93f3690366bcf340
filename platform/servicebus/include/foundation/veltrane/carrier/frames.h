#pragma once

// Frames of the carrier: a transport message is an ordered set of frames,
// each with a frame type, the message's id, an index within the message and a
// payload. Tagged frames also carry a text tag (the name of the serializer
// that wrote them); data frames carry a flag.

#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "foundation/msg_svc/export.h"

namespace foundation {
namespace veltrane {
namespace carrier {

enum class FrameType : std::uint8_t {
    Message = 27,  // tagged frame holding a message object
    Reply = 29,    // tagged frame holding a reply or an event
    Data = 30,     // raw data block
};

// An owned block of bytes with the function that releases it. Blocks of
// received frames are made with new[] and released with delete[].
class QX_MS_API Payload {
public:
    using ReleaseFunction = std::function<void(void*)>;

    Payload() = default;
    Payload(void* data, ReleaseFunction release, std::size_t length);
    ~Payload();
    Payload(Payload&& other) noexcept;
    Payload& operator=(Payload&& other) noexcept;
    Payload(const Payload&) = delete;
    Payload& operator=(const Payload&) = delete;

    // A block of `length` bytes made with new[], released with delete[].
    static Payload allocate(std::size_t length);
    static void arrayDelete(void* data);  // delete[] of unsigned char
    static void freeRelease(void* data);  // free()

    unsigned char* data() const noexcept { return static_cast<unsigned char*>(data_); }
    std::size_t length() const noexcept { return length_; }
    const ReleaseFunction& releaseFunction() const noexcept { return release_; }

    // Gives up the block: the caller owns it; the release function is dropped
    // without being called.
    void* detach() noexcept;
    // Releases the block now (no-op when empty).
    void reset() noexcept;

private:
    void* data_ = nullptr;
    ReleaseFunction release_;
    std::size_t length_ = 0;
};

class QX_MS_API Frame {
public:
    virtual ~Frame();
    Frame(const Frame&) = delete;
    Frame& operator=(const Frame&) = delete;

    FrameType type() const noexcept { return type_; }
    unsigned int messageId() const noexcept { return messageId_; }
    unsigned long frameIndex() const noexcept { return frameIndex_; }
    Payload& payload() noexcept { return payload_; }
    const Payload& payload() const noexcept { return payload_; }

protected:
    Frame(FrameType type, unsigned int messageId, Payload payload, unsigned long frameIndex);

private:
    FrameType type_;
    unsigned int messageId_;
    Payload payload_;
    unsigned long frameIndex_;
};

class QX_MS_API TaggedFrame : public Frame {
public:
    TaggedFrame(FrameType type, unsigned int messageId, std::string tag, Payload payload, unsigned long frameIndex);
    const std::string& tag() const noexcept { return tag_; }

private:
    std::string tag_;
};

class QX_MS_API DataFrame : public Frame {
public:
    DataFrame(FrameType type, unsigned int messageId, Payload payload, bool flag, unsigned long frameIndex);
    bool flag() const noexcept { return flag_; }

private:
    bool flag_;
};

// Outgoing frames of one transport message, in the order they were added.
class QX_MS_API MessageStream {
public:
    explicit MessageStream(unsigned int messageId = 0);
    // Takes the frame over.
    void addFrame(std::unique_ptr<Frame> frame);
    unsigned int messageId() const noexcept { return messageId_; }
    std::vector<std::unique_ptr<Frame>>& frames() noexcept { return frames_; }
    const std::vector<std::unique_ptr<Frame>>& frames() const noexcept { return frames_; }

private:
    unsigned int messageId_;
    std::vector<std::unique_ptr<Frame>> frames_;
};

namespace message {

// A received transport message: its frames by index. A reader takes a frame
// out of its slot (std::move or reset), leaving the slot empty.
class QX_MS_API Message {
public:
    explicit Message(unsigned int messageId = 0, unsigned long topFrameIndex = 0);

    // The slot of the frame at `index`; an empty slot for an index that names
    // no frame.
    std::unique_ptr<Frame>& frame(unsigned long index);
    // Stores a frame at its own index (replacing what the slot held).
    void putFrame(std::unique_ptr<Frame> frame);

    unsigned int messageId() const noexcept { return messageId_; }
    unsigned long topFrameIndex() const noexcept { return topFrameIndex_; }
    // Number of slots that still hold a frame.
    std::size_t frameCount() const noexcept;

private:
    unsigned int messageId_;
    unsigned long topFrameIndex_;
    std::map<unsigned long, std::unique_ptr<Frame>> frames_;
};

}  // namespace message

}  // namespace carrier
}  // namespace veltrane
}  // namespace foundation
