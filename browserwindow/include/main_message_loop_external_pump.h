// A main loop that runs GLib's default context itself and calls
// CefDoMessageLoopWork whenever CEF asks for work (CefSettings::
// external_message_pump). ClientApp forwards CEF's requests to it.
#pragma once

#include <memory>

#include "include/base/cef_basictypes.h"
#include "main_message_loop.h"

namespace client {

class MainMessageLoopExternalPump : public MainMessageLoopStd {
public:
    // Stands for "no real request": becomes the longest timer.
    static constexpr int64 kPlaceholderDelay = 2147483647;
    static constexpr int64 kMaxTimerDelay = 33;

    ~MainMessageLoopExternalPump() override;

    // Callable from any thread.
    virtual void PostScheduleWork(int64 delayMs) = 0;

    static std::unique_ptr<MainMessageLoopExternalPump> Create();
    static MainMessageLoopExternalPump* Get();

    // UI thread.
    void OnScheduleWork(int64 delayMs);
    void OnTimerTimeout();
    void DoWork();
    bool PerformMessageLoopWork();

protected:
    MainMessageLoopExternalPump();

    virtual void StartTimer(int64 delayMs) = 0;
    virtual void StopTimer() = 0;
    virtual bool IsTimerRunning() = 0;

private:
    bool isActive_ = false;
    bool reentrancyDetected_ = false;
};

// Milliseconds from |nowSeconds| to |targetSeconds| (both seconds since the
// epoch), rounded up; 0 when already due; -1 when |targetSeconds| is zero
// (no timer).
int MillisecondsUntil(double targetSeconds, double nowSeconds);

}  // namespace client
