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
    WindowUse(webwindow_extprocess* window, std::shared_ptr<UseGate> gate)
        : _window(window), _gate(std::move(gate))
    {
    }
    WindowUse(WindowUse&& other) noexcept : _window(other._window), _gate(std::move(other._gate))
    {
        other._window = nullptr;
    }
    WindowUse& operator=(WindowUse&&) = delete;
    WindowUse(const WindowUse&) = delete;
    WindowUse& operator=(const WindowUse&) = delete;
    ~WindowUse()
    {
        if (_gate)
            _gate->leave();
    }
    explicit operator bool() const { return _window != nullptr; }
    webwindow_extprocess* get() const { return _window; }
    webwindow_extprocess* operator->() const { return _window; }
    bool destroyed() const { return _gate && _gate->isClosed(); }

private:
    webwindow_extprocess* _window = nullptr;
    std::shared_ptr<UseGate> _gate;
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
    void sendAndWait(webwindow_extprocess* window, const cefclient_messages::windowMessage& message,
                     int windowId);

    // False when the id is taken; the first window keeps it.
    bool registerWindow(int windowId, webwindow_extprocess* window);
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
    // The spacing of window updates without sleeping (for the back end's own
    // threads): frames queued from now on leave after `delayMs`, and with
    // `stamp` the last update counts as made then.
    void holdUpdates(long delayMs, bool stamp);

    bool hasEnded() const { return _ended.load(); }
    // The child announced that it ends because its last window closed.
    bool quitAfterLastWindow() const { return _quitAfterLastWindow.load(); }
    void stop();
    // Stops the child and ends the tasks; false when a task is still busy
    // after `graceMs` (in a host handler), the rest then being left to the
    // destructor.
    bool shutdownWithin(long graceMs);
    void closeChildPipes();

    const std::vector<std::string>& arguments() const { return _arguments; }
    int debugPort() const { return _debugPort; }
    const std::string& cachePath() const { return _cachePath; }
    const std::string& ownCacheFolder() const { return _ownCacheFolder; }
    Poco::ProcessHandle::PID pid() const;
    int exitCode() const { return _exitCode.load(); }

    // True on the threads of any browser process's own tasks (reader, exit
    // watcher, drain): waiting there for those tasks would never end.
    static bool onBackendTaskThread();
    // True on the reader thread of this process.
    bool onReaderThread() const;

    // The child's argument list before the startup options; `ownCacheFolder`
    // is the cache folder to pass (unused when the options hold "from-webwindow").
    static std::vector<std::string> buildCommandLine(const std::string& startupOptions, int debugPort,
                                                     const std::string& locale, bool disableGpu,
                                                     const std::string& proxyServer,
                                                     const std::string& ownCacheFolder);
    // Splits startup options into arguments appended to `arguments`, applying
    // the debug-port and cache-path overrides. Throws std::out_of_range for
    // an override without a value.
    static void parseStartupOptions(const std::string& options, std::vector<std::string>& arguments,
                                    int& debugPort, std::string& cachePath);
    static void applyStartupOverride(const std::string& token, int& debugPort, std::string& cachePath);

private:
    void launchProcess(const std::string& executablePath);
    void startTask(Poco::Runnable& task);
    void watchProcessExit();
    void dispatchMessages();
    void drainErrorOutput();
    std::string launchFailure(int exitCode);
    void dispatchWindowMessage(const cefclient_messages::windowMessage& message);
    void watchScripts();
    void answerFailed(int windowId, std::size_t count, const std::string& reason);
    void finish() noexcept;
    void killChild() noexcept;
    void childUnresponsive() noexcept;

    std::unique_ptr<Poco::ProcessHandle> _child;
    Poco::Pipe _outPipe;
    std::unique_ptr<PipeReadBuffer> _outBuffer;
    std::istream _outReader{nullptr};
    Poco::Pipe _inPipe;
    std::unique_ptr<cefclient_utils::FrameWriter> _writer;
    Poco::Pipe _errPipe;
    std::unique_ptr<PipeReadBuffer> _errBuffer;
    std::istream _errReader{nullptr};
    std::unique_ptr<google::protobuf::LogSilencer> _logSilencer;
    Poco::Activity<BrowserAppProcess> _reader;
    Poco::Activity<BrowserAppProcess> _drain;
    Poco::RunnableAdapter<BrowserAppProcess> _exitWatcher;
    bool _exitWatcherStarted = false;
    Poco::Event _exitEvent{Poco::Event::EVENT_MANUALRESET};
    Poco::Mutex _sendMutex;
    bool _pipesClosed = false;
    // Held while the child is signalled and while it is reaped, so that a
    // kill never reaches a process that took over its id.
    std::mutex _reapMutex;
    bool _reaped = false;
    std::atomic<bool> _ended{false};
    std::atomic<int> _exitCode{0};
    // The child's last lines of standard error, for the launch error.
    std::mutex _errLinesMutex;
    std::condition_variable _errLinesChanged;
    std::deque<std::string> _errLines;
    bool _errEnded = false;
    std::string _executablePath;
    Poco::Event _processCreated{Poco::Event::EVENT_MANUALRESET};
    struct MapEntry {
        webwindow_extprocess* window = nullptr;
        std::shared_ptr<UseGate> gate;
    };
    std::map<int, MapEntry> _windows;
    int _creations = 0;                 // under the map lock
    std::vector<int> _announcedPopUps;  // under the map lock
    std::atomic<bool> _watcherDone{false};
    std::atomic<bool> _quitAfterLastWindow{false};

    std::mutex _scriptMutex;
    std::condition_variable _scriptChanged;
    std::map<int, std::deque<std::chrono::steady_clock::time_point>> _scripts;  // deadlines, oldest first
    std::set<int> _loadStarted;  // windows whose page started loading once
    bool _scriptsClosed = false;
    std::thread _scriptWatcher;
    Poco::Mutex _mapMutex;
    std::string _cachePath;
    std::string _ownCacheFolder;
    Poco::FastMutex _updateMutex;
    Poco::Timestamp _lastUpdate;
    std::chrono::steady_clock::time_point _holdUntil{};
    Poco::ThreadPool _pool;
    Poco::Event _creationEvent{Poco::Event::EVENT_MANUALRESET};
    Poco::FastMutex _creationMutex;
    std::atomic<int> _awaitedWindowId{0};
    std::atomic<int> _confirmedWindowId{0};
    std::string _startupOptions;
    std::vector<std::string> _arguments;
    int _debugPort;
    BrowserProcessSettings _settings;
};
