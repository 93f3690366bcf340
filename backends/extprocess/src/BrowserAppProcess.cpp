#include "BrowserAppProcess.h"

#include "PipeReadBuffer.h"
#include "StartArguments.h"

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <set>
#include <stdexcept>
#include <thread>

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <google/protobuf/stubs/common.h>

#include <Poco/Exception.h>
#include <Poco/File.h>
#include <Poco/Path.h>
#include <Poco/Thread.h>
#include <Poco/Timestamp.h>

#include "HeldEvents.h"
#include "HostHandler.h"
#include "cefclient_messages.pb.h"
#include "cefclient_utils.h"
#include "frame_writer.h"
#include "stale_folders.h"
#include "foundation/log/diagnostic_logger.h"
#include "foundation/log/function_trace_scope.h"
#include "foundation/log/swallowed.h"
#include "webwindow_extprocess.h"

// Ids whose window has gone (closed or given up) take no held frames, until
// the browser announces a pop-up under the id again.
struct BrowserAppProcess::HeldFrames {
    static constexpr std::size_t kMaxWindows = 64;
    std::map<int, HeldEvents<std::string>> windows;
    std::set<int> retired;
    std::deque<int> replayIds;  // registered ids whose held frames wait for the reader
    bool fullLogged = false;
};

namespace {

// Never destroyed: back-end threads may still log while static objects go.
foundation::log::diagnostic_logger& g_startupLog =
    *new foundation::log::diagnostic_logger("timing::browserAppProcessStartup");
foundation::log::diagnostic_logger& g_processLog = *new foundation::log::diagnostic_logger("webwindow::process");

constexpr const char kExecutableName[] = "VESKARWindow";
// How long shutdown lets the reader finish the child's last messages.
constexpr long kReaderGraceMs = 2000;

enum class TaskKind { none, reader, exitWatcher, drain, scriptWatcher };

// Which browser process's task, if any, the current thread is running.
thread_local const BrowserAppProcess* t_taskOwner = nullptr;
thread_local TaskKind t_taskKind = TaskKind::none;

class TaskMark {
public:
    TaskMark(const BrowserAppProcess* owner, TaskKind kind) : owner_(t_taskOwner), kind_(t_taskKind)
    {
        t_taskOwner = owner;
        t_taskKind = kind;
    }
    ~TaskMark()
    {
        t_taskOwner = owner_;
        t_taskKind = kind_;
    }
    TaskMark(const TaskMark&) = delete;
    TaskMark& operator=(const TaskMark&) = delete;

private:
    const BrowserAppProcess* owner_;
    TaskKind kind_;
};

void logProcess(std::uint32_t severity, const std::string& text)
{
    if (g_processLog.enabled(severity))
        g_processLog.write(severity, text);
}

BrowserAppProcess::UpdateClock g_updateClock;
std::mutex g_updateClockMutex;

std::int64_t updateClockUs()
{
    {
        std::lock_guard<std::mutex> lock(g_updateClockMutex);
        if (g_updateClock.nowUs)
            return g_updateClock.nowUs();
    }
    return Poco::Timestamp().epochMicroseconds();
}

}  // namespace

bool BrowserAppProcess::onBackendTaskThread()
{
    return t_taskOwner != nullptr;
}

bool BrowserAppProcess::onReaderThread() const
{
    return t_taskOwner == this && t_taskKind == TaskKind::reader;
}

