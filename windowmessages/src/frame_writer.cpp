#include "frame_writer.h"

#include <limits.h>
#include <poll.h>
#include <pthread.h>
#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

namespace cefclient_utils {
namespace {

// How often a writer waiting on its peer looks at the clock and at close().
constexpr int kWakeMs = 50;

std::string framed(const std::string& payload)
{
    std::string frame(kFrameHeaderSize, '\0');
    writeFrameHeader(payload.size(), &frame[0]);
    frame += payload;
    return frame;
}

}  // namespace

FrameWriter::FrameWriter(int fd, Limits limits, std::function<void()> onStall)
    : fd_(fd), limits_(limits), onStall_(std::move(onStall)), lastProgress_(Clock::now())
{
    thread_ = std::thread([this] { run(); });
}

FrameWriter::~FrameWriter()
{
    close();
}

FrameWriter::Outcome FrameWriter::send(const std::string& payload, Clock::time_point notBefore)
{
    std::string frame = framed(payload);
    std::function<void()> report;
    Outcome outcome = Outcome::queued;
    {
        std::unique_lock<std::mutex> lock(mutex_);
        auto fits = [&] {
            return closed_ || broken_ || stalled_ || queued_ == 0 || queued_ + frame.size() <= limits_.maxQueuedBytes;
        };
        if (!fits() && limits_.stallTimeoutMs > 0)
            room_.wait_for(lock, std::chrono::milliseconds(limits_.stallTimeoutMs), fits);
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
            if (queue_.empty())
                lastProgress_ = Clock::now();
            queued_ += frame.size();
            queue_.push_back(Frame{std::make_shared<const std::string>(std::move(frame)), notBefore});
            work_.notify_one();
        }
    }
    if (report)
        report();
    return outcome;
}

bool FrameWriter::drain(long timeoutMs)
{
    std::unique_lock<std::mutex> lock(mutex_);
    return room_.wait_for(lock, std::chrono::milliseconds(timeoutMs < 0 ? 0 : timeoutMs), [this] {
        return queue_.empty() || closed_ || broken_ || stalled_;
    }) && queue_.empty();
}

void FrameWriter::close()
{
    {
        std::lock_guard<std::mutex> lock(mutex_);
        closed_ = true;
        queue_.clear();
        queued_ = 0;
        frontOffset_ = 0;
    }
    work_.notify_all();
    room_.notify_all();
    if (thread_.joinable() && thread_.get_id() != std::this_thread::get_id())
        thread_.join();
}

bool FrameWriter::stalled() const
{
    std::lock_guard<std::mutex> lock(mutex_);
    return stalled_;
}

bool FrameWriter::broken() const
{
    std::lock_guard<std::mutex> lock(mutex_);
    return broken_;
}

std::size_t FrameWriter::queuedBytes() const
{
    std::lock_guard<std::mutex> lock(mutex_);
    return queued_;
}

void FrameWriter::stallLocked()
{
    stalled_ = true;
    queue_.clear();
    queued_ = 0;
    frontOffset_ = 0;
    room_.notify_all();
}

void FrameWriter::run()
{
    // A peer that has gone must not kill the process: this thread takes
    // SIGPIPE blocked and sees EPIPE instead.
    sigset_t pipeSet;
    sigemptyset(&pipeSet);
    sigaddset(&pipeSet, SIGPIPE);
    pthread_sigmask(SIG_BLOCK, &pipeSet, nullptr);

    std::unique_lock<std::mutex> lock(mutex_);
    for (;;) {
        work_.wait(lock, [this] { return closed_ || broken_ || stalled_ || !queue_.empty(); });
        if (closed_ || broken_ || stalled_)
            return;
        if (frontOffset_ == 0 && queue_.front().notBefore > Clock::now()) {
            // Held back on purpose: the time spent waiting is no stall.
            const Clock::time_point until = queue_.front().notBefore;
            work_.wait_until(lock, until, [this] { return closed_; });
            lastProgress_ = Clock::now();
            continue;
        }
        const std::shared_ptr<const std::string> frame = queue_.front().bytes;
        const std::size_t offset = frontOffset_;
        lock.unlock();

        // At most PIPE_BUF bytes once poll reports room: such a write never
        // blocks, whether or not the descriptor is non-blocking.
        pollfd entry{fd_, POLLOUT, 0};
        ssize_t written = 0;
        int error = 0;
        const int ready = ::poll(&entry, 1, kWakeMs);
        if (ready < 0 && errno != EINTR) {
            error = errno;
        } else if (ready > 0) {
            if ((entry.revents & (POLLERR | POLLHUP | POLLNVAL)) != 0) {
                error = EPIPE;
            } else {
                const std::size_t step = std::min<std::size_t>(frame->size() - offset, PIPE_BUF);
                written = ::write(fd_, frame->data() + offset, step);
                if (written < 0 && errno != EINTR && errno != EAGAIN)
                    error = errno;
            }
        }

        lock.lock();
        if (closed_ || stalled_)
            return;  // the queue was dropped meanwhile
        if (error != 0) {
            broken_ = true;
            queue_.clear();
            queued_ = 0;
            frontOffset_ = 0;
            room_.notify_all();
            return;
        }
        const Clock::time_point now = Clock::now();
        if (written > 0) {
            lastProgress_ = now;
            frontOffset_ += static_cast<std::size_t>(written);
            if (frontOffset_ == frame->size()) {
                queued_ -= frame->size();
                queue_.pop_front();
                frontOffset_ = 0;
                room_.notify_all();
            }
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
