// The library's handle on the browser's UI thread: runs and ends the loop and
// accepts tasks and closures for it from any thread.
#pragma once

#include "include/base/cef_callback.h"
#include "include/cef_task.h"

namespace client {

class MainMessageLoop {
public:
    virtual int Run() = 0;
    virtual void Quit() = 0;
    // Callable from any thread; tasks run on the UI thread in posting order.
    virtual void PostTask(CefRefPtr<CefTask> task) = 0;
    virtual bool RunsTasksOnCurrentThread() const = 0;
    virtual ~MainMessageLoop();

    // The live loop of the process, or null when none exists.
    static MainMessageLoop* Get();
    void PostClosure(const base::Closure& closure);

protected:
    MainMessageLoop();

private:
    MainMessageLoop(const MainMessageLoop&) = delete;
    MainMessageLoop& operator=(const MainMessageLoop&) = delete;
};

// Lets CEF run its own message loop (GTK's default main context).
class MainMessageLoopStd : public MainMessageLoop {
public:
    MainMessageLoopStd();
    ~MainMessageLoopStd() override;

    int Run() override;
    void Quit() override;
    void PostTask(CefRefPtr<CefTask> task) override;
    bool RunsTasksOnCurrentThread() const override;
};

}  // namespace client