BrowserAppProcess::BrowserAppProcess(std::string startupOptions, int debugPort, std::string locale, bool disableGpu,
                                     std::string proxyServer, std::string executablePath,
                                     BrowserProcessSettings settings)
    : outBuffer_(std::make_unique<PipeReadBuffer>(outPipe_.readHandle())),
      errBuffer_(std::make_unique<PipeReadBuffer>(errPipe_.readHandle())),
      logSilencer_(std::make_unique<google::protobuf::LogSilencer>()),
      reader_(this, &BrowserAppProcess::dispatchMessages),
      drain_(this, &BrowserAppProcess::drainErrorOutput),
      exitWatcher_(*this, &BrowserAppProcess::watchProcessExit),
      held_(std::make_unique<HeldFrames>()),
      pool_("webwindowThreadPool", 2, 16, 60),
      startupOptions_(std::move(startupOptions)),
      debugPort_(debugPort),
      settings_(std::move(settings))
{
    FunctionTraceScope trace(g_startupLog, __PRETTY_FUNCTION__);
    lastUpdateUs_ = updateClockUs();
    outReader_.rdbuf(outBuffer_.get());
    errReader_.rdbuf(errBuffer_.get());
    // A window registered on a host thread has its held events replayed by
    // the reader, which may be waiting for the child's next frame.
    if (!outBuffer_->setWakeHook([this] { replayHeldEvents(); }))
        logProcess(foundation::log::severity::error,
                   "No wake descriptor for the reader: a pop-up's early events wait for the next frame");
    try {
        const bool ownCache = startupOptions_.find("from-webwindow") == std::string::npos;
        if (ownCache)
            ownCacheFolder_ = start_arguments::makePrivateCacheFolder();
        arguments_ = buildCommandLine(startupOptions_, debugPort_, locale, disableGpu, proxyServer, ownCacheFolder_);
        cachePath_ = ownCacheFolder_;
        parseStartupOptions(startupOptions_, arguments_, debugPort_, cachePath_);

        std::string executable = executablePath;
        if (executable.empty())
            executable = settings_.executablePath;
        if (executable.empty())
            executable = webwindowManager_extprocess::getDefaultExecutablePath();

        try {
            launchProcess(executable);
            cefclient_utils::FrameWriter::Limits limits;
            limits.maxQueuedBytes = settings_.writeQueueBytes;
            limits.stallTimeoutMs = settings_.writeStallTimeoutMs;
            writer_ = std::make_unique<cefclient_utils::FrameWriter>(inPipe_.writeHandle(), limits,
                                                                     [this] { childUnresponsive(); });
            // The drain runs from the start, so a child that writes much to
            // its standard error before it announces itself cannot block.
            startTask(drain_);
            startTask(exitWatcher_);
            exitWatcherStarted_ = true;
            startTask(reader_);
            scriptWatcher_ = std::thread([this] { watchScripts(); });
        } catch (const Poco::Exception& e) {
            const int error = errno;
            throw std::runtime_error(e.displayText() + "\nerrno: " + std::to_string(error));
        }

        if (!processCreated_.tryWait(settings_.startupTimeoutMs)) {
            ended_ = true;
            killChild();
            throw std::runtime_error(std::string("The ") + kExecutableName + " application did not start within " +
                                     std::to_string(settings_.startupTimeoutMs) + " ms and was stopped.");
        }
        if (ended_.load()) {
            // Released by the end of the child: wait for its status to be known.
            exitEvent_.wait();
            throw std::runtime_error(launchFailure(exitCode_.load()));
        }
    } catch (...) {
        finish();
        throw;
    }
}

BrowserAppProcess::~BrowserAppProcess()
{
    finish();
}

std::string BrowserAppProcess::launchFailure(int exitCode)
{
    std::string text = std::string("Unable to launch the ") + kExecutableName +
                       " application. The exit code was: " + std::to_string(exitCode);
    const char* meaning = cefclient_utils::describeExitCode(exitCode);
    if (meaning)
        text += std::string(" (") + meaning + ")";
    text += "\nExecutable: " + executablePath_;
    if (::access(executablePath_.c_str(), X_OK) != 0)
        text += std::string(" (") + std::strerror(errno) + ")";
    // What the child said last explains most failures; its standard error
    // ends with it, so the wait is short.
    std::unique_lock<std::mutex> lock(errLinesMutex_);
    errLinesChanged_.wait_for(lock, std::chrono::seconds(2), [this] { return errEnded_; });
    if (!errLines_.empty()) {
        text += "\nIts last lines of standard error:";
        for (const auto& line : errLines_)
            text += "\n  " + line;
    }
    return text;
}

