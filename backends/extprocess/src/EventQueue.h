#pragma once

#include <chrono>
#include <cstddef>
#include <deque>
#include <map>
#include <string>

#include "foundation/core/thread_annotations.h"

// The browser process's frames between the thread that reads them and the
// reader task that hands them to the host's handlers, by window. Each
// window's frames keep their order; the windows take turns, one frame each,
// so that a window whose page floods or whose handler is slow holds back
// another window's events and answers by at most one of its own a turn.
// Bounded by the bytes it holds: a full queue makes the thread that reads
// wait, as an unread pipe would.
class EventQueue {
public:
    static constexpr std::size_t kMaxBytes = std::size_t{64} << 20;

    enum class Next { frame, idle, done };

    // Reading side. Waits while the queue is full; false once closed (the
    // frame is not taken).
    bool push(int windowId, std::string payload) QX_EXCLUDES(mutex_);
    // The output ended: what is queued is still taken, then next() ends.
    void end() QX_EXCLUDES(mutex_);
    // No more frames either way; a waiting push() gives up.
    void close() QX_EXCLUDES(mutex_);

    // Taking side: the next window's next frame; idle when none came within
    // `step` or after wake(); done once ended and empty, or closed.
    Next next(std::string& payload, std::chrono::milliseconds step) QX_EXCLUDES(mutex_);
    // Makes a next() that waits return idle.
    void wake() QX_EXCLUDES(mutex_);

private:
    qx::Mutex mutex_;
    qx::CondVar changed_;
    std::map<int, std::deque<std::string>> frames_ QX_GUARDED_BY(mutex_);
    std::deque<int> turns_ QX_GUARDED_BY(mutex_);  // the windows with frames, in turn
    std::size_t bytes_ QX_GUARDED_BY(mutex_) = 0;
    bool ended_ QX_GUARDED_BY(mutex_) = false;
    bool closed_ QX_GUARDED_BY(mutex_) = false;
    bool woken_ QX_GUARDED_BY(mutex_) = false;
};
