#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <set>
#include <thread>
#include <cstdint>
#include <functional>
#include <istream>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include <Poco/Activity.h>
#include <Poco/Event.h>
#include <Poco/Mutex.h>
#include <Poco/Pipe.h>
#include <Poco/PipeStream.h>
#include <Poco/Process.h>
#include <Poco/RunnableAdapter.h>
#include <Poco/ThreadPool.h>
#include <Poco/Timestamp.h>

#include "foundation/core/UseGate.h"
#include "webwindowManager_extprocess.h"

namespace cefclient_messages {
class windowMessage;
}
namespace google {
namespace protobuf {
class LogSilencer;
}
}  // namespace google

class webwindow_extprocess;
class PipeReadBuffer;
namespace cefclient_utils {
class FrameWriter;
}

// A registered window held for one call: another thread cannot destroy it
// until the use ends. The window may destroy itself on this thread (from
// inside its own handler); destroyed() tells.
class WindowUse {
public:
    WindowUse() = default;
    WindowUse(webwindow_extprocess* window, std::shared_ptr<UseGate> gate) : window_(window), gate_(std::move(gate)) {}
    WindowUse(WindowUse&& other) noexcept : window_(other.window_), gate_(std::move(other.gate_))
    {
        other.window_ = nullptr;
    }
    WindowUse& operator=(WindowUse&&) = delete;
    WindowUse(const WindowUse&) = delete;
    WindowUse& operator=(const WindowUse&) = delete;
    ~WindowUse()
    {
        if (gate_)
            gate_->leave();
    }
    explicit operator bool() const { return window_ != nullptr; }
    webwindow_extprocess* get() const { return window_; }
    webwindow_extprocess* operator->() const { return window_; }
    bool destroyed() const { return gate_ && gate_->isClosed(); }

private:
    webwindow_extprocess* window_ = nullptr;
    std::shared_ptr<UseGate> gate_;
};

// Host-side driver of one running browser-window executable: launches it with
// three pipes, waits for it to announce itself, carries window messages to it,
// dispatches its events to the windows' handlers and supervises its end.
class BrowserAppProcess {
public:
    BrowserAppProcess(std::string startupOptions, int debugPort, std::string locale, bool disableGpu,
                      std::string proxyServer, std::string executablePath,
                      BrowserProcessSettings settings = BrowserProcessSettings());
    ~BrowserAppProcess();

    BrowserAppProcess(const BrowserAppProcess&) = delete;
    BrowserAppProcess& operator=(const BrowserAppProcess&) = delete;

    // Queues one frame for the child; lost without notice once the child is
    // gone. Waits only while the queue is full, and at most the stall time:
    // then the child is taken as hung and killed.
    void sendMessage(const std::string& bytes);

    // Registers the window, sends its creation message and waits until the
    // child reports it created. Throws std::runtime_error, with the window
    // unregistered, when the child ends first or does not answer in time.
    void sendAndWait(webwindow_extprocess* window, const cefclient_messages::windowMessage& message, int windowId);

    // False when the id is taken; the first window keeps it. Events that
    // the browser sent for the id before (a pop-up not yet taken over) are
    // then replayed on the reader, in order, before any later one.
    bool registerWindow(int windowId, webwindow_extprocess* window);
    // Events held for a window that is not registered (yet), for tests.
    std::size_t heldEventCount(int windowId);
    webwindow_extprocess* lookupWindow(int windowId);
    std::vector<int> windowIds();
    std::size_t windowCount();
    void unregisterWindow(int windowId);
    // The registered window, held for a call (no lock is held meanwhile);
    // empty when none is registered or it is being destroyed.
    WindowUse useWindow(int windowId);
    // Runs `action` on the registered window through useWindow. False when
    // not registered.
    bool withWindow(int windowId, const std::function<void(webwindow_extprocess&)>& action);
    // Removes the entry only while it still maps to `window`; true when it did.
    bool unregisterWindowIf(int windowId, const webwindow_extprocess* window);

    // A window creation under way counts as a window of the process.
    void beginCreation();
    void endCreation();
    // No window registered and no creation under way.
    bool unused();
    // Asks the child to close the page pop-ups it announced that no host
    // window took over.
    void closeUntakenPopUps();

    // Scripts of executeJS: each gets exactly one answer. scriptSent counts
    // one for the window (false when the process has ended: no answer can
    // come). An answer from the page takes the oldest (false when none is
    // waiting: a late answer of a script already failed). The rest fail the
    // waiting scripts through the window's handler, on the calling thread;
    // dropScripts forgets them without a word (the window is destroyed).
    bool scriptSent(int windowId);
    bool takeScriptAnswer(int windowId);
    void failScripts(int windowId, const std::string& reason);
    void dropScripts(int windowId);

    void setLastUpdateTime();
    std::int64_t timeSinceLastUpdate();
    // The clock of the update spacing (microseconds) and the sleep of a host
    // thread waiting its turn: the real ones unless a test put its own; empty
    // functions put the real ones back.
    struct UpdateClock {
        std::function<std::int64_t()> nowUs;
        std::function<void(long ms)> sleep;
    };
    static void setUpdateClock(UpdateClock clock);
    static void sleepUntilTurn(long ms);
    // The spacing of window updates without sleeping (for the back end's own
    // threads): frames queued from now on leave after `delayMs`, and with
    // `stamp` the last update counts as made then.
    void holdUpdates(long delayMs, bool stamp);

    bool hasEnded() const { return ended_.load(); }
    // The child announced that it ends because its last window closed.
    bool quitAfterLastWindow() const { return quitAfterLastWindow_.load(); }
    void stop();
    // Stops the child and ends the tasks; false when a task is still busy
    // after `graceMs` (in a host handler), the rest then being left to the
    // destructor.
    bool shutdownWithin(long graceMs);
    void closeChildPipes();