void BrowserAppProcess::launchProcess(const std::string& executablePath)
{
    executablePath_ = executablePath;
    Poco::Process::Env env;
    env["LD_PRELOAD"] = "";
    const std::string folder = webwindowManager_extprocess::getLibraryFolder();
    child_ = std::make_unique<Poco::ProcessHandle>(
        Poco::Process::launch(executablePath, arguments_, folder, &inPipe_, &outPipe_, &errPipe_, env));
    logProcess(foundation::log::severity::message,
               "Started " + executablePath + " as process " + std::to_string(child_->id()));
}

void BrowserAppProcess::startTask(Poco::Runnable& task)
{
    if (pool_.available() == 0)
        pool_.addCapacity(1);
    if (&task == &reader_)
        reader_.start(pool_);
    else if (&task == &drain_)
        drain_.start(pool_);
    else
        pool_.start(task);
}

Poco::ProcessHandle::PID BrowserAppProcess::pid() const
{
    return child_ ? child_->id() : 0;
}

void BrowserAppProcess::killChild() noexcept
{
    std::lock_guard<std::mutex> lock(reapMutex_);
    if (!child_ || reaped_)
        return;
    if (::kill(static_cast<pid_t>(child_->id()), SIGKILL) != 0 && errno != ESRCH) {
        const int error = errno;
        logProcess(foundation::log::severity::error,
                   "Stopping the browser process failed: errno " + std::to_string(error));
    }
}

void BrowserAppProcess::childUnresponsive() noexcept
{
    logProcess(foundation::log::severity::error, "The browser process took nothing from its input for " +
                                                     std::to_string(settings_.writeStallTimeoutMs) + " ms; killing it");
    killChild();
}

void BrowserAppProcess::watchProcessExit()
{
    TaskMark mark(this, TaskKind::exitWatcher);
    int code = -1;
    // Wait for the end without reaping, so that the id stays the child's
    // until it is reaped under the lock that every kill takes.
    siginfo_t info{};
    while (::waitid(P_PID, static_cast<id_t>(child_->id()), &info, WEXITED | WNOWAIT) != 0 && errno == EINTR) {}
    try {
        std::lock_guard<std::mutex> lock(reapMutex_);
        code = child_->wait();
        reaped_ = true;
    } catch (const Poco::Exception& e) {
        logProcess(foundation::log::severity::error, "Waiting for the browser process failed: " + e.displayText());
    }
    exitCode_ = code;
    exitEvent_.set();
    logProcess(foundation::log::severity::message, "The browser process ended with " + std::to_string(code));

    bool expected = false;
    if (ended_.compare_exchange_strong(expected, true)) {
        // Handlers may close or destroy windows: walk a snapshot of the ids
        // and take each window again; no lock is held while they run.
        std::map<int, std::deque<std::chrono::steady_clock::time_point>> scripts;
        {
            std::lock_guard<std::mutex> lock(scriptMutex_);
            scriptsClosed_ = true;
            scripts.swap(scripts_);
        }
        scriptChanged_.notify_all();
        for (const auto& waiting : scripts)
            answerFailed(waiting.first, waiting.second.size(), "The browser process ended before the script returned");
        for (int id : windowIds()) {
            // A creation under way reports the end itself (it starts a new
            // child or fails); its window has not reached the host yet.
            if (id == awaitedWindowId_.load())
                continue;
            WindowUse window = useWindow(id);
            if (!window)
                continue;
            host_handler::call(g_processLog, foundation::log::severity::error, "onRenderProcessExit", id,
                               [&] { window->getEventHandler().onRenderProcessExit(); });
        }
    }
    processCreated_.set();
    creationEvent_.set();
    watcherDone_ = true;
}

