#include "webwindowManager_extprocess.h"

#include <dlfcn.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <climits>
#include <cstdlib>
#include <stdexcept>
#include <thread>

#include "BrowserAppProcess.h"
#include "EventDispatch.h"
#include "foundation/log/diagnostic_logger.h"
#include "foundation/log/swallowed.h"
#include "foundation/text/error.h"

namespace {

// Never destroyed, like the manager.
foundation::log::diagnostic_logger& g_functionsLog = *new foundation::log::diagnostic_logger("webwindow::functions");

// The browser process the exit hook ended: kept, never destroyed, since
// windows left open may still reach it while static objects go.
std::shared_ptr<BrowserAppProcess>* g_endedAtExit = nullptr;

void logFunctions(const std::string& text)
{
    if (g_functionsLog.enabled(foundation::log::severity::message))
        g_functionsLog.write(foundation::log::severity::message, text);
}

// A setting that comes while a browser process exists waits for the next one.
void logLateSetting(const char* operation)
{
    if (g_functionsLog.enabled(foundation::log::severity::message))
        g_functionsLog.write(foundation::log::severity::message,
                             std::string(operation) +
                                 " ignored: a browser process is running; the value is taken only before one starts");
}

}  // namespace

webwindowManager_extprocess::webwindowManager_extprocess() : ownerPid_(static_cast<long>(::getpid())) {}

webwindowManager_extprocess* webwindowManager_extprocess::Instance()
{
    // Created once and never destroyed: windows and back-end threads may
    // still reach it while the host process exits.
    static webwindowManager_extprocess* instance = new webwindowManager_extprocess();
    return instance;
}

void webwindowManager_extprocess::setStartupOptions(std::string options)
{
    {
        qx::MutexLock lock(mutex_);
        if (!browserProcess_) {
            startupOptions_ = std::move(options);
            return;
        }
    }
    logLateSetting("setStartupOptions");
}

std::vector<std::string> webwindowManager_extprocess::getCurrentStartupOptions() const
{
    std::shared_ptr<BrowserAppProcess> process;
    {
        qx::MutexLock lock(mutex_);
        process = browserProcess_;
    }
    if (!process)
        return {std::string()};
    return process->arguments();
}

void webwindowManager_extprocess::setProxyCredentials(std::string credentials)
{
    {
        qx::MutexLock lock(mutex_);
        if (!browserProcess_) {
            proxyCredentials_ = std::move(credentials);
            return;
        }
    }
    logLateSetting("setProxyCredentials");
}

std::string webwindowManager_extprocess::getProxyCredentials()
{
    qx::MutexLock lock(mutex_);
    return proxyCredentials_;
}

int webwindowManager_extprocess::getDebugPort() const
{
    qx::MutexLock lock(mutex_);
    return browserProcess_ ? browserProcess_->debugPort() : 0;
}

bool webwindowManager_extprocess::hasBrowserProcess()
{
    qx::MutexLock lock(mutex_);
    return static_cast<bool>(browserProcess_);
}

std::shared_ptr<BrowserAppProcess> webwindowManager_extprocess::browserProcess()
{
    qx::MutexLock lock(mutex_);
    return browserProcess_;
}

int webwindowManager_extprocess::nextWindowId()
{
    qx::MutexLock lock(mutex_);
    ++windowCounter_;
    if (windowCounter_ >= kFirstPopUpId && windowCounter_ <= kLastPopUpId)
        windowCounter_ = kLastPopUpId + 1;
    return windowCounter_;
}

std::shared_ptr<BrowserAppProcess> webwindowManager_extprocess::createBrowser(int debugPort, std::string locale,
                                                                              bool disableGpu, std::string proxyServer,
                                                                              std::string executablePath)
{
    return acquire(false, debugPort, std::move(locale), disableGpu, std::move(proxyServer), std::move(executablePath));
}

std::shared_ptr<BrowserAppProcess> webwindowManager_extprocess::processForCreation(int debugPort, std::string locale,
                                                                                   bool disableGpu,
                                                                                   std::string proxyServer,
                                                                                   std::string executablePath)
{
    return acquire(true, debugPort, std::move(locale), disableGpu, std::move(proxyServer), std::move(executablePath));
}

