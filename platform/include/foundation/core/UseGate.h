#pragma once

#include <algorithm>
#include <condition_variable>
#include <mutex>
#include <thread>
#include <vector>

// Guards an object that other threads call into without holding a lock: each
// call passes the gate, and the object's owner closes the gate before it frees
// the object, which waits until the calls of other threads have returned. A
// call on the owner's own thread (the object destroyed from inside its own
// callback) is not waited for; the caller sees the gate closed afterwards.
class UseGate {
public:
    // False once the gate is closed.
    bool enter()
    {
        std::lock_guard<std::mutex> lock(mutex_);
        if (closed_)
            return false;
        users_.push_back(std::this_thread::get_id());
        return true;
    }

    void leave()
    {
        {
            std::lock_guard<std::mutex> lock(mutex_);
            const auto it = std::find(users_.begin(), users_.end(), std::this_thread::get_id());
            if (it != users_.end())
                users_.erase(it);
        }
        left_.notify_all();
    }

    void closeAndWait()
    {
        const auto self = std::this_thread::get_id();
        std::unique_lock<std::mutex> lock(mutex_);
        closed_ = true;
        left_.wait(lock, [&] {
            return std::all_of(users_.begin(), users_.end(), [&](std::thread::id user) { return user == self; });
        });
    }

    bool isClosed() const
    {
        std::lock_guard<std::mutex> lock(mutex_);
        return closed_;
    }

    // One call through the gate; false when the gate was closed already.
    class Pass {
    public:
        explicit Pass(UseGate& gate) : gate_(gate), entered_(gate.enter()) {}
        ~Pass()
        {
            if (entered_)
                gate_.leave();
        }
        Pass(const Pass&) = delete;
        Pass& operator=(const Pass&) = delete;
        explicit operator bool() const { return entered_; }

    private:
        UseGate& gate_;
        bool entered_;
    };

private:
    mutable std::mutex mutex_;
    std::condition_variable left_;
    bool closed_ = false;
    std::vector<std::thread::id> users_;
};