void BrowserAppProcess::dispatchMessages()
{
    TaskMark mark(this, TaskKind::reader);
    while (!reader_.isStopped()) {
        std::string payload;
        try {
            cefclient_utils::readMessageFromPipe(outReader_, payload);
        } catch (const std::exception& e) {
            // For example no memory for a huge frame: drop it, unless the
            // stream itself is broken.
            logProcess(foundation::log::severity::error, std::string("Reading a frame failed: ") + e.what());
            payload.clear();
        }
        if (payload.empty()) {
            // Only the end of the child's output ends the reader; an empty or
            // oversized frame is dropped.
            if (!outReader_.good())
                break;
            continue;
        }
        if (payload == cefclient_utils::kProcessCreated) {
            processCreated_.set();
            continue;
        }
        if (payload == cefclient_utils::kClosePipes) {
            quitAfterLastWindow_ = true;
            closeChildPipes();
            continue;
        }
        cefclient_messages::windowMessage message;
        if (!message.ParseFromString(payload)) {
            logProcess(foundation::log::severity::message,
                       "Dropped a frame of " + std::to_string(payload.size()) + " bytes that is no window message");
            continue;
        }
        try {
            dispatchWindowMessage(message, payload);
        } catch (const std::exception& e) {
            logProcess(
                foundation::log::severity::error,
                "Dispatching a message for window " + std::to_string(message.window_id()) + " failed: " + e.what());
        }
        // A handler may have taken a pop-up over.
        replayHeldEvents();
    }
}

BrowserAppProcess::Route BrowserAppProcess::route(int windowId, const std::string& payload)
{
    Poco::Mutex::ScopedLock lock(mapMutex_);
    auto held = held_->windows.find(windowId);
    if (windows_.count(windowId) != 0) {
        if (held == held_->windows.end())
            return Route::dispatch;
        // Registered a moment ago: the held frames go first.
        held->second.hold(windowId, payload, payload.size());
        return Route::held;
    }
    if (windowId <= 0 || held_->retired.count(windowId) != 0)
        return Route::dropped;
    if (held == held_->windows.end()) {
        if (held_->windows.size() >= HeldFrames::kMaxWindows) {
            if (!held_->fullLogged)
                logProcess(foundation::log::severity::error,
                           "Events of more than " + std::to_string(HeldFrames::kMaxWindows) +
                               " windows that no host window took over are held; those of further windows are "
                               "dropped");
            held_->fullLogged = true;
            return Route::dropped;
        }
        held = held_->windows.emplace(windowId, HeldEvents<std::string>()).first;
    }
    held->second.hold(windowId, payload, payload.size());
    return Route::held;
}

void BrowserAppProcess::replayHeldEvents()
{
    if (!replayWaiting_.load())
        return;
    for (;;) {
        std::string payload;
        {
            Poco::Mutex::ScopedLock lock(mapMutex_);
            while (payload.empty() && !held_->replayIds.empty()) {
                const int id = held_->replayIds.front();
                const auto held = held_->windows.find(id);
                if (held == held_->windows.end() || windows_.count(id) == 0) {
                    held_->replayIds.pop_front();
                } else if (held->second.empty()) {
                    held_->windows.erase(held);
                    held_->replayIds.pop_front();
                } else {
                    payload = held->second.takeFirst();
                }
            }
            if (payload.empty()) {
                replayWaiting_ = false;
                return;
            }
        }
        cefclient_messages::windowMessage message;
        if (!message.ParseFromString(payload))
            continue;
        try {
            dispatchToWindow(message);
        } catch (const std::exception& e) {
            logProcess(
                foundation::log::severity::error,
                "Replaying a held message for window " + std::to_string(message.window_id()) + " failed: " + e.what());
        }
    }
}

void BrowserAppProcess::popUpAnnounced(int windowId)
{
    // An id that the browser gives a new pop-up takes held events again.
    held_->retired.erase(windowId);
}

void BrowserAppProcess::retire(int windowId)
{
    held_->retired.insert(windowId);
    held_->windows.erase(windowId);
}

