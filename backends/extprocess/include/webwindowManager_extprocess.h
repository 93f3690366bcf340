#pragma once

#include <atomic>
#include <cstddef>
#include <deque>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "BrowserProcessSettings.h"
#include "foundation/core/thread_annotations.h"

class BrowserAppProcess;
class webwindow_extprocess;

// Process-wide manager of the out-of-process back end: the current browser
// process, the settings for the next one and the window counter.
class webwindowManager_extprocess {
public:
    static webwindowManager_extprocess* Instance();

    // Startup options and proxy credentials are taken only while no browser
    // process object exists; otherwise they are ignored.
    void setStartupOptions(std::string options);
    std::vector<std::string> getCurrentStartupOptions() const;
    void setProxyCredentials(std::string credentials);
    std::string getProxyCredentials();
    int getDebugPort() const;
    bool hasBrowserProcess();

    std::shared_ptr<BrowserAppProcess> browserProcess();
    // The next id for a window of the host. Ids never enter the range that
    // the browser process numbers its page pop-ups in.
    int nextWindowId();
    static constexpr int kFirstPopUpId = 1000;
    static constexpr int kLastPopUpId = 1099;

    // Starts a browser process unless a running one exists; returns the
    // current one. Exceptions of the start pass through, the state unchanged.
    std::shared_ptr<BrowserAppProcess> createBrowser(int debugPort, std::string locale, bool disableGpu,
                                                     std::string proxyServer, std::string executablePath);
    // As createBrowser, for a window creation: under the same lock that the
    // last close takes, the process counts the creation (until
    // BrowserAppProcess::endCreation), so it is never dropped in between and
    // a creation never joins a process that is being dropped.
    std::shared_ptr<BrowserAppProcess> processForCreation(int debugPort, std::string locale, bool disableGpu,
                                                          std::string proxyServer, std::string executablePath);
    // Removes the window (0: none) from the process while `window` holds the
    // id there; a process left without windows and creations is dropped,
    // when it is still the current one, after its untaken pop-ups were asked
    // to close.
    void releaseWindow(const std::shared_ptr<BrowserAppProcess>& process, int windowId,
                       const webwindow_extprocess* window);
    // Registers a window that the browser made itself in the current
    // process; false when there is none. `registered` is false when another
    // object already holds the id (that one keeps it).
    bool attachWindow(int windowId, webwindow_extprocess* window, std::shared_ptr<BrowserAppProcess>& process,
                      bool& registered);
    // Drops the current browser process; it is shut down once unused.
    void closeBrower();

    // The host's exit hook (std::atexit, registered before the first start
    // and again once a browser process has started, so that it runs before
    // the static objects that existed then are destroyed): from its start no
    // event reaches a handler; the browser process (also one still starting)
    // ends, its tasks are ended and its cache folder goes. No browser process
    // starts afterwards. In a child forked from the host it touches nothing
    // of the parent's.
    static void stopForExit() noexcept;
    bool exiting() const { return exiting_.load(); }
    // A call that failed while another thread runs the host's exit: the
    // failure is the exit's own stop, not the host's to handle, so the caller
    // waits (bounded) for the exit to end the process before it fails.
    void outwaitExit() const;

    void setSettings(const BrowserProcessSettings& settings);
    BrowserProcessSettings settings() const;

    static std::string getDefaultExecutablePath();
    static std::string getLibraryFolder();

private:
    webwindowManager_extprocess();

    static void disposeProcess(BrowserAppProcess* process) noexcept;
    void reap();
    void startReaper();
    std::shared_ptr<BrowserAppProcess> acquire(bool forCreation, int debugPort, std::string locale, bool disableGpu,
                                               std::string proxyServer, std::string executablePath);

    enum class ExitHookStep : unsigned { beforeStart = 1, afterStart = 2 };
    void registerExitHook(ExitHookStep step);

    // The process the manager was made in (a forked child inherits it).
    const long ownerPid_;
    // The process that made the latest browser process: read at exit before
    // any lock, which in a forked child one of the parent's threads may hold.
    std::atomic<long> starterPid_{0};
    std::atomic<bool> exiting_{false};
    std::atomic<std::thread::id> exitThread_{};
    mutable qx::Mutex mutex_;
    int windowCounter_ QX_GUARDED_BY(mutex_) = 0;
    std::shared_ptr<BrowserAppProcess> browserProcess_ QX_GUARDED_BY(mutex_);
    std::string startupOptions_ QX_GUARDED_BY(mutex_);
    std::string proxyCredentials_ QX_GUARDED_BY(mutex_);
    BrowserProcessSettings settings_ QX_GUARDED_BY(mutex_);

    // Serialises the start of browser processes without keeping readers of
    // the current process waiting.
    qx::Mutex createMutex_ QX_ACQUIRED_BEFORE(mutex_);

    // Processes whose last reference went away on one of the back end's own
    // task threads; they are shut down here, where waiting for those tasks is
    // safe.
    qx::Mutex reapMutex_;
    qx::CondVar reapCondition_;
    std::deque<BrowserAppProcess*> toReap_ QX_GUARDED_BY(reapMutex_);
    bool reaperStarted_ QX_GUARDED_BY(reapMutex_) = false;
};
