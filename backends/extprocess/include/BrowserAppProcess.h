#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include <sys/types.h>

#include "foundation/core/UseGate.h"
#include "foundation/core/thread_annotations.h"
#include "webwindowManager_extprocess.h"

namespace cefclient_messages {
class windowMessage;
}

class webwindow_extprocess;
namespace webwindow_util {
class IEventHandler;
}

// A live child did not answer a window creation in time. It was told to close
// the window, so another child would not help: the creation is not retried.
class WindowCreationTimeout : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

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
    // unregistered, when the child ends or announces its end first, and
    // WindowCreationTimeout when it does not answer in time.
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
    // The same for those that window `openerId` opened (it has closed).
    void closeUntakenPopUpsOf(int openerId);

    // Scripts of executeJS: each gets exactly one answer. scriptSent counts
    // one for the window and gives the id its message and answer carry (0
    // when the process has ended: no answer can come). An answer from the
    // page takes the script with its id, the oldest when it has none (false
    // when that script does not wait: a late answer of a script already
    // failed). The rest fail the waiting scripts through the window's
    // handler, on the calling thread; dropScripts forgets them without a word
    // (the window is destroyed while the host exits).
    std::uint64_t scriptSent(int windowId);
    bool takeScriptAnswer(int windowId, std::uint64_t scriptId);
    void failScripts(int windowId, const std::string& reason);
    // The window closes: its waiting scripts become owed failures (answerOwed
    // delivers them), and scriptSent takes none for it any more (until a
    // window registers under the id again), so a script racing the close is
    // answered once, by one of them.
    void closeScripts(int windowId, const std::string& reason);
    bool scriptsClosed(int windowId);
    // The window's page process ended and no new page has started loading.
    bool pageGone(int windowId);
    void dropScripts(int windowId);

    // Screenshots and PDFs: each gets exactly one answer, as scripts do. A
    // request counted here (false: the window was closed or the process
    // ended, so the caller answers it at once) is answered by the browser or
    // as failed when its window closes (closeRequests makes them owed) or
    // the process ends; dropRequests forgets them without a word (the window
    // is destroyed while the host exits).
    bool screenshotSent(int windowId);
    bool pdfSent(int windowId);
    void closeRequests(int windowId);
    void dropRequests(int windowId);
    // Delivers the failures owed to the window (scripts, then screenshots and
    // PDFs) to `handler` on this thread, one at a time, as long as `gate` is
    // open: a handler may destroy its window inside one of them, and that
    // window's destructor (which passes no gate) delivers the rest.
    void answerOwed(int windowId, webwindow_util::IEventHandler& handler, std::shared_ptr<UseGate> gate);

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

    // Removes the cache folders of this host's browser processes that are
    // not removed yet: the host exits, and another of its threads may still
    // be letting a process go, which the exit does not wait for.
    static void removeCacheFoldersForExit() noexcept;

    // Also true in a process forked from the one that started the child.
    bool hasEnded() const { return ended_.load() || ownedByAnotherProcess(); }
    // True in a process forked from the one that started the child: there
    // the child, its pipes, its tasks and its cache folder are the parent's,
    // and nothing of them is touched or waited for.
    bool ownedByAnotherProcess() const;
    // Leaves a process object of a forked parent as it is, never destroyed
    // (its threads are not in this process; joining them would never end).
    static void abandon(BrowserAppProcess* process) noexcept;
    // The child announced that it ends because its last window closed.
    bool quitAfterLastWindow() const { return quitAfterLastWindow_.load(); }
    void stop();
    // Stops the child and ends the tasks; false when a task is still busy
    // after `graceMs` (in a host handler), the rest then being left to the
    // destructor.
    bool shutdownWithin(long graceMs);
    void closeChildPipes();
    // The host exits with this process's windows open: they are closed, the
    // child is given `graceMs` to end (then killed), the reader and the drain
    // are ended when they can be within that time, the script watcher and
    // the writer when no handler runs any more (`handlersEnded`), and the
    // cache folder is removed.
    void endForExit(long graceMs, bool handlersEnded) noexcept;
    // The host exits: from now on no browser process starts in this process,
    // the children of starts under way are killed, and `graceMs` is given to
    // those starts to end (a successful one ends with startTakenOver).
    static void endStartsForExit(long graceMs) noexcept;
    // The manager has taken this started process over: the exit reaches it
    // through the manager from now on.
    void startTakenOver() noexcept;

    const std::vector<std::string>& arguments() const { return arguments_; }
    int debugPort() const { return debugPort_; }
    const std::string& cachePath() const { return cachePath_; }
    const std::string& ownCacheFolder() const { return ownCacheFolder_; }
    // The child's process id; 0 before it was started.
    long pid() const;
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
    // The child, its pipes, the pool and the back end's tasks (Poco kept out
    // of this header), the window registry, the script deadlines and the
    // event dispatch.
    struct Impl;

    void launchProcess(const std::string& executablePath);
    void watchProcessExit();
    void dispatchMessages();
    void readFrames();
    void drainErrorOutput();
    std::string launchFailure(int exitCode) QX_EXCLUDES(errLinesMutex_);
    // Screenshots and PDFs the browser did not answer in time.
    void requestsExpired(int windowId);
    void windowCreated(int windowId);
    void windowNotCreated(int windowId);
    // Why the browser did not create the window: its line on standard error
    // that names it (waited for a moment: it comes on another pipe).
    std::string notCreatedReason(int windowId) QX_EXCLUDES(errLinesMutex_);
    // Asks the child to close the window `windowId`.
    void sendClose(int windowId);
    void finish() noexcept;
    void startEnded() noexcept;
    void removeOwnCacheFolder() noexcept;
    // Keeps the folder for the exit (`live`) or forgets it (removed).
    static void noteCacheFolder(const std::string& folder, bool live);
    void killChild() noexcept QX_EXCLUDES(reapMutex_);
    void childUnresponsive() noexcept;

    std::unique_ptr<Impl> impl_;
    // The process that started the child.
    const pid_t ownerPid_;
    // The chain of abandoned objects (see abandon), so that they stay reachable.
    BrowserAppProcess* abandonedNext_ = nullptr;
    bool exitWatcherStarted_ = false;
    // Held while the child is signalled and while it is reaped, so that a
    // kill never reaches a process that took over its id.
    qx::Mutex reapMutex_;
    bool reaped_ QX_GUARDED_BY(reapMutex_) = false;
    std::atomic<bool> ended_{false};
    std::atomic<int> exitCode_{0};
    // The child's last lines of standard error, for the launch error.
    qx::Mutex errLinesMutex_;
    qx::CondVar errLinesChanged_;
    std::deque<std::string> errLines_ QX_GUARDED_BY(errLinesMutex_);
    bool errEnded_ QX_GUARDED_BY(errLinesMutex_) = false;
    std::string executablePath_;
    std::atomic<bool> watcherDone_{false};
    std::atomic<bool> quitAfterLastWindow_{false};
    std::string cachePath_;
    std::string ownCacheFolder_;
    qx::Mutex updateMutex_;
    std::int64_t lastUpdateUs_ QX_GUARDED_BY(updateMutex_) = 0;
    std::chrono::steady_clock::time_point holdUntil_ QX_GUARDED_BY(updateMutex_){};
    // One window creation waits for its confirmation at a time.
    qx::Mutex creationMutex_;
    std::atomic<int> awaitedWindowId_{0};
    std::atomic<int> confirmedWindowId_{0};
    std::atomic<int> refusedWindowId_{0};
    std::string startupOptions_;
    std::vector<std::string> arguments_;
    int debugPort_;
    BrowserProcessSettings settings_;
};