std::shared_ptr<BrowserAppProcess> webwindowManager_extprocess::acquire(bool forCreation, int debugPort,
                                                                        std::string locale, bool disableGpu,
                                                                        std::string proxyServer,
                                                                        std::string executablePath)
{
    auto running = [&]() QX_REQUIRES(mutex_) -> std::shared_ptr<BrowserAppProcess> {
        if (!browserProcess_ || browserProcess_->hasEnded())
            return nullptr;
        if (forCreation)
            browserProcess_->beginCreation();
        return browserProcess_;
    };
    {
        qx::MutexLock lock(mutex_);
        if (auto process = running())
            return process;
    }
    if (exiting_.load())
        throw std::runtime_error("The host process is exiting: no browser process starts any more.");
    // Started here, where a failure can still reach the caller, rather than
    // in the deleter that needs it.
    startReaper();
    // Before the start too, so that an exit while the child starts ends it.
    registerExitHook(ExitHookStep::beforeStart);
    qx::MutexLock creating(createMutex_);
    std::string options;
    BrowserProcessSettings settings;
    {
        qx::MutexLock lock(mutex_);
        if (auto process = running())
            return process;  // another thread has just started one
        options = startupOptions_;
        settings = settings_;
    }
    std::shared_ptr<BrowserAppProcess> created(
        new BrowserAppProcess(options, debugPort, std::move(locale), disableGpu, std::move(proxyServer),
                              std::move(executablePath), settings),
        &webwindowManager_extprocess::disposeProcess);
    std::shared_ptr<BrowserAppProcess> previous;
    {
        qx::MutexLock lock(mutex_);
        previous = std::move(browserProcess_);
        browserProcess_ = created;
        starterPid_.store(static_cast<long>(::getpid()));
        if (forCreation)
            created->beginCreation();
    }
    // From here the exit finds it as the current process.
    created->startTakenOver();
    previous.reset();  // shut down once nobody else holds it
    // After the start, so that the hook runs before the static objects made
    // so far (the host's handlers among them) and those the start made.
    registerExitHook(ExitHookStep::afterStart);
    return created;
}

void webwindowManager_extprocess::registerExitHook(ExitHookStep step)
{
    static std::atomic<unsigned> registered{0};
    const unsigned bit = static_cast<unsigned>(step);
    if ((registered.fetch_or(bit) & bit) != 0)
        return;
    if (std::atexit(&webwindowManager_extprocess::stopForExit) != 0)
        logFunctions("The exit handler of the out-of-process back end could not be registered");
}

void webwindowManager_extprocess::stopForExit() noexcept
{
    webwindowManager_extprocess* manager = Instance();
    const long self = static_cast<long>(::getpid());
    if (self != manager->ownerPid_ && self != manager->starterPid_.load())
        return;
    {
        // A child forked from the host inherits the hook: there the browser
        // process, its windows and its handlers are the parent's, and only a
        // browser process the child started itself is ended.
        std::shared_ptr<BrowserAppProcess> current = manager->browserProcess();
        if (::getpid() != manager->ownerPid_ && (!current || current->ownedByAnotherProcess()))
            return;
    }
    if (manager->exiting_.load())
        return;
    manager->exitThread_ = std::this_thread::get_id();
    if (manager->exiting_.exchange(true))
        return;
    try {
        const long graceMs = manager->settings().exitTimeoutMs;
        const bool handlersEnded = EventDispatch::stopAllDeliveries(graceMs);
        if (!handlersEnded)
            logFunctions("A handler still ran " + std::to_string(graceMs) + " ms into the host's exit");
        BrowserAppProcess::endStartsForExit(graceMs);
        std::shared_ptr<BrowserAppProcess> process;
        {
            qx::MutexLock lock(manager->mutex_);
            process = std::move(manager->browserProcess_);
        }
        if (process) {
            process->endForExit(graceMs, handlersEnded);
            g_endedAtExit = new std::shared_ptr<BrowserAppProcess>(std::move(process));
        }
        // Processes that other threads are still letting go end with the
        // host: their folders do not wait for them.
        BrowserAppProcess::removeCacheFoldersForExit();
    } catch (...) {
        // Exit goes on: what was not ended is left to the end of the process.
        foundation::log::log_swallowed("ending the browser process at exit");
    }
}

void webwindowManager_extprocess::outwaitExit() const
{
    if (!exiting_.load() || exitThread_.load() == std::this_thread::get_id())
        return;
    // The exiting thread ends the process once the exit hooks have run, each
    // wait of ours bounded by exitTimeoutMs.
    const long limitMs = 4 * settings().exitTimeoutMs + 10000;
    std::this_thread::sleep_for(std::chrono::milliseconds(limitMs));
}

