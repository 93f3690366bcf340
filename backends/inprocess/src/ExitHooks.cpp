#include "ExitHooks.h"

#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <thread>
#include <vector>

#include "FunctionsLog.h"
#include "InProcessBrowser.h"
#include "foundation/core/thread_annotations.h"

namespace {

qx::Mutex g_appsMutex;
std::vector<InProcessBrowserApp*> g_apps QX_GUARDED_BY(g_appsMutex);
// The process whose engines the list holds.
std::atomic<pid_t> g_appsOwner{0};
std::atomic<bool> g_exiting{false};
std::atomic<std::thread::id> g_exitThread{};

void stopAppsAtExit()
{
    // A child forked from the host inherits the hook and the list, and the
    // list's lock as one of the parent's threads may have held it: the
    // engines are the parent's, and their threads are not in the child.
    if (g_appsOwner.load() != ::getpid())
        return;
    g_exitThread = std::this_thread::get_id();
    g_exiting = true;
    std::vector<InProcessBrowserApp*> apps;
    {
        qx::MutexLock lock(g_appsMutex);
        apps = g_apps;
    }
    for (auto* app : apps)
        if (!app->ownedByAnotherProcess())
            app->stopForExit();
}

}  // namespace

void registerForExit(InProcessBrowserApp* app)
{
    qx::MutexLock lock(g_appsMutex);
    g_appsOwner.store(::getpid());
    static const bool registered = std::atexit(stopAppsAtExit) == 0;
    if (!registered)
        functions_log::message("The exit handler of the in-process browser could not be registered");
    g_apps.push_back(app);
}

void registerExitHookAfter(ExitHookStep step)
{
    static std::atomic<unsigned> done{0};
    const unsigned bit = static_cast<unsigned>(step);
    if ((done.fetch_or(bit) & bit) != 0)
        return;
    if (std::atexit(stopAppsAtExit) != 0)
        functions_log::message("The exit handler of the in-process browser could not be registered again");
}

void outwaitExit()
{
    if (!g_exiting.load() || g_exitThread.load() == std::this_thread::get_id())
        return;
    // The exit's own waits on the engine are bounded by these.
    std::this_thread::sleep_for(InProcessBrowserApp::kStartLimit + InProcessBrowserApp::kExitLimit +
                                std::chrono::seconds(10));
}

void unregisterForExit(InProcessBrowserApp* app)
{
    qx::MutexLock lock(g_appsMutex);
    for (auto it = g_apps.begin(); it != g_apps.end(); ++it) {
        if (*it == app) {
            g_apps.erase(it);
            break;
        }
    }
}
