/*
 * Keeps one process-wide pointer to the most recently constructed loop, which Get returns. The
 * standard variant runs on CEF's own message loop: Run blocks in CefRunMessageLoop until Quit, and
 * tasks and closures are posted to the UI thread.
 */
#include "main_message_loop.h"

#include "include/cef_app.h"
#include "include/wrapper/cef_closure_task.h"

namespace client {

namespace {
// The one live loop; set and cleared on the main thread.
MainMessageLoop* mainMessageLoopInstance = nullptr;
}  // namespace

MainMessageLoop::MainMessageLoop()
{
    mainMessageLoopInstance = this;
}

MainMessageLoop::~MainMessageLoop()
{
    // The pointer is cleared only while it still names this loop, so destroying an older loop
    // leaves a newer one registered.
    if (mainMessageLoopInstance == this)
        mainMessageLoopInstance = nullptr;
}

MainMessageLoop* MainMessageLoop::Get()
{
    return mainMessageLoopInstance;
}

// The closure is wrapped as a CEF task and goes through the subclass's PostTask.
void MainMessageLoop::PostClosure(const base::Closure& closure)
{
    PostTask(CefCreateClosureTask(closure));
}

MainMessageLoopStd::MainMessageLoopStd() {}

MainMessageLoopStd::~MainMessageLoopStd() {}

int MainMessageLoopStd::Run()
{
    CefRunMessageLoop();
    return 0;
}

void MainMessageLoopStd::Quit()
{
    CefQuitMessageLoop();
}

void MainMessageLoopStd::PostTask(CefRefPtr<CefTask> task)
{
    CefPostTask(TID_UI, task);
}

bool MainMessageLoopStd::RunsTasksOnCurrentThread() const
{
    return CefCurrentlyOn(TID_UI);
}

}  // namespace client
