#pragma once

// A one-shot gate between threads: one side opens it, the other waits for it
// with a bound (C++17 has no std::latch).

#include <chrono>
#include <condition_variable>
#include <mutex>

#include "qxtest/wait.h"

namespace qxtest {

class Latch {
public:
    void open()
    {
        {
            std::lock_guard<std::mutex> lock(mutex_);
            open_ = true;
        }
        changed_.notify_all();
    }
    // True once open; false when `limit` passed first.
    bool wait(std::chrono::milliseconds limit = kDefaultWaitLimit) const
    {
        std::unique_lock<std::mutex> lock(mutex_);
        return changed_.wait_for(lock, limit, [this] { return open_; });
    }
    bool isOpen() const
    {
        std::lock_guard<std::mutex> lock(mutex_);
        return open_;
    }

private:
    mutable std::mutex mutex_;
    mutable std::condition_variable changed_;
    bool open_ = false;
};

}  // namespace qxtest