std::size_t BrowserAppProcess::heldEventCount(int windowId)
{
    Poco::Mutex::ScopedLock lock(mapMutex_);
    const auto held = held_->windows.find(windowId);
    return held == held_->windows.end() ? 0 : held->second.size();
}

void BrowserAppProcess::drainErrorOutput()
{
    TaskMark mark(this, TaskKind::drain);
    constexpr std::size_t kMaxLogged = 4096;
    char buffer[1024];
    std::string line;
    while (!drain_.isStopped()) {
        errReader_.getline(buffer, 1023);
        const std::streamsize count = errReader_.gcount();
        if (errReader_.fail() && !errReader_.eof() && !errReader_.bad() && count > 0) {
            // A piece of a longer line: keep reading it.
            errReader_.clear();
            if (line.size() < kMaxLogged)
                line.append(buffer, static_cast<std::size_t>(count));
            continue;
        }
        if (count > 0 && line.size() < kMaxLogged)
            line.append(buffer, std::strlen(buffer));
        if (!line.empty() && g_processLog.enabled(foundation::log::severity::message))
            g_processLog.write(foundation::log::severity::message, "Browser process: " + line.substr(0, kMaxLogged));
        if (!line.empty()) {
            constexpr std::size_t kLinesKept = 5;
            std::lock_guard<std::mutex> lock(errLinesMutex_);
            errLines_.push_back(line.substr(0, 512));
            if (errLines_.size() > kLinesKept)
                errLines_.pop_front();
        }
        line.clear();
        if (!errReader_.good())
            break;  // the child's standard error has ended
    }
    {
        std::lock_guard<std::mutex> lock(errLinesMutex_);
        errEnded_ = true;
    }
    errLinesChanged_.notify_all();
}

void BrowserAppProcess::sendMessage(const std::string& bytes)
{
    if (!writer_)
        return;
    std::chrono::steady_clock::time_point hold;
    {
        Poco::FastMutex::ScopedLock lock(updateMutex_);
        hold = holdUntil_;
    }
    writer_->send(bytes, hold);
}

void BrowserAppProcess::holdUpdates(long delayMs, bool stamp)
{
    Poco::FastMutex::ScopedLock lock(updateMutex_);
    holdUntil_ = std::max(holdUntil_, std::chrono::steady_clock::now() + std::chrono::milliseconds(delayMs));
    if (stamp)
        lastUpdateUs_ = updateClockUs() + static_cast<std::int64_t>(delayMs) * 1000;
}

void BrowserAppProcess::sendAndWait(webwindow_extprocess* window, const cefclient_messages::windowMessage& message,
                                    int windowId)
{
    if (onReaderThread()) {
        // A creation asked for by a handler on the reader cannot wait for its
        // own window-created message; the handler's window learns of it
        // through onWindowCreated later.
        registerWindow(windowId, window);
        sendMessage(message.SerializeAsString());
        return;
    }

    Poco::FastMutex::ScopedLock creation(creationMutex_);
    registerWindow(windowId, window);
    awaitedWindowId_ = windowId;
    confirmedWindowId_ = 0;
    creationEvent_.reset();
    sendMessage(message.SerializeAsString());

    bool signalled = false;
    if (!ended_.load())
        signalled = creationEvent_.tryWait(settings_.creationTimeoutMs);
    // Unregistered before the wait ends, so that the end of the child is
    // never reported to a window whose creation failed.
    const bool created = confirmedWindowId_.load() == windowId;
    if (!created)
        unregisterWindowIf(windowId, window);
    awaitedWindowId_ = 0;
    if (created)
        return;

    if (ended_.load() || signalled) {
        throw std::runtime_error(std::string("The ") + kExecutableName +
                                 " application ended before it created window " + std::to_string(windowId) + ".");
    }
    // The child may still create the window later: ask it to close it again.
    cefclient_messages::windowMessage close;
    close.set_window_id(windowId);
    close.mutable_set_command()->set_command("close");
    sendMessage(close.SerializeAsString());
    throw std::runtime_error(std::string("The ") + kExecutableName + " application did not create window " +
                             std::to_string(windowId) + " within " + std::to_string(settings_.creationTimeoutMs) +
                             " ms.");
}

