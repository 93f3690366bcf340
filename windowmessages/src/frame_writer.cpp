#include "frame_writer.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/uio.h>

#include <cerrno>
#include <vector>

#include "pipe_write.h"

namespace cefclient_utils {
namespace {

// How often a writer waiting on its peer looks at the clock and at close().
constexpr int kWakeMs = 50;

using detail::blockSigpipeOnThisThread;
using detail::discardRaisedSigpipe;
using detail::SigpipeBlockedScope;
using detail::writeWithoutWaiting;

}  // namespace

FrameWriter::FrameWriter(int fd, Limits limits, std::function<void()> onStall)
    : fd_(fd), limits_(limits), onStall_(std::move(onStall)), lastProgress_(Clock::now())
{
    if (limits_.pipeBytes > 0) {
        const int current = ::fcntl(fd_, F_GETPIPE_SZ);
        if (current > 0 && current < limits_.pipeBytes)
            ::fcntl(fd_, F_SETPIPE_SZ, limits_.pipeBytes);  // above the user's limit it fails: fine
    }
    thread_ = std::thread([this] { run(); });
}

FrameWriter::~FrameWriter()
{
    close();
}

FrameWriter::Outcome FrameWriter::send(const std::string& payload, Clock::time_point notBefore)
{
    return sendFrame(payload, nullptr, notBefore);
}

FrameWriter::Outcome FrameWriter::send(std::string&& payload, Clock::time_point notBefore)
{
    return sendFrame(payload, &payload, notBefore);
}

FrameWriter::Outcome FrameWriter::sendFrame(const std::string& payload, std::string* owned, Clock::time_point notBefore)
{
    Frame frame;
    writeFrameHeader(payload.size(), frame.header);
    const std::size_t size = kFrameHeaderSize + payload.size();
    std::function<void()> report;
    Outcome outcome = Outcome::queued;
    {
        qx::MutexLock lock(mutex_);
        auto fits = [&]() QX_REQUIRES(mutex_) {
            return closed_ || broken_ || stalled_ || queued_ == 0 || queued_ + size <= limits_.maxQueuedBytes;
        };
        if (!fits() && limits_.stallTimeoutMs > 0)
            room_.wait_for(mutex_, std::chrono::milliseconds(limits_.stallTimeoutMs), fits);
        if (closed_ || broken_)
            return Outcome::closed;
        if (stalled_)
            return Outcome::stalled;
        if (!fits()) {
            if (limits_.stallTimeoutMs == 0)
                return Outcome::full;
            // The queue stayed full for the whole stall time: the peer is not reading.
            stallLocked();
            outcome = Outcome::stalled;
            if (!stallReported_) {
                stallReported_ = true;
                report = onStall_;
            }
        } else {
            std::size_t written = 0;
            if (queue_.empty() && (notBefore == Clock::time_point() || notBefore <= Clock::now())) {
                // Nothing waits ahead of this frame: write it here and spare
                // the hop to the writer thread. The lock keeps other callers
                // behind it; the write never waits on the peer.
                const SigpipeBlockedScope noSigpipe;
                const iovec buffers[2] = {{frame.header, kFrameHeaderSize},
                                          {const_cast<char*>(payload.data()), payload.size()}};
                const ssize_t n = writeWithoutWaiting(fd_, buffers, 2);
                if (n < 0) {
                    discardRaisedSigpipe();
                    brokenLocked();
                    return Outcome::closed;
                }
                written = static_cast<std::size_t>(n);
                if (written == size)
                    return Outcome::queued;
            }
            // The rest goes to the writer thread.
            frame.payload = owned != nullptr ? std::make_shared<const std::string>(std::move(*owned))
                                             : std::make_shared<const std::string>(payload);
            frame.notBefore = notBefore;
            if (queue_.empty()) {
                lastProgress_ = Clock::now();
                frontOffset_ = written;
            }
            queued_ += size;
            queue_.push_back(std::move(frame));
            work_.notify_one();
        }
    }
    if (report)
        report();
    return outcome;
}

bool FrameWriter::drain(long timeoutMs)
{
    qx::MutexLock lock(mutex_);
    return room_.wait_for(mutex_, std::chrono::milliseconds(timeoutMs < 0 ? 0 : timeoutMs),
                          [this]() QX_REQUIRES(mutex_) { return queue_.empty() || closed_ || broken_ || stalled_; }) &&
           queue_.empty();
}

void FrameWriter::close()
{
    {
        qx::MutexLock lock(mutex_);
        closed_ = true;
        dropQueueLocked();
    }
    qx::MutexLock join(joinMutex_);
    if (thread_.joinable() && thread_.get_id() != std::this_thread::get_id())
        thread_.join();
}

bool FrameWriter::stalled() const
{
    qx::MutexLock lock(mutex_);
    return stalled_;
}

bool FrameWriter::broken() const
{
    qx::MutexLock lock(mutex_);
    return broken_;
}

std::size_t FrameWriter::queuedBytes() const
{
    qx::MutexLock lock(mutex_);
    return queued_;
}

void FrameWriter::dropQueueLocked()
{
    queue_.clear();
    queued_ = 0;
    frontOffset_ = 0;
    room_.notify_all();
    work_.notify_all();
}

void FrameWriter::stallLocked()
{
    stalled_ = true;
    dropQueueLocked();
}

void FrameWriter::brokenLocked()
{
    broken_ = true;
    dropQueueLocked();
}

bool FrameWriter::advanceLocked(std::size_t written)
{
    bool popped = false;
    while (written > 0 && !queue_.empty()) {
        const std::size_t left = queue_.front().size() - frontOffset_;
        if (written < left) {
            frontOffset_ += written;
            break;
        }
        written -= left;
        queued_ -= queue_.front().size();
        queue_.pop_front();
        frontOffset_ = 0;
        popped = true;
    }
    return popped;
}

void FrameWriter::run()
{
    // A peer that has gone must not kill the process: this thread keeps
    // SIGPIPE blocked for its whole life and sees EPIPE instead.
    blockSigpipeOnThisThread();

    // Frames that are due go out together, one system call for as many as
    // the pipe takes. The headers are copied: the queue may drop its frames
    // while this thread writes.
    constexpr std::size_t kBatch = 64;
    std::vector<Frame> batch;
    std::vector<iovec> buffers;
    batch.reserve(kBatch);
    buffers.reserve(2 * kBatch);

    bool pipeFull = false;
    qx::MutexLock lock(mutex_);
    for (;;) {
        work_.wait(mutex_, [this]() QX_REQUIRES(mutex_) { return closed_ || broken_ || stalled_ || !queue_.empty(); });
        if (closed_ || broken_ || stalled_)
            return;
        if (frontOffset_ == 0 && queue_.front().notBefore > Clock::now()) {
            // Held back on purpose: the time spent waiting is no stall.
            const Clock::time_point until = queue_.front().notBefore;
            work_.wait_until(mutex_, until, [this]() QX_REQUIRES(mutex_) { return closed_; });
            lastProgress_ = Clock::now();
            continue;
        }
        const Clock::time_point due = Clock::now();
        batch.clear();
        buffers.clear();
        for (const Frame& frame : queue_) {
            if (batch.size() == kBatch || (!batch.empty() && frame.notBefore > due))
                break;
            batch.push_back(frame);
        }
        std::size_t skip = frontOffset_;
        for (Frame& frame : batch) {
            if (skip < kFrameHeaderSize)
                buffers.push_back(iovec{frame.header + skip, kFrameHeaderSize - skip});
            const std::size_t payloadSkip = skip > kFrameHeaderSize ? skip - kFrameHeaderSize : 0;
            if (payloadSkip < frame.payload->size())
                buffers.push_back(
                    iovec{const_cast<char*>(frame.payload->data()) + payloadSkip, frame.payload->size() - payloadSkip});
            skip = 0;
        }
        lock.unlock();

        int error = 0;
        ssize_t written = 0;
        if (pipeFull) {
            // Wait for room, looking at the clock and at close() now and then.
            pollfd entry{fd_, POLLOUT, 0};
            const int ready = ::poll(&entry, 1, kWakeMs);
            if (ready < 0 && errno != EINTR)
                error = errno;
            else if (ready > 0 && (entry.revents & (POLLERR | POLLHUP | POLLNVAL)) != 0)
                error = EPIPE;
            else if (ready > 0)
                pipeFull = false;
        }
        if (!pipeFull && error == 0) {
            std::size_t wanted = 0;
            for (const iovec& buffer : buffers)
                wanted += buffer.iov_len;
            written = writeWithoutWaiting(fd_, buffers.data(), static_cast<int>(buffers.size()));
            if (written < 0) {
                error = errno;
                written = 0;
            }
            // Less than offered: the pipe is full, so the next write waits
            // for room first instead of failing once more.
            pipeFull = static_cast<std::size_t>(written) < wanted;
        }
        batch.clear();

        lock.lock();
        if (closed_ || stalled_)
            return;  // the queue was dropped meanwhile
        if (error != 0) {
            discardRaisedSigpipe();
            brokenLocked();
            return;
        }
        const Clock::time_point now = Clock::now();
        if (written > 0) {
            lastProgress_ = now;
            // Senders and drain() wait for whole frames to leave.
            if (advanceLocked(static_cast<std::size_t>(written)))
                room_.notify_all();
            continue;
        }
        if (limits_.stallTimeoutMs > 0 && now - lastProgress_ > std::chrono::milliseconds(limits_.stallTimeoutMs)) {
            stallLocked();
            const bool report = !stallReported_;
            stallReported_ = true;
            lock.unlock();
            if (report && onStall_)
                onStall_();
            return;
        }
    }
}

}  // namespace cefclient_utils
