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
        std::lock_guard<std::mutex> lock(_mutex);
        if (_closed)
            return false;
        _users.push_back(std::this_thread::get_id());
        return true;
    }

    void leave()
    {
        {
            std::lock_guard<std::mutex> lock(_mutex);
            const auto it = std::find(_users.begin(), _users.end(), std::this_thread::get_id());
            if (it != _users.end())
                _users.erase(it);
        }
        _left.notify_all();
    }

    void closeAndWait()
    {
        const auto self = std::this_thread::get_id();
        std::unique_lock<std::mutex> lock(_mutex);
        _closed = true;
        _left.wait(lock, [&] {
            return std::all_of(_users.begin(), _users.end(), [&](std::thread::id user) { return user == self; });
        });
    }

    bool isClosed() const
    {
        std::lock_guard<std::mutex> lock(_mutex);
        return _closed;
    }

    // One call through the gate; false when the gate was closed already.
    class Pass {
    public:
        explicit Pass(UseGate& gate) : _gate(gate), _entered(gate.enter()) {}
        ~Pass()
        {
            if (_entered)
                _gate.leave();
        }
        Pass(const Pass&) = delete;
        Pass& operator=(const Pass&) = delete;
        explicit operator bool() const { return _entered; }

    private:
        UseGate& _gate;
        bool _entered;
    };

private:
    mutable std::mutex _mutex;
    std::condition_variable _left;
    bool _closed = false;
    std::vector<std::thread::id> _users;
};
