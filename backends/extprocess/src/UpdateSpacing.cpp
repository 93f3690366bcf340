// The spacing of window updates: a host thread that changes a window waits
// its turn after the last update; the back end's own threads hold the frames
// back instead.

#include <algorithm>
#include <chrono>
#include <functional>
#include <utility>

#include <Poco/Thread.h>
#include <Poco/Timestamp.h>

#include "BrowserAppProcess.h"

namespace {

qx::Mutex g_updateClockMutex;
BrowserAppProcess::UpdateClock g_updateClock QX_GUARDED_BY(g_updateClockMutex);

std::int64_t updateClockUs()
{
    {
        qx::MutexLock lock(g_updateClockMutex);
        if (g_updateClock.nowUs)
            return g_updateClock.nowUs();
    }
    return Poco::Timestamp().epochMicroseconds();
}

}  // namespace

void BrowserAppProcess::setLastUpdateTime()
{
    qx::MutexLock lock(updateMutex_);
    lastUpdateUs_ = updateClockUs();
}

void BrowserAppProcess::setUpdateClock(UpdateClock clock)
{
    qx::MutexLock lock(g_updateClockMutex);
    g_updateClock = std::move(clock);
}

void BrowserAppProcess::sleepUntilTurn(long ms)
{
    std::function<void(long)> sleep;
    {
        qx::MutexLock lock(g_updateClockMutex);
        sleep = g_updateClock.sleep;
    }
    if (sleep)
        sleep(ms);
    else if (ms > 0)
        Poco::Thread::sleep(ms);
}

std::int64_t BrowserAppProcess::timeSinceLastUpdate()
{
    qx::MutexLock lock(updateMutex_);
    return updateClockUs() - lastUpdateUs_;
}

void BrowserAppProcess::holdUpdates(long delayMs, bool stamp)
{
    qx::MutexLock lock(updateMutex_);
    holdUntil_ = std::max(holdUntil_, std::chrono::steady_clock::now() + std::chrono::milliseconds(delayMs));
    if (stamp)
        lastUpdateUs_ = updateClockUs() + static_cast<std::int64_t>(delayMs) * 1000;
}
