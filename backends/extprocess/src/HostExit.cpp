// The browser process's ending when the host exits with its windows open:
// the child is asked to close them and given a bounded time to end, and the
// back end's tasks end as far as they can from the exiting thread; the cache
// folders of processes still being let go are removed with it.

#include <set>
#include <string>

#include <Poco/File.h>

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
        impl_->requests.close();
        if (impl_->writer)
            impl_->writer->close();
    }
    removeOwnCacheFolder();
}

namespace {

// The cache folders of this host's browser processes that are not removed
// yet. Never destroyed: the exit hook, and threads that still let a process
// go meanwhile, use it while static objects go.
struct LiveCacheFolders {
    qx::Mutex mutex;
    std::set<std::string> folders QX_GUARDED_BY(mutex);
};
LiveCacheFolders& g_liveCacheFolders = *new LiveCacheFolders();

}  // namespace

void BrowserAppProcess::noteCacheFolder(const std::string& folder, bool live)
{
    qx::MutexLock lock(g_liveCacheFolders.mutex);
    if (live)
        g_liveCacheFolders.folders.insert(folder);
    else
        g_liveCacheFolders.folders.erase(folder);
}

void BrowserAppProcess::removeCacheFoldersForExit() noexcept
{
    std::set<std::string> folders;
    try {
        qx::MutexLock lock(g_liveCacheFolders.mutex);
        folders.swap(g_liveCacheFolders.folders);
    } catch (...) {
        foundation::log::log_swallowed("taking the browser cache folders at exit");
    }
    for (const std::string& folder : folders) {
        try {
            Poco::File(folder).remove(true);
        } catch (...) {
            foundation::log::log_swallowed("removing a browser cache folder at exit");
        }
    }
}