    const std::vector<std::string>& arguments() const { return arguments_; }
    int debugPort() const { return debugPort_; }
    const std::string& cachePath() const { return cachePath_; }
    const std::string& ownCacheFolder() const { return ownCacheFolder_; }
    Poco::ProcessHandle::PID pid() const;
    int exitCode() const { return exitCode_.load(); }

    // True on the threads of any browser process's own tasks (reader, exit
    // watcher, drain): waiting there for those tasks would never end.
    static bool onBackendTaskThread();
    // True on the reader thread of this process.
    bool onReaderThread() const;

    // The child's argument list before the startup options; `ownCacheFolder`
    // is the cache folder to pass (unused when the options hold "from-webwindow").
    static std::vector<std::string> buildCommandLine(const std::string& startupOptions, int debugPort,
                                                     const std::string& locale, bool disableGpu,
                                                     const std::string& proxyServer, const std::string& ownCacheFolder);
    // Splits startup options into arguments appended to `arguments`, applying
    // the debug-port and cache-path overrides. Throws std::out_of_range for
    // an override without a value.
    static void parseStartupOptions(const std::string& options, std::vector<std::string>& arguments, int& debugPort,
                                    std::string& cachePath);
    static void applyStartupOverride(const std::string& token, int& debugPort, std::string& cachePath);

private:
    void launchProcess(const std::string& executablePath);
    void startTask(Poco::Runnable& task);
    void watchProcessExit();
    void dispatchMessages();
    void drainErrorOutput();
    std::string launchFailure(int exitCode);
    void dispatchWindowMessage(const cefclient_messages::windowMessage& message, const std::string& payload);
    void dispatchToWindow(const cefclient_messages::windowMessage& message);
    // Whether a message for `windowId` is dispatched now, was held for a
    // window not registered yet (or behind the held ones of a window that
    // was just registered), or is dropped (a window that has gone).
    enum class Route { dispatch, held, dropped };
    Route route(int windowId, const std::string& payload);
    // Replays the held events of windows registered since (reader thread).
    void replayHeldEvents();
    // The window has gone: its id takes no more held events (under the map lock).
    void retire(int windowId);
    // The browser announced a pop-up under `windowId` (under the map lock).
    void popUpAnnounced(int windowId);
    void watchScripts();
    void answerFailed(int windowId, std::size_t count, const std::string& reason);
    void finish() noexcept;
    void killChild() noexcept;
    void childUnresponsive() noexcept;

    std::unique_ptr<Poco::ProcessHandle> child_;
    Poco::Pipe outPipe_;
    std::unique_ptr<PipeReadBuffer> outBuffer_;
    std::istream outReader_{nullptr};
    Poco::Pipe inPipe_;
    std::unique_ptr<cefclient_utils::FrameWriter> writer_;
    Poco::Pipe errPipe_;
    std::unique_ptr<PipeReadBuffer> errBuffer_;
    std::istream errReader_{nullptr};
    std::unique_ptr<google::protobuf::LogSilencer> logSilencer_;
    Poco::Activity<BrowserAppProcess> reader_;
    Poco::Activity<BrowserAppProcess> drain_;
    Poco::RunnableAdapter<BrowserAppProcess> exitWatcher_;
    bool exitWatcherStarted_ = false;
    Poco::Event exitEvent_{Poco::Event::EVENT_MANUALRESET};
    Poco::Mutex sendMutex_;
    bool pipesClosed_ = false;
    // Held while the child is signalled and while it is reaped, so that a
    // kill never reaches a process that took over its id.
    std::mutex reapMutex_;
    bool reaped_ = false;
    std::atomic<bool> ended_{false};
    std::atomic<int> exitCode_{0};
    // The child's last lines of standard error, for the launch error.
    std::mutex errLinesMutex_;
    std::condition_variable errLinesChanged_;
    std::deque<std::string> errLines_;
    bool errEnded_ = false;
    std::string executablePath_;
    Poco::Event processCreated_{Poco::Event::EVENT_MANUALRESET};
    struct MapEntry {
        webwindow_extprocess* window = nullptr;
        std::shared_ptr<UseGate> gate;
    };
    std::map<int, MapEntry> windows_;
    int creations_ = 0;                 // under the map lock
    std::vector<int> announcedPopUps_;  // under the map lock
    // Frames for ids not registered yet, held until a window takes the id
    // (under the map lock).
    struct HeldFrames;
    std::unique_ptr<HeldFrames> held_;
    std::atomic<bool> replayWaiting_{false};
    std::atomic<bool> watcherDone_{false};
    std::atomic<bool> quitAfterLastWindow_{false};

    std::mutex scriptMutex_;
    std::condition_variable scriptChanged_;
    std::map<int, std::deque<std::chrono::steady_clock::time_point>> scripts_;  // deadlines, oldest first
    std::set<int> loadStarted_;  // windows whose page started loading once
    bool scriptsClosed_ = false;
    std::thread scriptWatcher_;
    Poco::Mutex mapMutex_;
    std::string cachePath_;
    std::string ownCacheFolder_;
    Poco::FastMutex updateMutex_;
    std::int64_t lastUpdateUs_ = 0;
    std::chrono::steady_clock::time_point holdUntil_{};
    Poco::ThreadPool pool_;
    Poco::Event creationEvent_{Poco::Event::EVENT_MANUALRESET};
    Poco::FastMutex creationMutex_;
    std::atomic<int> awaitedWindowId_{0};
    std::atomic<int> confirmedWindowId_{0};
    std::string startupOptions_;
    std::vector<std::string> arguments_;
    int debugPort_;
    BrowserProcessSettings settings_;
};
