#pragma once

// Helpers of the back end's own tests beside the shared ones of
// qxtest/scripted_child_fixture.h: the wall clock, a stepped clock for the
// update spacing, whether a process is gone and a recording activation
// handler.

#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <memory>
#include <mutex>
#include <sstream>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "BrowserAppProcess.h"
#include "IWindowActivationHandler.h"
#include "qxtest/scripted_child_fixture.h"

namespace qxtest {

inline bool isFolder(const std::string& path)
{
    struct stat info {};
    return ::stat(path.c_str(), &info) == 0 && S_ISDIR(info.st_mode);
}

inline long long wallUs()
{
    return std::chrono::duration_cast<std::chrono::microseconds>(std::chrono::system_clock::now().time_since_epoch())
        .count();
}

// While it lives, the back end's update spacing runs on the test's time: the
// clock moves only when a host thread sleeps for its turn (by as much as it
// asked) or when the test advances it, and each sleep is recorded.
class SteppedUpdateClock {
public:
    SteppedUpdateClock()
    {
        // Shared with the functions, which a host thread may still hold.
        std::shared_ptr<State> state = state_;
        BrowserAppProcess::setUpdateClock({[state] { return state->nowUs.load(); },
                                           [state](long ms) {
                                               {
                                                   std::lock_guard<std::mutex> lock(state->mutex);
                                                   state->sleeps.push_back(ms);
                                               }
                                               state->nowUs += static_cast<long long>(ms) * 1000;
                                           }});
    }
    ~SteppedUpdateClock() { BrowserAppProcess::setUpdateClock({}); }
    SteppedUpdateClock(const SteppedUpdateClock&) = delete;
    SteppedUpdateClock& operator=(const SteppedUpdateClock&) = delete;

    void advance(std::chrono::milliseconds by) { state_->nowUs += by.count() * 1000; }
    // The sleeps (milliseconds) since the last call.
    std::vector<long> takeSleeps()
    {
        std::lock_guard<std::mutex> lock(state_->mutex);
        return std::exchange(state_->sleeps, {});
    }

private:
    struct State {
        std::atomic<long long> nowUs{1000000000000LL};
        std::mutex mutex;
        std::vector<long> sleeps;
    };
    std::shared_ptr<State> state_ = std::make_shared<State>();
};

// Whether no process `pid` is left, not even one waiting to be reaped.
inline bool processGone(int pid)
{
    return ::kill(pid, 0) == -1 && errno == ESRCH;
}

class RecordingActivation : public webwindow_util::IWindowActivationHandler {
public:
    explicit RecordingActivation(RecordingHandler& sink) : sink_(sink) {}
    void requestActivateAllWindows(bool active) override { record("requestActivateAllWindows", active); }
    void requestActivateWindow(bool active) override { record("requestActivateWindow", active); }
    void requestWindowAsModal(bool modal) override { record("requestWindowAsModal", modal); }

private:
    void record(const char* name, bool value)
    {
        // Reuses the handler's log so that one list shows the order of both.
        sink_.onWindowPropertyChanged(name, value ? "1" : "0");
    }
    RecordingHandler& sink_;
};

}  // namespace qxtest
