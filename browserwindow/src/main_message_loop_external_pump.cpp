/*
 * Drives CEF's message-loop work from the default GLib main context instead of CEF's own loop. A
 * schedule request reaches PostScheduleWork, which writes the delay into a pipe. The work source
 * polls the pipe's read end, and HandleCheck reads the delay and passes it to OnScheduleWork.
 * OnScheduleWork either works at once or records a deadline in delayedWorkTime_. HandlePrepare
 * turns that deadline into the poll timeout, and HandleDispatch runs the work once the deadline is
 * reached.
 */
#include "main_message_loop_external_pump.h"

#include <errno.h>
#include <fcntl.h>
#include <glib.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>

#include "include/cef_app.h"

namespace client {

namespace {
MainMessageLoopExternalPump* externalPumpInstance = nullptr;
}  // namespace

// Rounds up and clamps the result to 0..2147483647 milliseconds; for example, target 10.0015 s at
// now 10.0 s gives ceil(1.5) = 2. A target of 0.0 means no deadline and gives -1, which GLib reads
// as no timeout.
int MillisecondsUntil(double targetSeconds, double nowSeconds)
{
    if (targetSeconds == 0.0)
        return -1;
    const double delta = std::ceil((targetSeconds - nowSeconds) * 1000.0);
    if (delta < 0)
        return 0;
    if (delta > 2147483647.0)
        return 2147483647;
    return static_cast<int>(delta);
}

MainMessageLoopExternalPump::MainMessageLoopExternalPump()
{
    externalPumpInstance = this;
}

MainMessageLoopExternalPump::~MainMessageLoopExternalPump()
{
    if (externalPumpInstance == this)
        externalPumpInstance = nullptr;
}

MainMessageLoopExternalPump* MainMessageLoopExternalPump::Get()
{
    return externalPumpInstance;
}

bool MainMessageLoopExternalPump::PerformMessageLoopWork()
{
    // A nested call made during CefDoMessageLoopWork only records the reentrancy and does no work
    // itself.
    if (isActive_) {
        // CEF called back into the pump while doing its work.
        reentrancyDetected_ = true;
        return false;
    }
    isActive_ = true;
    reentrancyDetected_ = false;
    CefDoMessageLoopWork();
    isActive_ = false;
    // True when CEF re-entered during the work, so DoWork schedules another pass at once.
    return reentrancyDetected_;
}

void MainMessageLoopExternalPump::DoWork()
{
    const bool again = PerformMessageLoopWork();
    if (again) {
        PostScheduleWork(0);
    } else if (!IsTimerRunning()) {
        // When no timer is pending, a placeholder delay keeps the work running now and then.
        PostScheduleWork(kPlaceholderDelay);
    }
}

void MainMessageLoopExternalPump::OnScheduleWork(int64 delayMs)
{
    // A placeholder never replaces a timer that is already set.
    if (delayMs == kPlaceholderDelay && IsTimerRunning())
        return;  // A real request is already pending.
    StopTimer();
    if (delayMs <= 0)
        DoWork();
    else
        StartTimer(std::min<int64>(delayMs, kMaxTimerDelay));
}

void MainMessageLoopExternalPump::OnTimerTimeout()
{
    // The deadline is cleared before working, so that DoWork sees no timer and arms the
    // placeholder again.
    StopTimer();
    DoWork();
}

namespace {

class MainMessageLoopExternalPumpLinux : public MainMessageLoopExternalPump {
public:
    MainMessageLoopExternalPumpLinux();
    ~MainMessageLoopExternalPumpLinux() override;

    int Run() override;
    void Quit() override;
    void PostScheduleWork(int64 delayMs) override;

    // Work source callbacks.
    int HandlePrepare();
    bool HandleCheck();
    void HandleDispatch();

protected:
    void StartTimer(int64 delayMs) override;
    void StopTimer() override;
    bool IsTimerRunning() override;

private:
    int millisecondsUntil(const CefTime& time) const
    {
        CefTime now;
        now.Now();
        return MillisecondsUntil(time.GetDoubleT(), now.GetDoubleT());
    }

