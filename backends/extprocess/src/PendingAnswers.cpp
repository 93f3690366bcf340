#include "PendingAnswers.h"

#include <utility>

bool PendingAnswers::sent(int windowId, Kind kind)
{
    qx::MutexLock lock(mutex_);
    if (closed_ || ended_.load() || closedWindows_.count(windowId) != 0)
        return false;
    ++slot(waiting_[windowId], kind);
    return true;
}

bool PendingAnswers::answered(int windowId, Kind kind)
{
    qx::MutexLock lock(mutex_);
    const auto it = waiting_.find(windowId);
    if (it == waiting_.end() || slot(it->second, kind) == 0)
        return false;
    --slot(it->second, kind);
    if (it->second.screenshots == 0 && it->second.pdfs == 0)
        waiting_.erase(it);
    return true;
}

PendingAnswers::Counts PendingAnswers::closeWindow(int windowId)
{
    qx::MutexLock lock(mutex_);
    closedWindows_.insert(windowId);
    Counts counts;
    const auto it = waiting_.find(windowId);
    if (it != waiting_.end()) {
        counts = it->second;
        waiting_.erase(it);
    }
    return counts;
}

void PendingAnswers::windowOpened(int windowId)
{
    qx::MutexLock lock(mutex_);
    closedWindows_.erase(windowId);
}

void PendingAnswers::drop(int windowId)
{
    qx::MutexLock lock(mutex_);
    waiting_.erase(windowId);
}

std::map<int, PendingAnswers::Counts> PendingAnswers::closeAndTakeAll()
{
    std::map<int, Counts> taken;
    qx::MutexLock lock(mutex_);
    closed_ = true;
    taken.swap(waiting_);
    return taken;
}
