#include "EventBinding.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <exception>
#include <string>

#include "IWebWindow.h"
#include "FunctionsLog.h"
#include "HostHandler.h"

namespace {

// A detach waits at most this long for a delivery that is blocked.
constexpr std::chrono::seconds kDetachLimit{10};

std::atomic<bool> g_deliveriesStopped{false};

}  // namespace

void EventBinding::stopAllDeliveries()
{
    g_deliveriesStopped = true;
}

bool EventBinding::deliver(const char* what, Call call, std::size_t bytes)
{
    return deliverOrHold(Held{what, std::move(call)}, bytes);
}

bool EventBinding::deliverAnswer(Answer kind, Call call, std::size_t bytes)
{
    const char* what = kind == Answer::pdf ? "onPdfPrintFinished" : "onJavaScriptReturn";
    return deliverOrHold(Held{what, std::move(call), kind}, bytes);
}

void EventBinding::asked(Answer kind)
{
    qx::MutexLock lock(mutex_);
    if (kind != Answer::none)
        ++count(kind).asked;
}

bool EventBinding::deliverOrHold(Held event, std::size_t bytes)
{
    if (g_deliveriesStopped)
        return false;
    qx::MutexLock lock(mutex_);
    if (window_ == nullptr && !holding_)
        return false;
    if (window_ == nullptr || replaying_) {
        held_.hold(windowId_, std::move(event), bytes);
        return true;
    }
    run(lock, event);
    return true;
}

void EventBinding::run(qx::MutexLock& lock, const Held& event)
{
    webwindow_util::IEventHandler& handler = window_->getEventHandler();
    const auto self = std::this_thread::get_id();
    delivering_.push_back(self);
    // Counted before the call: the handler may destroy its window, whose
    // detach then answers only the scripts after this one.
    if (event.answer != Answer::none)
        ++count(event.answer).answered;
    // The caller's lock is let go for the handler only (through native(): the
    // analysis cannot follow a lock passed in); nothing guarded is touched
    // meanwhile.
    lock.native().unlock();
    host_handler::call(functions_log::functionsLog(), foundation::log::severity::message, event.what, windowId_,
                       [&] { event.call(handler); });
    lock.native().lock();
    delivering_.erase(std::find(delivering_.begin(), delivering_.end(), self));
    idle_.notify_all();
}

bool EventBinding::bind(IWebWindow* window)
{
    qx::MutexLock lock(mutex_);
    window_ = window;
    scripts_ = Count();
    pdfs_ = Count();
    holding_ = false;
    // A replay already asked for goes on with the events held since.
    const bool asked = replaying_;
    replaying_ = window != nullptr && !held_.empty();
    return replaying_ && !asked;
}

void EventBinding::replayHeld()
{
    qx::MutexLock lock(mutex_);
    while (replaying_) {
        if (g_deliveriesStopped || window_ == nullptr || held_.empty()) {
            held_.clear();
            replaying_ = false;
            break;
        }
        Held next = held_.takeFirst();
        run(lock, next);
    }
}

void EventBinding::dropHeld()
{
    qx::MutexLock lock(mutex_);
    held_.clear();
    holding_ = false;
    replaying_ = false;
}

std::size_t EventBinding::heldCount() const
{
    qx::MutexLock lock(mutex_);
    return held_.size();
}

void EventBinding::detach(const IWebWindow* window, const std::string& reason)
{
    const auto self = std::this_thread::get_id();
    std::size_t scripts = 0;
    std::size_t pdfs = 0;
    {
        qx::MutexLock lock(mutex_);
        if (window_ != window)
            return;
        window_ = nullptr;
        held_.clear();
        replaying_ = false;
        const bool idle = idle_.wait_for(mutex_, kDetachLimit, [&]() QX_REQUIRES(mutex_) {
            return std::all_of(delivering_.begin(), delivering_.end(), [&](std::thread::id id) { return id == self; });
        });
        if (!idle)
            functions_log::message("A window went away while its event handler was still running on another thread");
        scripts = scripts_.unanswered();
        pdfs = pdfs_.unanswered();
        scripts_ = Count();
        pdfs_ = Count();
    }
    // No answer can reach the window once it has gone: its scripts and PDFs
    // get theirs now.
    for (std::size_t i = 0; i < scripts && !g_deliveriesStopped; ++i)
        host_handler::call(functions_log::functionsLog(), foundation::log::severity::message, "onJavaScriptReturn",
                           windowId_, [&] { window->getEventHandler().onJavaScriptReturn(true, reason); });
    for (std::size_t i = 0; i < pdfs && !g_deliveriesStopped; ++i)
        host_handler::call(functions_log::functionsLog(), foundation::log::severity::message, "onPdfPrintFinished",
                           windowId_, [&] { window->getEventHandler().onPdfPrintFinished(false); });
}

bool EventBinding::bound() const
{
    qx::MutexLock lock(mutex_);
    return window_ != nullptr;
}
