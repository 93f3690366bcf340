/*
 * Implements Payload ownership and the frame containers. A Payload owns its block until reset,
 * destruction or detach; moves carry data, length and release function over and leave the source
 * empty, so each block is released once. Frames take their Payload by move, MessageStream appends
 * non-null frames in order, and message::Message keys frames by their own index in a map.
 */
#include "foundation/veltrane/carrier/frames.h"

#include <cstdlib>
#include <utility>

namespace foundation {
namespace veltrane {
namespace carrier {

Payload::Payload(void* data, ReleaseFunction release, std::size_t length)
    : data_(data), release_(std::move(release)), length_(length)
{}

Payload::~Payload()
{
    reset();
}

Payload::Payload(Payload&& other) noexcept
    : data_(std::exchange(other.data_, nullptr)),
      release_(std::move(other.release_)),
      length_(std::exchange(other.length_, 0))
{
    // A moved-from std::function has an unspecified state, so it is cleared to keep the source
    // from calling release on destruction.
    other.release_ = nullptr;
}

Payload& Payload::operator=(Payload&& other) noexcept
{
    // Without the self-move check, reset would release the block and then take the freed pointer
    // back.
    if (this != &other) {
        reset();
        data_ = std::exchange(other.data_, nullptr);
        release_ = std::move(other.release_);
        other.release_ = nullptr;
        length_ = std::exchange(other.length_, 0);
    }
    return *this;
}

Payload Payload::allocate(std::size_t length)
{
    // A zero length yields no block; reset later skips release because data is null.
    if (length == 0)
        return Payload(nullptr, &Payload::arrayDelete, 0);
    return Payload(new unsigned char[length], &Payload::arrayDelete, length);
}

void Payload::arrayDelete(void* data)
{
    delete[] static_cast<unsigned char*>(data);
}
void Payload::freeRelease(void* data)
{
    std::free(data);
}

void* Payload::detach() noexcept
{
    release_ = nullptr;
    length_ = 0;
    // The caller must free the block with the matching function, and must read releaseFunction()
    // before calling this, since it is cleared here.
    return std::exchange(data_, nullptr);
}

void Payload::reset() noexcept
{
    // Fields are cleared before release is called, so the payload is already empty while the
    // release function runs, for example while BlockPool's Release hands the block back to its
    // pool.
    void* data = std::exchange(data_, nullptr);
    auto release = std::move(release_);
    release_ = nullptr;
    length_ = 0;
    if (data && release)
        release(data);
}

Frame::Frame(FrameType type, unsigned int messageId, Payload payload, unsigned long frameIndex)
    : type_(type), messageId_(messageId), payload_(std::move(payload)), frameIndex_(frameIndex)
{}

Frame::~Frame() = default;

TaggedFrame::TaggedFrame(FrameType type, unsigned int messageId, std::string tag, Payload payload,
                         unsigned long frameIndex)
    : Frame(type, messageId, std::move(payload), frameIndex), tag_(std::move(tag))
{}

DataFrame::DataFrame(FrameType type, unsigned int messageId, Payload payload, bool flag, unsigned long frameIndex)
    : Frame(type, messageId, std::move(payload), frameIndex), flag_(flag)
{}

MessageStream::MessageStream(unsigned int messageId) : messageId_(messageId) {}

void MessageStream::addFrame(std::unique_ptr<Frame> frame)
{
    if (frame)
        frames_.push_back(std::move(frame));
}

namespace message {

Message::Message(unsigned int messageId, unsigned long topFrameIndex)
    : messageId_(messageId), topFrameIndex_(topFrameIndex)
{}

std::unique_ptr<Frame>& Message::frame(unsigned long index)
{
    // operator[] inserts an empty slot for an unknown index, so looking up a missing frame adds an
    // entry to the map.
    return frames_[index];
}

void Message::putFrame(std::unique_ptr<Frame> frame)
{
    if (!frame)
        return;
    const unsigned long index = frame->frameIndex();
    // A second frame with the same index replaces the first, which is destroyed.
    frames_[index] = std::move(frame);
}

std::size_t Message::frameCount() const noexcept
{
    std::size_t n = 0;
    // Slots emptied by readers and slots created by frame() lookups are not counted.
    for (const auto& slot : frames_)
        if (slot.second)
            ++n;
    return n;
}

}  // namespace message
}  // namespace carrier
}  // namespace veltrane
}  // namespace foundation
