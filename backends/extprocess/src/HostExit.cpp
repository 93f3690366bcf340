// The browser process's ending when the host exits with its windows open:
// the child is asked to close them and given a bounded time to end, and the
// back end's tasks end as far as they can from the exiting thread.

#include <string>

#include "BrowserAppProcess.h"
#include "BrowserAppProcessImpl.h"
#include "ProcessLog.h"
#include "foundation/log/swallowed.h"

void BrowserAppProcess::endForExit(long graceMs, bool handlersEnded) noexcept
{
    if (ownedByAnotherProcess())
        return;
    // The windows go with the host: asked to close them, the child ends by
    // itself; one that does not end in time is killed.
    try {
        if (impl_->child && !ended_.load()) {
            for (int id : impl_->windows.ids())
                sendClose(id);
            closeUntakenPopUps();
        }
    } catch (...) {
        foundation::log::log_swallowed("closing the browser process's windows at exit");
    }
    if (exitWatcherStarted_ && !impl_->exitEvent.tryWait(graceMs)) {
        process_log::write(
            foundation::log::severity::message,
            "The browser process did not end within " + std::to_string(graceMs) + " ms of the exit; killing it");
        killChild();
        impl_->exitEvent.tryWait(graceMs);
    }
    // The reader and the drain end (bounded) unless one of them exits the
    // host from a handler. The script watcher and the writer are joined
    // unless a handler still runs: neither waits on anything else.
    if (!onBackendTaskThread())
        shutdownWithin(graceMs);
    if (handlersEnded) {
        impl_->scripts.close();
        if (impl_->writer)
            impl_->writer->close();
    }
    removeOwnCacheFolder();
}