    bool shouldQuit_ = false;
    GMainContext* context_ = nullptr;
    GSource* workSource_ = nullptr;
    CefTime delayedWorkTime_;
    int wakeupPipeRead_ = -1;
    int wakeupPipeWrite_ = -1;
    GPollFD* wakeupPollFd_ = nullptr;
};

// GSource must be the first member: a GSource pointer from GLib is cast to WorkSource to reach the
// pump, and g_source_new is given sizeof(WorkSource) to make room for it.
struct WorkSource {
    GSource source;
    MainMessageLoopExternalPumpLinux* pump;
};

gboolean work_source_prepare(GSource* source, gint* timeout)
{
    *timeout = reinterpret_cast<WorkSource*>(source)->pump->HandlePrepare();
    // Returning FALSE means the source is never ready before polling; the timeout set here and the
    // pipe wake the loop.
    return FALSE;
}

gboolean work_source_check(GSource* source)
{
    return reinterpret_cast<WorkSource*>(source)->pump->HandleCheck();
}

gboolean work_source_dispatch(GSource* source, GSourceFunc, gpointer)
{
    reinterpret_cast<WorkSource*>(source)->pump->HandleDispatch();
    // TRUE keeps the source attached after each dispatch.
    return TRUE;
}

GSourceFuncs workSourceFuncs = {
    work_source_prepare, work_source_check, work_source_dispatch, nullptr, nullptr, nullptr};

MainMessageLoopExternalPumpLinux::MainMessageLoopExternalPumpLinux() : context_(g_main_context_default())
{
    int fds[2] = {-1, -1};
    if (pipe2(fds, O_CLOEXEC) == 0) {
        wakeupPipeRead_ = fds[0];
        wakeupPipeWrite_ = fds[1];
    }
    wakeupPollFd_ = g_new0(GPollFD, 1);
    wakeupPollFd_->fd = wakeupPipeRead_;
    wakeupPollFd_->events = G_IO_IN;

    workSource_ = g_source_new(&workSourceFuncs, sizeof(WorkSource));
    reinterpret_cast<WorkSource*>(workSource_)->pump = this;
    g_source_add_poll(workSource_, wakeupPollFd_);
    // Idle priority makes the work wait behind default-priority sources of the context.
    g_source_set_priority(workSource_, G_PRIORITY_DEFAULT_IDLE);
    // Lets the source be dispatched again from a nested loop run inside CEF's work.
    g_source_set_can_recurse(workSource_, TRUE);
    g_source_attach(workSource_, context_);
}

MainMessageLoopExternalPumpLinux::~MainMessageLoopExternalPumpLinux()
{
    // The source is detached before the pipe it polls is closed and its poll record is freed.
    g_source_destroy(workSource_);
    g_source_unref(workSource_);
    if (wakeupPipeRead_ >= 0)
        close(wakeupPipeRead_);
    if (wakeupPipeWrite_ >= 0)
        close(wakeupPipeWrite_);
    g_free(wakeupPollFd_);
}

int MainMessageLoopExternalPumpLinux::Run()
{
    bool mayBlock = false;
    while (!shouldQuit_) {
        // After an iteration that dispatched nothing, the next one blocks until a source is ready;
        // after one that did, it does not block.
        const bool dispatched = g_main_context_iteration(context_, mayBlock);
        mayBlock = !dispatched;
    }
    // Let CEF finish what is pending.
    for (int i = 0; i < 10; ++i) {
        CefDoMessageLoopWork();
        usleep(50000);
    }
    return 0;
}

void MainMessageLoopExternalPumpLinux::Quit()
{
    shouldQuit_ = true;
}

void MainMessageLoopExternalPumpLinux::PostScheduleWork(int64 delayMs)
{
    ssize_t written;
    do {
        // Each request is one 8-byte delay value, and the write is retried when interrupted by a
        // signal.
        written = write(wakeupPipeWrite_, &delayMs, sizeof(delayMs));
    } while (written < 0 && errno == EINTR);
    // Any other failure: the pump works on its next timer or event.
}

void MainMessageLoopExternalPumpLinux::StartTimer(int64 delayMs)
{
    CefTime now;
    now.Now();
    // The deadline is in seconds; for example, 250 ms at now 100.0 gives 100.25.
    delayedWorkTime_ = CefTime(now.GetDoubleT() + delayMs / 1000.0);
}

void MainMessageLoopExternalPumpLinux::StopTimer()
{
    delayedWorkTime_ = CefTime();
}

bool MainMessageLoopExternalPumpLinux::IsTimerRunning()
{
    // Only a deadline still in the future counts as a running timer; one already due does not.
    return millisecondsUntil(delayedWorkTime_) > 0;
}

int MainMessageLoopExternalPumpLinux::HandlePrepare()
{
    return millisecondsUntil(delayedWorkTime_);
}

bool MainMessageLoopExternalPumpLinux::HandleCheck()
{
    if (wakeupPollFd_->revents & G_IO_IN) {
        // One read takes at most two requests, and a short read of any other size is ignored.
        // Requests left in the pipe keep it readable for the next poll.
        int64 delays[2] = {0, 0};
        ssize_t got;
        do {
            got = read(wakeupPipeRead_, delays, sizeof(delays));
        } while (got < 0 && errno == EINTR);
        if (got == static_cast<ssize_t>(sizeof(int64)))
            OnScheduleWork(delays[0]);
        else if (got == static_cast<ssize_t>(sizeof(delays)))
            OnScheduleWork(delays[1]);  // Only the later request counts.
    }
    // Ready to dispatch only when the deadline is due (0 ms left); with no deadline, -1 never
    // matches.
    return millisecondsUntil(delayedWorkTime_) == 0;
}

void MainMessageLoopExternalPumpLinux::HandleDispatch()
{
    OnTimerTimeout();
}

}  // namespace

std::unique_ptr<MainMessageLoopExternalPump> MainMessageLoopExternalPump::Create()
{
    return std::unique_ptr<MainMessageLoopExternalPump>(new MainMessageLoopExternalPumpLinux());
}

}  // namespace client
