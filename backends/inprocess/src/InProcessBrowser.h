#pragma once

// The in-process browser: the browser application that runs the engine
// inside the host process on a UI thread of its own (the GTK main loop and
// client::MainMessageLoop run there, so a host needs no GTK loop), and the
// browser window that applies each operation of a web window on that thread.
//
// The engine starts with the first window and stops once its last window
// (pop-ups included) has closed; a later window starts it again.

#include <atomic>
#include <chrono>
#include <functional>
#include <map>
#include <memory>
#include "foundation/core/thread_annotations.h"
#include <string>
#include <thread>
#include <vector>

#include "BrowserAppInProcess.h"
#include "InProcessWindowEventHandler.h"
#include "ScriptDeadlines.h"

namespace client {
class MainMessageLoop;
}

class InProcessBrowserApp : public BrowserAppInProcess, public InProcessWindowEventHandler::Host {
public:
    // Bounds of the waits on the UI thread.
    static constexpr std::chrono::seconds kStartLimit{30};
    static constexpr std::chrono::seconds kStopLimit{30};
    static constexpr std::chrono::seconds kExitLimit{10};

    InProcessBrowserApp(std::string startupOptions, std::string locale, int debugPort, bool disableGpu,
                        std::string proxyServer);
    ~InProcessBrowserApp() override;

    CefRefPtr<IBrowserWindowInProcess> createBrowserWindow(webwindow_inprocess* owner, std::string url,
                                                           webwindow_defs::_WindowPosition position,
                                                           std::string windowType, std::string cachePath,
                                                           bool zoomEnabled) override;
    CefRefPtr<IBrowserWindowInProcess> attachBrowserWindow(webwindow_inprocess* owner, int windowId) override;
    bool isBrowserRunning() const override;

    bool preparePopUp(InProcessWindowEventHandler& opener, const CefString& targetUrl, const CefPopupFeatures& features,
                      CefWindowInfo& windowInfo, CefRefPtr<CefClient>& client) override;
    void windowClosed(InProcessWindowEventHandler& window) override;
    ScriptDeadlines* scripts() override { return scripts_.get(); }
    ScriptDeadlines* pdfs() override { return pdfs_.get(); }

    // Runs `task` on the UI thread, after the tasks posted before it; false
    // (and nothing runs) when the engine does not run.
    bool post(std::function<void()> task);

    // Runs `task` (an answer to a host call) on the UI thread: on the
    // engine's loop while it runs, else while the thread idles between runs;
    // dropped, with one log line, once the host's exit has begun.
    void answer(const char* what, std::function<void()> task);
    // True (logged once) when the host's exit has begun: `what` is dropped.
    bool droppedForExit(const char* what);

    // Host exit: no event reaches a host any more; the engine is shut down
    // and its thread joined, or left behind after a bounded wait.
    void stopForExit();
    // True in a process forked from the one that made this object: the
    // engine and its thread are the parent's, and nothing of them is touched.
    bool ownedByAnotherProcess() const;

private:
    enum class State { Stopped, Starting, Running, Stopping };

    // Counts one more window, starting the engine when it does not run.
    void acquireEngine();
    // What one run of the engine starts with.
    struct StartRequest {
        CefRefPtr<ClientAppInProcess> clientApp;
        std::vector<std::string> libraryArgs;
        std::vector<std::string> engineArgs;
    };
    // The UI thread: runs the engine once per start request until the exit.
    void uiThreadMain();
    void runEngine(StartRequest& request);
    void windowGone() QX_REQUIRES(mutex_);
    // Runs the queued answers outside the lock (UI thread, engine stopped).
    void runIdleTasks(qx::MutexLock& lock) QX_REQUIRES(mutex_);
    void logDrop(const char* what);
    // Scripts of the window not answered in time (watcher thread).
    void scriptsExpired(int windowId, std::size_t count);
    // PDFs the engine did not answer in time (watcher thread).
    void pdfsExpired(int windowId, std::size_t count);
    // Answers `count` expired requests of the window with `fail` (UI thread).
    void failExpired(int windowId, std::size_t count, std::function<void(InProcessWindowEventHandler&)> fail);
    void stopIfIdle();
    // Tells the UI thread that a start, an answer or the exit waits.
    void wakeUiThread() QX_REQUIRES(mutex_);
    // Ends the engine's run and its thread (bounded, see stopForExit).
    void shutDownEngine();

    const long ownerPid_;
    mutable qx::Mutex mutex_;
    qx::CondVar stateChanged_;
    State state_ QX_GUARDED_BY(mutex_) = State::Stopped;
    // Started and given up under mutex_; joined by shutDownEngine alone,
    // after it released the lock.
    std::thread thread_;
    std::unique_ptr<StartRequest> request_ QX_GUARDED_BY(mutex_);
    bool exitRequested_ QX_GUARDED_BY(mutex_) = false;
    bool exitBegun_ QX_GUARDED_BY(mutex_) = false;
    std::vector<std::function<void()>> idleTasks_ QX_GUARDED_BY(mutex_);
    // The engine has run once (the toolkit's main context exists), and the
    // UI thread now waits in that context between runs.
    bool engineRan_ QX_GUARDED_BY(mutex_) = false;
    bool waitingInToolkit_ QX_GUARDED_BY(mutex_) = false;
    std::atomic<bool> dropLogged_{false};
    client::MainMessageLoop* loop_ QX_GUARDED_BY(mutex_) = nullptr;
    std::string startError_ QX_GUARDED_BY(mutex_);
    int windows_ QX_GUARDED_BY(mutex_) = 0;
    int nextWindowId_ QX_GUARDED_BY(mutex_) = 1;
    // Pop-ups announced to their opener and not taken over yet, by id.
    std::map<int, CefRefPtr<InProcessWindowEventHandler>> popUps_ QX_GUARDED_BY(mutex_);
    // The open windows, for the answers of their expired scripts (UI thread).
    std::map<int, CefRefPtr<InProcessWindowEventHandler>> scriptWindows_;
    std::atomic<bool> scriptsEnded_{false};
    // Last: their watcher threads end first.
    std::unique_ptr<ScriptDeadlines> scripts_;
    std::unique_ptr<ScriptDeadlines> pdfs_;
};

// The application factory of the manager (not exported): the in-process
// browser above, built from exactly these values.
__attribute__((visibility("hidden"))) CefRefPtr<BrowserAppInProcess> createBrowserAppInProcess(
    std::string startupOptions, std::string locale, int debugPort, bool disableGpu, std::string proxyServer);