bool BrowserAppProcess::registerWindow(int windowId, webwindow_extprocess* window)
{
    MapEntry entry;
    entry.window = window;
    if (window != nullptr)
        entry.gate = window->useGate();
    bool wake = false;
    {
        Poco::Mutex::ScopedLock lock(mapMutex_);
        if (!windows_.emplace(windowId, std::move(entry)).second)
            return false;
        held_->retired.erase(windowId);
        if (window != nullptr && held_->windows.count(windowId) != 0) {
            held_->replayIds.push_back(windowId);
            replayWaiting_ = true;
            wake = true;
        }
    }
    if (wake)
        outBuffer_->wake();
    return true;
}

webwindow_extprocess* BrowserAppProcess::lookupWindow(int windowId)
{
    Poco::Mutex::ScopedLock lock(mapMutex_);
    const auto it = windows_.find(windowId);
    return it == windows_.end() ? nullptr : it->second.window;
}

std::vector<int> BrowserAppProcess::windowIds()
{
    std::vector<int> ids;
    Poco::Mutex::ScopedLock lock(mapMutex_);
    for (const auto& entry : windows_)
        ids.push_back(entry.first);
    return ids;
}

WindowUse BrowserAppProcess::useWindow(int windowId)
{
    Poco::Mutex::ScopedLock lock(mapMutex_);
    const auto it = windows_.find(windowId);
    if (it == windows_.end() || it->second.window == nullptr || !it->second.gate->enter())
        return WindowUse();
    return WindowUse(it->second.window, it->second.gate);
}

bool BrowserAppProcess::scriptSent(int windowId)
{
    {
        std::lock_guard<std::mutex> lock(scriptMutex_);
        if (scriptsClosed_ || ended_.load())
            return false;
        scripts_[windowId].push_back(std::chrono::steady_clock::now() +
                                     std::chrono::milliseconds(settings_.scriptTimeoutMs));
    }
    scriptChanged_.notify_all();
    return true;
}

bool BrowserAppProcess::takeScriptAnswer(int windowId)
{
    std::lock_guard<std::mutex> lock(scriptMutex_);
    const auto it = scripts_.find(windowId);
    if (it == scripts_.end() || it->second.empty())
        return false;
    it->second.pop_front();
    if (it->second.empty())
        scripts_.erase(it);
    return true;
}

void BrowserAppProcess::dropScripts(int windowId)
{
    std::lock_guard<std::mutex> lock(scriptMutex_);
    scripts_.erase(windowId);
}

void BrowserAppProcess::failScripts(int windowId, const std::string& reason)
{
    std::size_t count = 0;
    {
        std::lock_guard<std::mutex> lock(scriptMutex_);
        const auto it = scripts_.find(windowId);
        if (it == scripts_.end())
            return;
        count = it->second.size();
        scripts_.erase(it);
    }
    answerFailed(windowId, count, reason);
}

void BrowserAppProcess::answerFailed(int windowId, std::size_t count, const std::string& reason)
{
    WindowUse window = useWindow(windowId);
    for (std::size_t i = 0; i < count && window && !window.destroyed(); ++i) {
        host_handler::call(g_processLog, foundation::log::severity::error, "onJavaScriptReturn", windowId,
                           [&] { window->getEventHandler().onJavaScriptReturn(true, reason); });
    }
}

