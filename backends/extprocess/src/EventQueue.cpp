/*
 * Implements a bounded queue of frames per window that serves windows in turn. push() adds a frame
 * to its window's deque and adds the window to turns_ only if it had no frames queued. next()
 * takes the oldest frame of the front window and moves that window to the back if it has more. One
 * condition variable wakes both sides, and each wait is capped, so a missed notification only
 * delays.
 */
#include "EventQueue.h"

#include <utility>

namespace {

// A waiting side looks again this often, so that no wait depends on a
// notification alone.
constexpr std::chrono::milliseconds kRecheck{100};

}  // namespace

bool EventQueue::push(int windowId, std::string payload)
{
    {
        qx::MutexLock lock(mutex_);
        // One frame larger than the bound still goes into an empty queue.
        while (!closed_ && bytes_ > 0 && bytes_ + payload.size() > kMaxBytes)
            changed_.wait_for(mutex_, kRecheck);
        if (closed_)
            return false;
        auto frames = frames_.find(windowId);
        // A window joins turns_ only when it has no deque yet, so each window appears in turns_ at
        // most once.
        if (frames == frames_.end()) {
            frames = frames_.emplace(windowId, std::deque<std::string>()).first;
            turns_.push_back(windowId);
        }
        bytes_ += payload.size();
        frames->second.push_back(std::move(payload));
    }
    changed_.notify_all();
    return true;
}

void EventQueue::end()
{
    {
        qx::MutexLock lock(mutex_);
        ended_ = true;
    }
    changed_.notify_all();
}

void EventQueue::close()
{
    {
        qx::MutexLock lock(mutex_);
        closed_ = true;
        frames_.clear();
        turns_.clear();
        bytes_ = 0;
    }
    changed_.notify_all();
}

void EventQueue::wake()
{
    {
        qx::MutexLock lock(mutex_);
        woken_ = true;
    }
    changed_.notify_all();
}

EventQueue::Next EventQueue::next(std::string& payload, std::chrono::milliseconds step)
{
    {
        qx::MutexLock lock(mutex_);
        if (turns_.empty() && !ended_ && !closed_ && !woken_)
            changed_.wait_for(mutex_, step);
        // Cleared on every call, so one wake() shortens at most one next().
        woken_ = false;
        if (closed_)
            return Next::done;
        if (turns_.empty())
            return ended_ ? Next::done : Next::idle;
        const int windowId = turns_.front();
        turns_.pop_front();
        auto frames = frames_.find(windowId);
        payload = std::move(frames->second.front());
        frames->second.pop_front();
        bytes_ -= payload.size();
        // Dropping an empty deque keeps turns_ and frames_ matched for push(). If A holds two
        // frames and B one, the turns go A, B, A.
        if (frames->second.empty())
            frames_.erase(frames);
        else
            turns_.push_back(windowId);
    }
    // Room for the reading side.
    changed_.notify_all();
    return Next::frame;
}
