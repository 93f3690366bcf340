// Drives one browser-window executable: its start (the fork and exec are in
// ChildLaunch.cpp), its three pipes, its tasks (the reader, which hands the
// windows' events out in turns from the queue that its frame thread fills;
// the drain of its standard error; the exit watcher) and the ordered
// shutdown of the tasks. They share the child's lifetime and its shutdown
// order, so they stay in one file. The wait for a window's creation and the
// forwarding to the member objects that keep the windows, scripts and events
// are in BrowserAppProcessWindows.cpp; the ending at the host's exit is in
// HostExit.cpp.

#include "BrowserAppProcess.h"

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <future>
#include <stdexcept>
#include <thread>

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <Poco/Exception.h>
#include <Poco/File.h>
#include <Poco/Path.h>

#include "BrowserAppProcessImpl.h"
#include "ProcessLog.h"
#include "StartArguments.h"
#include "cefclient_messages.pb.h"
#include "cefclient_utils.h"
#include "foundation/log/diagnostic_logger.h"
#include "foundation/log/function_trace_scope.h"
#include "foundation/log/swallowed.h"
#include "foundation/text/error.h"

namespace {

// Never destroyed: back-end threads may still log while static objects go.
foundation::log::diagnostic_logger& g_startupLog =
    *new foundation::log::diagnostic_logger("timing::browserAppProcessStartup");

// How long shutdown lets the reader finish the child's last messages.
constexpr long kReaderGraceMs = 2000;

enum class TaskKind { none, reader, frameReader, exitWatcher, drain, scriptWatcher };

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

// For a thread that runs one task to its end.
void markTaskThread(const BrowserAppProcess* owner, TaskKind kind)
{
    t_taskOwner = owner;
    t_taskKind = kind;
}

void logProcess(std::uint32_t severity, const std::string& text)
{
    process_log::write(severity, text);
}

// The browser processes whose start is under way, which the host's exit
// must end too: from before the child is started until the manager has
// taken the process over or the start has failed. Never destroyed: a start
// may still end while static objects go.
struct Starts {
    qx::Mutex mutex;
    qx::CondVar changed;
    std::vector<BrowserAppProcess*> running QX_GUARDED_BY(mutex);
    bool refused QX_GUARDED_BY(mutex) = false;
};

Starts& starts()
{
    static Starts* made = new Starts;
    return *made;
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
    : ownerPid_(::getpid()),
      startupOptions_(std::move(startupOptions)),
      debugPort_(debugPort),
      settings_(std::move(settings))
{
    FunctionTraceScope trace(g_startupLog, __PRETTY_FUNCTION__);
    impl_ = std::make_unique<Impl>(*this);
    setLastUpdateTime();
    try {
        const bool ownCache = startupOptions_.find("from-webwindow") == std::string::npos;
        if (ownCache)
            ownCacheFolder_ = start_arguments::makePrivateCacheFolder();
        noteCacheFolder(ownCacheFolder_, true);
        arguments_ = buildCommandLine(startupOptions_, debugPort_, locale, disableGpu, proxyServer, ownCacheFolder_);
        cachePath_ = ownCacheFolder_;
        parseStartupOptions(startupOptions_, arguments_, debugPort_, cachePath_);

        std::string executable = executablePath;
        if (executable.empty())
            executable = settings_.executablePath;
        if (executable.empty())
            executable = webwindowManager_extprocess::getDefaultExecutablePath();

        try {
            {
                // Under the lock that the exit takes, so that a child is
                // either started where the exit finds it or not at all.
                Starts& list = starts();
                qx::MutexLock lock(list.mutex);
                if (list.refused)
                    throw std::runtime_error("The host process is exiting: no browser process starts any more.");
                launchProcess(executable);
                list.running.push_back(this);
            }
            cefclient_utils::FrameWriter::Limits limits;
            limits.maxQueuedBytes = settings_.writeQueueBytes;
            limits.stallTimeoutMs = settings_.writeStallTimeoutMs;
            impl_->writer = std::make_unique<cefclient_utils::FrameWriter>(impl_->inPipe.writeHandle(), limits,
                                                                           [this] { childUnresponsive(); });
            // The drain runs from the start, so a child that writes much to
            // its standard error before it announces itself cannot block.
            impl_->startTask(impl_->drain);
            impl_->startTask(impl_->exitWatcher);
            exitWatcherStarted_ = true;
            impl_->startTask(impl_->reader);
            impl_->scripts.startOwing(
                [this] { markTaskThread(this, TaskKind::scriptWatcher); },
                "The script did not return within " + std::to_string(settings_.scriptTimeoutMs) + " ms",
                [this](int windowId) { impl_->dispatch.answerOwed(windowId); });
            impl_->requests.start([this] { markTaskThread(this, TaskKind::scriptWatcher); },
                                  [this](int windowId) { requestsExpired(windowId); });
        } catch (const Poco::Exception& e) {
            const int error = errno;
            throw std::runtime_error(e.displayText() + "\nerrno: " + std::to_string(error));
        }

        if (!impl_->processCreated.tryWait(settings_.startupTimeoutMs)) {
            ended_ = true;
            killChild();
            throw std::runtime_error(std::string("The ") + kExecutableName + " application did not start within " +
                                     std::to_string(settings_.startupTimeoutMs) + " ms and was stopped.");
        }
        if (ended_.load()) {
            // Released by the end of the child: wait for its status to be known.
            impl_->exitEvent.wait();
            throw std::runtime_error(launchFailure(exitCode_.load()));
        }
    } catch (...) {
        finish();
        startEnded();
        throw;
    }
}

void BrowserAppProcess::startEnded() noexcept
{
    Starts& list = starts();
    {
        qx::MutexLock lock(list.mutex);
        list.running.erase(std::remove(list.running.begin(), list.running.end(), this), list.running.end());
    }
    list.changed.notify_all();
}

void BrowserAppProcess::startTakenOver() noexcept
{
    startEnded();
}

void BrowserAppProcess::endStartsForExit(long graceMs) noexcept
{
    Starts& list = starts();
    // Only the starts of this process: a forked child finds its parent's too.
    auto own = [&list]() QX_REQUIRES(list.mutex) {
        return std::count_if(list.running.begin(), list.running.end(),
                             [](const BrowserAppProcess* process) { return !process->ownedByAnotherProcess(); });
    };
    qx::MutexLock lock(list.mutex);
    list.refused = true;
    for (BrowserAppProcess* process : list.running)
        process->killChild();
    if (!list.changed.wait_for(list.mutex, std::chrono::milliseconds(graceMs),
                               [&]() QX_REQUIRES(list.mutex) { return own() == 0; }))
        logProcess(foundation::log::severity::message,
                   "A browser process's start did not end within " + std::to_string(graceMs) + " ms of the exit");
}

BrowserAppProcess::~BrowserAppProcess()
{
    finish();
    startEnded();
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
        text += " (" + foundation::text::errno_text(errno) + ")";
    // What the child said last explains most failures; its standard error
    // ends with it, so the wait is short.
    qx::MutexLock lock(errLinesMutex_);
    errLinesChanged_.wait_for(errLinesMutex_, std::chrono::seconds(2),
                              [this]() QX_REQUIRES(errLinesMutex_) { return errEnded_; });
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
    const std::string folder = webwindowManager_extprocess::getLibraryFolder();
    impl_->child = std::make_unique<ChildProcess>(launchChild(executablePath, arguments_, folder, impl_->inPipe,
                                                              impl_->outPipe, impl_->errPipe, {{"LD_PRELOAD", ""}}));
    logProcess(foundation::log::severity::message,
               "Started " + executablePath + " as process " + std::to_string(impl_->child->id()));
}

bool BrowserAppProcess::ownedByAnotherProcess() const
{
    return ::getpid() != ownerPid_;
}

void BrowserAppProcess::abandon(BrowserAppProcess* process) noexcept
{
    // Allocation-free: a forked child of a threaded host may find the
    // allocator's state as another thread of the parent left it.
    static std::atomic<BrowserAppProcess*> abandoned{nullptr};
    process->abandonedNext_ = abandoned.load();
    while (!abandoned.compare_exchange_weak(process->abandonedNext_, process)) {}
}

long BrowserAppProcess::pid() const
{
    return impl_ && impl_->child ? static_cast<long>(impl_->child->id()) : 0;
}

void BrowserAppProcess::killChild() noexcept
{
    if (ownedByAnotherProcess())
        return;
    qx::MutexLock lock(reapMutex_);
    if (!impl_->child || reaped_)
        return;
    if (::kill(static_cast<pid_t>(impl_->child->id()), SIGKILL) != 0 && errno != ESRCH) {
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
    while (::waitid(P_PID, static_cast<id_t>(impl_->child->id()), &info, WEXITED | WNOWAIT) != 0 && errno == EINTR) {}
    try {
        qx::MutexLock lock(reapMutex_);
        code = impl_->child->wait();
        reaped_ = true;
    } catch (const Poco::Exception& e) {
        logProcess(foundation::log::severity::error, "Waiting for the browser process failed: " + e.displayText());
    }
    exitCode_ = code;
    impl_->exitEvent.set();
    logProcess(foundation::log::severity::message, "The browser process ended with " + std::to_string(code));

    bool expected = false;
    if (ended_.compare_exchange_strong(expected, true)) {
        impl_->dispatch.processEnded(awaitedWindowId_.load());
    }
    impl_->processCreated.set();
    impl_->creationEvent.set();
    watcherDone_ = true;
}

void BrowserAppProcess::dispatchMessages()
{
    TaskMark mark(this, TaskKind::reader);
    // The frames are read on a thread of their own, so that the windows'
    // events wait in turns (EventQueue) instead of in the pipe behind those of
    // a window whose handler is slow.
    // Detached, and waited for through its promise: when a handler on this
    // thread exits the host, nothing is left to join it, and a finished but
    // unjoined thread is a leak to the sanitizers.
    std::promise<void> framesDone;
    std::future<void> framesEnded = framesDone.get_future();
    std::thread([this, done = std::move(framesDone)]() mutable {
        {
            TaskMark frameMark(this, TaskKind::frameReader);
            try {
                readFrames();
            } catch (const std::exception& e) {
                logProcess(foundation::log::severity::error, std::string("Reading the frames failed: ") + e.what());
            }
            impl_->events.end();
        }
        done.set_value();
    }).detach();
    while (!impl_->reader.isStopped()) {
        std::string payload;
        const EventQueue::Next next = impl_->events.next(payload, std::chrono::milliseconds(100));
        if (next == EventQueue::Next::done)
            break;
        if (next == EventQueue::Next::frame) {
            cefclient_messages::windowMessage message;
            if (message.ParseFromString(payload)) {
                try {
                    impl_->dispatch.dispatch(message, payload);
                } catch (const std::exception& e) {
                    logProcess(foundation::log::severity::error, "Dispatching a message for window " +
                                                                     std::to_string(message.window_id()) +
                                                                     " failed: " + e.what());
                }
            }
        }
        // A handler may have taken a pop-up over, or a host thread registered
        // a window whose events were held.
        impl_->dispatch.replayHeld();
    }
    impl_->events.close();
    framesEnded.wait();
}

void BrowserAppProcess::readFrames()
{
    for (;;) {
        std::string payload;
        try {
            cefclient_utils::readMessageFromPipe(impl_->outReader, payload);
        } catch (const std::exception& e) {
            // For example no memory for a huge frame: drop it, unless the
            // stream itself is broken.
            logProcess(foundation::log::severity::error, std::string("Reading a frame failed: ") + e.what());
            payload.clear();
        }
        if (payload.empty()) {
            // Only the end of the child's output ends the reader; an empty or
            // oversized frame is dropped.
            if (!impl_->outReader.good())
                return;
            continue;
        }
        if (payload == cefclient_utils::kProcessCreated) {
            impl_->processCreated.set();
            continue;
        }
        if (payload == cefclient_utils::kClosePipes) {
            quitAfterLastWindow_ = true;
            closeChildPipes();
            // A creation waiting now cannot be answered any more.
            impl_->creationEvent.set();
            continue;
        }
        cefclient_messages::windowMessage message;
        if (!message.ParseFromString(payload)) {
            logProcess(foundation::log::severity::message,
                       "Dropped a frame of " + std::to_string(payload.size()) + " bytes that is no window message");
            continue;
        }
        // Routed as read: a pop-up's frames are held for it in the order the
        // browser sent them, whichever window's turn comes first.
        if (!impl_->dispatch.arrived(message, payload)) {
            impl_->events.wake();
            continue;
        }
        if (!impl_->events.push(message.window_id(), std::move(payload)))
            return;
    }
}

void BrowserAppProcess::drainErrorOutput()
{
    TaskMark mark(this, TaskKind::drain);
    constexpr std::size_t kMaxLogged = 4096;
    char buffer[1024];
    std::string line;
    while (!impl_->drain.isStopped()) {
        impl_->errReader.getline(buffer, 1023);
        const std::streamsize count = impl_->errReader.gcount();
        if (impl_->errReader.fail() && !impl_->errReader.eof() && !impl_->errReader.bad() && count > 0) {
            // A piece of a longer line: keep reading it.
            impl_->errReader.clear();
            if (line.size() < kMaxLogged)
                line.append(buffer, static_cast<std::size_t>(count));
            continue;
        }
        if (count > 0 && line.size() < kMaxLogged)
            line.append(buffer, std::strlen(buffer));
        if (!line.empty() && process_log::channel().enabled(foundation::log::severity::message))
            process_log::channel().write(foundation::log::severity::message,
                                         "Browser process: " + line.substr(0, kMaxLogged));
        if (!line.empty()) {
            {
                constexpr std::size_t kLinesKept = 5;
                qx::MutexLock lock(errLinesMutex_);
                errLines_.push_back(line.substr(0, 512));
                if (errLines_.size() > kLinesKept)
                    errLines_.pop_front();
            }
            errLinesChanged_.notify_all();
        }
        line.clear();
        if (!impl_->errReader.good())
            break;  // the child's standard error has ended
    }
    {
        qx::MutexLock lock(errLinesMutex_);
        errEnded_ = true;
    }
    errLinesChanged_.notify_all();
}

void BrowserAppProcess::sendMessage(const std::string& bytes)
{
    // In a forked child the pipe is the parent's: a frame written there would
    // reach the parent's windows.
    if (!impl_->writer || ownedByAnotherProcess())
        return;
    std::chrono::steady_clock::time_point hold;
    {
        qx::MutexLock lock(updateMutex_);
        hold = holdUntil_;
    }
    impl_->writer->send(bytes, hold);
}

void BrowserAppProcess::stop()
{
    if (ownedByAnotherProcess())
        return;
    bool expected = false;
    if (!ended_.compare_exchange_strong(expected, true))
        return;
    if (!impl_->child)
        return;
    if (!exitWatcherStarted_) {
        killChild();
        qx::MutexLock lock(reapMutex_);
        impl_->child->wait();
        reaped_ = true;
        return;
    }
    if (!impl_->exitEvent.tryWait(settings_.stopTimeoutMs)) {
        logProcess(foundation::log::severity::message, "The browser process did not end within " +
                                                           std::to_string(settings_.stopTimeoutMs) + " ms; killing it");
        killChild();
        impl_->exitEvent.wait();
    }
}

bool BrowserAppProcess::shutdownWithin(long graceMs)
{
    if (ownedByAnotherProcess())
        return false;
    try {
        stop();
    } catch (...) {
        return false;
    }
    impl_->drain.stop();
    impl_->errBuffer.requestStop();
    impl_->reader.stop();
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(graceMs);
    auto left = [&] {
        const auto rest =
            std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
        return std::max<long>(1, static_cast<long>(rest.count()));
    };
    try {
        impl_->drain.wait(left());
        try {
            impl_->reader.wait(std::min<long>(kReaderGraceMs, left()));
        } catch (const Poco::TimeoutException&) {
            // The child is gone but something still holds its output open.
            impl_->outBuffer.requestStop();
            impl_->reader.wait(left());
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
    if (impl_->writer)
        impl_->writer->close();
    impl_->inPipe.close(ChildPipe::CLOSE_WRITE);
    // The thread that reads the frames closes the output itself (it is the
    // only one reading it); anyone else only marks the input closed. The
    // error pipe stays with the drain, which ends when the child's standard
    // error ends.
    if (t_taskOwner == this && t_taskKind == TaskKind::frameReader) {
        impl_->outBuffer.requestStop();
        impl_->outPipe.close(ChildPipe::CLOSE_READ);
    }
}

void BrowserAppProcess::finish() noexcept
{
    if (!impl_)
        return;
    if (ownedByAnotherProcess()) {
        // The parent's tasks are not in this process and its child is not
        // this process's to stop: nothing is joined, closed or removed.
        (void)impl_.release();
        return;
    }
    impl_->scripts.close();
    impl_->requests.close();
    try {
        stop();
    } catch (const std::exception& e) {
        logProcess(foundation::log::severity::error, std::string("Ending the browser process failed: ") + e.what());
    } catch (...) {
        logProcess(foundation::log::severity::error, "Ending the browser process failed");
    }
    try {
        // The child is gone now, so its output ends; but a process it started
        // may still hold the pipes open, so the reads are ended explicitly.
        impl_->drain.stop();
        impl_->errBuffer.requestStop();
        impl_->drain.wait();
        impl_->reader.stop();
        try {
            impl_->reader.wait(kReaderGraceMs);
        } catch (const Poco::TimeoutException&) {
            logProcess(foundation::log::severity::message,
                       "The browser process's output did not end; stopping the reader");
        }
        impl_->outBuffer.requestStop();
        impl_->reader.wait();
        impl_->pool.joinAll();
    } catch (...) {
        logProcess(foundation::log::severity::error, "Ending the browser process's tasks failed");
    }
    if (impl_->writer)
        impl_->writer->close();
    try {
        impl_->inPipe.close();
        impl_->outPipe.close();
        impl_->errPipe.close();
    } catch (...) {
        foundation::log::log_swallowed("closing the browser process's pipes");
    }
    removeOwnCacheFolder();
}

void BrowserAppProcess::removeOwnCacheFolder() noexcept
{
    if (ownCacheFolder_.empty() || ownedByAnotherProcess())
        return;
    try {
        Poco::File(ownCacheFolder_).remove(true);
        noteCacheFolder(ownCacheFolder_, false);
    } catch (...) {
        // A folder that is gone already, or cannot be removed, is left alone.
        foundation::log::log_swallowed("removing the browser cache folder");
    }
}