void BrowserAppProcess::watchScripts()
{
    TaskMark mark(this, TaskKind::scriptWatcher);
    const std::string reason = "The script did not return within " + std::to_string(settings_.scriptTimeoutMs) + " ms";
    std::unique_lock<std::mutex> lock(scriptMutex_);
    while (!scriptsClosed_) {
        auto next = std::chrono::steady_clock::time_point::max();
        for (const auto& waiting : scripts_)
            next = std::min(next, waiting.second.front());
        if (next == std::chrono::steady_clock::time_point::max())
            scriptChanged_.wait(lock);
        else
            scriptChanged_.wait_until(lock, next);
        const auto now = std::chrono::steady_clock::now();
        std::vector<std::pair<int, std::size_t>> expired;
        for (auto it = scripts_.begin(); it != scripts_.end();) {
            std::size_t count = 0;
            while (!it->second.empty() && it->second.front() <= now) {
                it->second.pop_front();
                ++count;
            }
            if (count > 0)
                expired.emplace_back(it->first, count);
            it = it->second.empty() ? scripts_.erase(it) : std::next(it);
        }
        if (expired.empty())
            continue;
        lock.unlock();
        for (const auto& each : expired)
            answerFailed(each.first, each.second, reason);
        lock.lock();
    }
}

void BrowserAppProcess::beginCreation()
{
    Poco::Mutex::ScopedLock lock(mapMutex_);
    ++creations_;
}

void BrowserAppProcess::endCreation()
{
    Poco::Mutex::ScopedLock lock(mapMutex_);
    if (creations_ > 0)
        --creations_;
}

bool BrowserAppProcess::unused()
{
    Poco::Mutex::ScopedLock lock(mapMutex_);
    return windows_.empty() && creations_ == 0;
}

void BrowserAppProcess::closeUntakenPopUps()
{
    std::vector<int> untaken;
    {
        Poco::Mutex::ScopedLock lock(mapMutex_);
        for (int id : announcedPopUps_)
            if (windows_.count(id) == 0)
                untaken.push_back(id);
        announcedPopUps_.clear();
        for (int id : untaken)
            retire(id);
    }
    for (int id : untaken) {
        cefclient_messages::windowMessage close;
        close.set_window_id(id);
        close.mutable_set_command()->set_command("close");
        sendMessage(close.SerializeAsString());
    }
}

std::size_t BrowserAppProcess::windowCount()
{
    Poco::Mutex::ScopedLock lock(mapMutex_);
    return windows_.size();
}

void BrowserAppProcess::unregisterWindow(int windowId)
{
    Poco::Mutex::ScopedLock lock(mapMutex_);
    if (windows_.erase(windowId) != 0)
        retire(windowId);
}

bool BrowserAppProcess::unregisterWindowIf(int windowId, const webwindow_extprocess* window)
{
    Poco::Mutex::ScopedLock lock(mapMutex_);
    const auto it = windows_.find(windowId);
    if (it == windows_.end() || it->second.window != window)
        return false;
    windows_.erase(it);
    retire(windowId);
    return true;
}

void BrowserAppProcess::setLastUpdateTime()
{
    Poco::FastMutex::ScopedLock lock(updateMutex_);
    lastUpdateUs_ = updateClockUs();
}

void BrowserAppProcess::setUpdateClock(UpdateClock clock)
{
    std::lock_guard<std::mutex> lock(g_updateClockMutex);
    g_updateClock = std::move(clock);
}

void BrowserAppProcess::sleepUntilTurn(long ms)
{
    std::function<void(long)> sleep;
    {
        std::lock_guard<std::mutex> lock(g_updateClockMutex);
        sleep = g_updateClock.sleep;
    }
    if (sleep)
        sleep(ms);
    else if (ms > 0)
        Poco::Thread::sleep(ms);
}

std::int64_t BrowserAppProcess::timeSinceLastUpdate()
{
    Poco::FastMutex::ScopedLock lock(updateMutex_);
    return updateClockUs() - lastUpdateUs_;
}

