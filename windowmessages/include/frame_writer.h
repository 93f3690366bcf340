#pragma once

// One writer per pipe end, so that a peer that does not read never blocks the
// callers. While nothing is queued a caller writes its frame itself, as far as
// the pipe takes it without waiting; the rest, and every frame that comes
// while something is queued, waits on a bounded queue that a thread of the
// writer's own moves to the pipe. No SIGPIPE reaches the process: a peer
// that has gone shows as a broken writer instead, and callers' threads keep
// the signal mask they had.

#include <chrono>
#include <cstddef>
#include <deque>
#include <functional>
#include <memory>
#include <string>
#include <thread>

#include "cefclient_utils.h"
#include "foundation/core/thread_annotations.h"

namespace cefclient_utils {

class QXCEFCOMMON_EXPORT FrameWriter {
public:
    struct Limits {
        // Bytes (frame headers included) the queue may hold; a frame larger than
        // this is still taken when the queue is empty.
        std::size_t maxQueuedBytes = std::size_t(32) << 20;
        // 0: a full queue drops the new frame and the writer waits on the peer
        // for ever. Otherwise a sender waits this long for room, and a peer that
        // takes no byte of a pending frame for this long is unresponsive: the
        // queue is dropped, no more frames are taken and the stall handler runs.
        long stallTimeoutMs = 0;
        // The pipe is grown to this many bytes when it is smaller (0: left as
        // it is), so that a large frame crosses in a few writes rather than
        // one per 64 KiB. Where the system refuses, the pipe stays as it is.
        int pipeBytes = 1 << 20;
    };
    enum class Outcome { queued, closed, full, stalled };

    // Writes to `fd`, which stays open and owned by the caller; `onStall` runs
    // once, on the thread that noticed the stall.
    FrameWriter(int fd, Limits limits, std::function<void()> onStall = {});
    ~FrameWriter();
    FrameWriter(const FrameWriter&) = delete;
    FrameWriter& operator=(const FrameWriter&) = delete;

    using Clock = std::chrono::steady_clock;

    // Writes or queues one frame (both are `queued`); it is written after
    // every frame sent before it and not before `notBefore`.
    Outcome send(const std::string& payload, Clock::time_point notBefore = Clock::time_point()) QX_EXCLUDES(mutex_);
    // The same; a payload that has to wait is kept itself instead of a copy.
    Outcome send(std::string&& payload, Clock::time_point notBefore = Clock::time_point()) QX_EXCLUDES(mutex_);
    // Waits until every queued frame was written or the writer stopped; false
    // when frames are still queued after `timeoutMs`.
    bool drain(long timeoutMs) QX_EXCLUDES(mutex_);
    // Stops the writer thread (within a fraction of a second) and drops what is
    // still queued; afterwards the caller may close the descriptor.
    void close() QX_EXCLUDES(mutex_, joinMutex_);

    bool stalled() const QX_EXCLUDES(mutex_);
    // The peer's end is gone (a write failed).
    bool broken() const QX_EXCLUDES(mutex_);
    std::size_t queuedBytes() const QX_EXCLUDES(mutex_);

private:
    struct Frame {
        char header[kFrameHeaderSize];
        // Shared with the writer thread while it writes, so that dropping the
        // queue meanwhile frees nothing under it.
        std::shared_ptr<const std::string> payload;
        Clock::time_point notBefore;
        std::size_t size() const { return kFrameHeaderSize + payload->size(); }
    };
    Outcome sendFrame(const std::string& payload, std::string* owned, Clock::time_point notBefore) QX_EXCLUDES(mutex_);
    void run() QX_EXCLUDES(mutex_);
    void dropQueueLocked() QX_REQUIRES(mutex_);
    void stallLocked() QX_REQUIRES(mutex_);
    void brokenLocked() QX_REQUIRES(mutex_);
    // Takes `written` bytes off the front of the queue; true when a frame left.
    bool advanceLocked(std::size_t written) QX_REQUIRES(mutex_);

    // Set at construction, then read only.
    const int fd_;
    const Limits limits_;
    const std::function<void()> onStall_;

    mutable qx::Mutex mutex_;
    qx::CondVar work_;
    qx::CondVar room_;
    std::deque<Frame> queue_ QX_GUARDED_BY(mutex_);
    std::size_t frontOffset_ QX_GUARDED_BY(mutex_) = 0;
    std::size_t queued_ QX_GUARDED_BY(mutex_) = 0;
    Clock::time_point lastProgress_ QX_GUARDED_BY(mutex_);
    bool closed_ QX_GUARDED_BY(mutex_) = false;
    bool broken_ QX_GUARDED_BY(mutex_) = false;
    bool stalled_ QX_GUARDED_BY(mutex_) = false;
    bool stallReported_ QX_GUARDED_BY(mutex_) = false;
    // close() may come from two threads at once; one of them joins.
    qx::Mutex joinMutex_;
    std::thread thread_ QX_GUARDED_BY(joinMutex_);
};

}  // namespace cefclient_utils