void webwindowManager_extprocess::releaseWindow(const std::shared_ptr<BrowserAppProcess>& process, int windowId,
                                                const webwindow_extprocess* window)
{
    if (!process)
        return;
    std::shared_ptr<BrowserAppProcess> dropped;
    {
        qx::MutexLock lock(mutex_);
        if (windowId != 0)
            process->unregisterWindowIf(windowId, window);
        if (browserProcess_ == process && process->unused())
            dropped = std::move(browserProcess_);
    }
    if (dropped) {
        // Pop-ups that the host never took over would keep the child alive.
        dropped->closeUntakenPopUps();
        dropped.reset();
    }
}

bool webwindowManager_extprocess::attachWindow(int windowId, webwindow_extprocess* window,
                                               std::shared_ptr<BrowserAppProcess>& process, bool& registered)
{
    qx::MutexLock lock(mutex_);
    registered = false;
    if (!browserProcess_)
        return false;
    registered = browserProcess_->registerWindow(windowId, window);
    process = browserProcess_;
    return true;
}

void webwindowManager_extprocess::closeBrower()
{
    std::shared_ptr<BrowserAppProcess> previous;
    {
        qx::MutexLock lock(mutex_);
        previous = std::move(browserProcess_);
        browserProcess_.reset();
    }
    previous.reset();
}

void webwindowManager_extprocess::setSettings(const BrowserProcessSettings& settings)
{
    qx::MutexLock lock(mutex_);
    settings_ = settings;
}

BrowserProcessSettings webwindowManager_extprocess::settings() const
{
    qx::MutexLock lock(mutex_);
    return settings_;
}

void webwindowManager_extprocess::startReaper()
{
    qx::MutexLock lock(reapMutex_);
    if (reaperStarted_)
        return;
    std::thread(&webwindowManager_extprocess::reap, this).detach();
    reaperStarted_ = true;
}

void webwindowManager_extprocess::disposeProcess(BrowserAppProcess* process) noexcept
{
    // The child is stopped here in any case (a bounded wait). The tasks are
    // waited for here only when none of them is busy in a host handler: the
    // last reference may go inside a handler on one of the back end's own
    // tasks, or on a host thread that such a handler waits for.
    constexpr long kTaskGraceMs = 3000;
    if (process->ownedByAnotherProcess()) {
        // A forked child drops its parent's process: nothing of it is stopped,
        // joined or freed here.
        BrowserAppProcess::abandon(process);
        return;
    }
    if (!BrowserAppProcess::onBackendTaskThread() && process->shutdownWithin(kTaskGraceMs)) {
        delete process;
        return;
    }
    webwindowManager_extprocess* manager = Instance();
    try {
        qx::MutexLock lock(manager->reapMutex_);
        if (manager->reaperStarted_) {
            manager->toReap_.push_back(process);
            manager->reapCondition_.notify_one();
            return;
        }
    } catch (...) {}
    // No reaper (it could not be started) or no memory to queue: the
    // process object is left behind rather than ending the host process.
}

void webwindowManager_extprocess::reap()
{
    for (;;) {
        BrowserAppProcess* process = nullptr;
        {
            qx::MutexLock lock(reapMutex_);
            reapCondition_.wait(reapMutex_, [this]() QX_REQUIRES(reapMutex_) { return !toReap_.empty(); });
            process = toReap_.front();
            toReap_.pop_front();
        }
        delete process;
    }
}

std::string webwindowManager_extprocess::getDefaultExecutablePath()
{
    return getLibraryFolder() + "VESKARWindow";
}

std::string webwindowManager_extprocess::getLibraryFolder()
{
    Dl_info info{};
    if (::dladdr(reinterpret_cast<void*>(&webwindowManager_extprocess::getLibraryFolder), &info) == 0 ||
        info.dli_fname == nullptr || info.dli_fname[0] == '\0')
        return std::string();
    // The loader may report a relative name; the child runs in this folder
    // and is found by this path, so such a name is made absolute. An absolute
    // one is taken as it is: the working folder may be gone.
    std::string name = info.dli_fname;
    if (name[0] != '/') {
        char folder[PATH_MAX];
        if (::getcwd(folder, sizeof folder) == nullptr) {
            const int error = errno;
            throw std::runtime_error("The folder of the library is unknown: the loader names it by the relative path " +
                                     name + ", and the working folder cannot be read (" +
                                     foundation::text::errno_text(error) + ")");
        }
        name = std::string(folder) + "/" + name;
    }
    return name.substr(0, name.rfind('/') + 1);
}