void BrowserAppProcess::stop()
{
    bool expected = false;
    if (!ended_.compare_exchange_strong(expected, true))
        return;
    if (!child_)
        return;
    if (!exitWatcherStarted_) {
        killChild();
        std::lock_guard<std::mutex> lock(reapMutex_);
        child_->wait();
        reaped_ = true;
        return;
    }
    if (!exitEvent_.tryWait(settings_.stopTimeoutMs)) {
        logProcess(foundation::log::severity::message, "The browser process did not end within " +
                                                           std::to_string(settings_.stopTimeoutMs) + " ms; killing it");
        killChild();
        exitEvent_.wait();
    }
}

bool BrowserAppProcess::shutdownWithin(long graceMs)
{
    try {
        stop();
    } catch (...) {
        return false;
    }
    drain_.stop();
    errBuffer_->requestStop();
    reader_.stop();
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(graceMs);
    auto left = [&] {
        const auto rest =
            std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
        return std::max<long>(1, static_cast<long>(rest.count()));
    };
    try {
        drain_.wait(left());
        try {
            reader_.wait(std::min<long>(kReaderGraceMs, left()));
        } catch (const Poco::TimeoutException&) {
            // The child is gone but something still holds its output open.
            outBuffer_->requestStop();
            reader_.wait(left());
        }
    } catch (const Poco::TimeoutException&) {
        return false;
    }
    while (!watcherDone_.load()) {
        if (std::chrono::steady_clock::now() >= deadline)
            return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return true;
}

void BrowserAppProcess::closeChildPipes()
{
    if (writer_)
        writer_->close();
    {
        Poco::Mutex::ScopedLock lock(sendMutex_);
        pipesClosed_ = true;
        inPipe_.close(Poco::Pipe::CLOSE_WRITE);
    }
    // The reader closes the output itself (it is the only one reading it);
    // anyone else only marks the input closed. The error pipe stays with the
    // drain, which ends when the child's standard error ends.
    if (onReaderThread()) {
        outBuffer_->requestStop();
        outPipe_.close(Poco::Pipe::CLOSE_READ);
    }
}

void BrowserAppProcess::finish() noexcept
{
    {
        std::lock_guard<std::mutex> lock(scriptMutex_);
        scriptsClosed_ = true;
    }
    scriptChanged_.notify_all();
    if (scriptWatcher_.joinable() && scriptWatcher_.get_id() != std::this_thread::get_id())
        scriptWatcher_.join();
    try {
        stop();
    } catch (const std::exception& e) {
        logProcess(foundation::log::severity::error, std::string("Something happened here. ") + e.what());
    } catch (...) {
        logProcess(foundation::log::severity::error, "Something happened here.");
    }
    try {
        // The child is gone now, so its output ends; but a process it started
        // may still hold the pipes open, so the reads are ended explicitly.
        drain_.stop();
        errBuffer_->requestStop();
        drain_.wait();
        reader_.stop();
        try {
            reader_.wait(kReaderGraceMs);
        } catch (const Poco::TimeoutException&) {
            logProcess(foundation::log::severity::message,
                       "The browser process's output did not end; stopping the reader");
        }
        outBuffer_->requestStop();
        reader_.wait();
        pool_.joinAll();
    } catch (...) {
        logProcess(foundation::log::severity::error, "Ending the browser process's tasks failed");
    }
    if (writer_)
        writer_->close();
    try {
        Poco::Mutex::ScopedLock lock(sendMutex_);
        pipesClosed_ = true;
        inPipe_.close();
        outPipe_.close();
        errPipe_.close();
    } catch (...) {
        foundation::log::log_swallowed("closing the browser process's pipes");
    }
    if (!ownCacheFolder_.empty()) {
        try {
            Poco::File(ownCacheFolder_).remove(true);
        } catch (...) {
            // A folder that is gone already, or cannot be removed, is left alone.
            foundation::log::log_swallowed("removing the browser cache folder");
        }
    }
}

bool BrowserAppProcess::withWindow(int windowId, const std::function<void(webwindow_extprocess&)>& action)
{
    WindowUse window = useWindow(windowId);
    if (!window)
        return false;
    action(*window.get());
    return true;
}
