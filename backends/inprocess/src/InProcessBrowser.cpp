#include "InProcessBrowser.h"

#include <glib.h>
#include <pthread.h>
#include <unistd.h>

#include <atomic>
#include <cstdlib>
#include <stdexcept>

#include "BrowserProcessSettings.h"
#include "BrowserWindowInProcess.h"
#include "ExitHooks.h"
#include "FunctionsLog.h"
#include "HostPaths.h"
#include "app_settings.h"
#include "include/wrapper/cef_helpers.h"
#include "include/cef_app.h"
#include "main_message_loop.h"
#include "native_window.h"
#include "standard_streams.h"
#include "temp_window_x11.h"
#include "webwindow_inprocess.h"

namespace {

// At most this many of the tasks already posted run after the engine's loop
// has ended.
constexpr int kDrainLimit = 1000;

// The program name the engine and the library see, and the switch that makes
// the library treat pop-ups as the host allows them (not stand-alone).
const char* const kProgramName = "qxwebwindow_inprocess";
const char* const kHostedSwitch = "--from-webwindow";

std::vector<std::string> argvOf(CefRefPtr<CefCommandLine> commandLine)
{
    std::vector<CefString> argv;
    commandLine->GetArgv(argv);
    std::vector<std::string> out;
    for (const auto& a : argv)
        out.push_back(a.ToString());
    return out;
}

// Keeps the strings of an argument vector and the char* array over them.
struct Argv {
    explicit Argv(std::vector<std::string> args) : strings(std::move(args))
    {
        for (auto& s : strings)
            pointers.push_back(&s[0]);
        pointers.push_back(nullptr);
    }
    int argc() const { return static_cast<int>(strings.size()); }
    char** argv() { return pointers.data(); }

    std::vector<std::string> strings;
    std::vector<char*> pointers;
};

}  // namespace

InProcessBrowserApp::InProcessBrowserApp(std::string startupOptions_, std::string locale_, int debugPort_,
                                         bool disableGpu_, std::string proxyServer_)
    : BrowserAppInProcess(std::move(startupOptions_), std::move(locale_), debugPort_, disableGpu_,
                          std::move(proxyServer_)),
      ownerPid_(static_cast<long>(::getpid())),
      // The same bound as out of process: a page that never answers (or never
      // loads) still gets each script answered.
      scripts_(std::make_unique<ScriptDeadlines>(BrowserProcessSettings().scriptTimeoutMs, scriptsEnded_)),
      // PDFs too, answered by the engine in order.
      pdfs_(std::make_unique<ScriptDeadlines>(BrowserProcessSettings().requestTimeoutMs, scriptsEnded_, true))
{
    registerForExit(this);
    scripts_->start(nullptr, [this](int windowId, std::size_t count) { scriptsExpired(windowId, count); });
    pdfs_->start(nullptr, [this](int windowId, std::size_t count) { pdfsExpired(windowId, count); });
}

InProcessBrowserApp::~InProcessBrowserApp()
{
    unregisterForExit(this);
    // A forked child has no watcher thread to end: the object is left as it is.
    if (ownedByAnotherProcess()) {
        static_cast<void>(scripts_.release());
        static_cast<void>(pdfs_.release());
    } else {
        scripts_->close();
        pdfs_->close();
    }
    shutDownEngine();
}

void InProcessBrowserApp::scriptsExpired(int windowId, std::size_t count)
{
    const std::string reason =
        "The script did not return within " + std::to_string(BrowserProcessSettings().scriptTimeoutMs) + " ms";
    failExpired(windowId, count, [reason](InProcessWindowEventHandler& window) { window.failScript(reason); });
}

void InProcessBrowserApp::pdfsExpired(int windowId, std::size_t count)
{
    functions_log::ignored("printToPDF", windowId,
                           "the engine did not write the PDF within " +
                               std::to_string(BrowserProcessSettings().requestTimeoutMs) + " ms; answered as failed");
    failExpired(windowId, count, [](InProcessWindowEventHandler& window) { window.failPdf(); });
}

void InProcessBrowserApp::failExpired(int windowId, std::size_t count,
                                      std::function<void(InProcessWindowEventHandler&)> fail)
{
    post([this, windowId, count, fail] {
        const auto it = scriptWindows_.find(windowId);
        if (it == scriptWindows_.end())
            return;
        CefRefPtr<InProcessWindowEventHandler> window = it->second;
        for (std::size_t i = 0; i < count; ++i)
            fail(*window);
    });
}

bool InProcessBrowserApp::ownedByAnotherProcess() const
{
    return static_cast<long>(::getpid()) != ownerPid_;
}

bool InProcessBrowserApp::isBrowserRunning() const
{
    qx::MutexLock lock(mutex_);
    return state_ != State::Stopped;
}

bool InProcessBrowserApp::post(std::function<void()> task)
{
    if (ownedByAnotherProcess())
        return false;
    qx::MutexLock lock(mutex_);
    if (state_ != State::Running || loop_ == nullptr)
        return false;
    loop_->PostClosure(base::Closure(std::move(task)));
    return true;
}

void InProcessBrowserApp::answer(const char* what, std::function<void()> task)
{
    if (ownedByAnotherProcess()) {
        logDrop(what);
        return;
    }
    {
        qx::MutexLock lock(mutex_);
        if (!exitBegun_ && thread_.joinable()) {
            if (state_ == State::Running && loop_ != nullptr)
                loop_->PostClosure(base::Closure(std::move(task)));
            else
                idleTasks_.push_back(std::move(task));
            wakeUiThread();
            return;
        }
    }
    logDrop(what);
}

bool InProcessBrowserApp::droppedForExit(const char* what)
{
    {
        qx::MutexLock lock(mutex_);
        if (!exitBegun_)
            return false;
    }
    logDrop(what);
    return true;
}

void InProcessBrowserApp::logDrop(const char* what)
{
    // Once: host threads may go on calling during the exit.
    bool expected = false;
    if (dropLogged_.compare_exchange_strong(expected, true))
        functions_log::message(std::string(what) +
                               ": the host's exit has begun; calls are dropped from now on (not logged again)");
}

void InProcessBrowserApp::runIdleTasks(qx::MutexLock& lock)
{
    while (!idleTasks_.empty() && !exitBegun_) {
        std::vector<std::function<void()>> tasks;
        tasks.swap(idleTasks_);
        // Let go for the tasks only (through native(): the analysis cannot
        // follow a lock passed in); nothing guarded is touched meanwhile.
        lock.native().unlock();
        for (auto& task : tasks)
            task();
        tasks.clear();
        lock.native().lock();
    }
    if (exitBegun_)
        idleTasks_.clear();  // dropped for the exit; nothing may wait for them
}

void InProcessBrowserApp::acquireEngine()
{
    qx::MutexLock lock(mutex_);
    const bool onUiThread = thread_.joinable() && std::this_thread::get_id() == thread_.get_id();
    if (state_ == State::Stopping) {
        if (onUiThread)
            throw std::runtime_error(
                "The in-process browser is stopping; a window cannot be opened from its "
                "last window's events");
        if (!stateChanged_.wait_for(mutex_, kStopLimit, [&]() QX_REQUIRES(mutex_) { return state_ == State::Stopped; }))
            throw std::runtime_error("The in-process browser did not stop in time");
    }
    // Counted before any wait, so that the engine never stops under a window
    // that is on its way; given back when the start fails.
    ++windows_;
    auto giveUp = [&](const std::string& why) QX_REQUIRES(mutex_) {
        --windows_;
        throw std::runtime_error(why);
    };
    if (state_ == State::Starting &&
        !stateChanged_.wait_for(mutex_, kStartLimit, [&]() QX_REQUIRES(mutex_) { return state_ != State::Starting; }))
        giveUp("The in-process browser did not start in time");
    if (state_ == State::Stopped) {
        if (exitRequested_)
            giveUp("The in-process browser has been shut down for the host's exit");
        CefRefPtr<ClientAppInProcess> clientApp(new ClientAppInProcess(this));
        // The library reads its switches from its own command line: give it
        // the ones the engine is about to get.
        const std::vector<std::string> engineArgs{kProgramName, kHostedSwitch};
        CefRefPtr<CefCommandLine> preview = CefCommandLine::CreateCommandLine();
        {
            Argv args(engineArgs);
            preview->InitFromArgv(args.argc(), args.argv());
        }
        clientApp->OnBeforeCommandLineProcessing(CefString(), preview);
        request_ = std::make_unique<StartRequest>(StartRequest{clientApp, argvOf(preview), engineArgs});
        startError_.clear();
        state_ = State::Starting;
        // The engine's toolkit stays bound to the thread that first started
        // it, so every run of the engine uses this one thread.
        if (!thread_.joinable())
            thread_ = std::thread(&InProcessBrowserApp::uiThreadMain, this);
        wakeUiThread();
        if (!stateChanged_.wait_for(mutex_, kStartLimit,
                                    [&]() QX_REQUIRES(mutex_) { return state_ != State::Starting; }))
            giveUp("The in-process browser did not start in time");
        if (state_ == State::Stopped)
            giveUp(startError_);
    }
}

void InProcessBrowserApp::uiThreadMain()
{
    pthread_setname_np(pthread_self(), "qx-inprocess-ui");
    qx::MutexLock lock(mutex_);
    for (;;) {
        // Idle between runs of the engine; woken for a start, an answer or
        // the exit.
        // The toolkit's own sources still run meanwhile: what the engine
        // lets go of at its shutdown (its contexts' network processes among
        // it) is ended from there.
        while (!request_ && !exitRequested_ && idleTasks_.empty()) {
            if (!engineRan_) {
                stateChanged_.wait_for(mutex_, std::chrono::seconds(60));
                continue;
            }
            waitingInToolkit_ = true;
            lock.native().unlock();
            g_main_context_iteration(nullptr, TRUE);
            lock.native().lock();
            waitingInToolkit_ = false;
        }
        if (exitRequested_)
            break;
        runIdleTasks(lock);
        if (!request_)
            continue;
        std::unique_ptr<StartRequest> request = std::move(request_);
        lock.unlock();
        try {
            runEngine(*request);
        } catch (const std::exception& e) {
            // Nothing may leave the thread; a failed start is reported to the
            // window that asked for it.
            functions_log::message(std::string("The in-process browser failed: ") + e.what());
            qx::MutexLock failed(mutex_);
            startError_ = std::string("The in-process browser failed: ") + e.what();
            loop_ = nullptr;
            state_ = State::Stopped;
        }
        stateChanged_.notify_all();
        request.reset();
        lock.lock();
    }
}

void InProcessBrowserApp::runEngine(StartRequest& request)
{
    // The engine runs in the host's process: while it runs, what it opens
    // (its display connection, its wake-ups, the sockets to its web
    // processes) stays clear of the standard streams a host may have closed.
    const cefclient_utils::StandardStreamsHeld streamsHeld;
    {
        Argv args(std::move(request.libraryArgs));
        AppInitCommandLine(args.argc(), args.argv());
    }
    CefSettings settings;
    settings.no_sandbox = 1;
    AppGetSettings(settings);
    // The host's standard error is not the engine's to fill: the application's
    // "log-severity" switch counts unless the environment chose a level.
    CefRefPtr<CefCommandLine> libraryLine = AppGetCommandLine();
    if (!std::getenv("QX_WEBWINDOW_LOG_LEVEL") && libraryLine &&
        libraryLine->GetSwitchValue("log-severity").ToString() == "disable")
        settings.log_severity = LOGSEVERITY_DISABLE;
    Argv mainArgv(std::move(request.engineArgs));
    CefMainArgs mainArgs(mainArgv.argc(), mainArgv.argv());
    auto loop = std::make_unique<client::MainMessageLoopStd>();
    const bool initialised = AppInitialize(mainArgs, settings, request.clientApp, nullptr);
    request.clientApp = nullptr;
    if (!initialised) {
        loop.reset();
        {
            qx::MutexLock lock(mutex_);
            startError_ = "The in-process browser engine failed to initialise (is there a display?)";
            state_ = State::Stopped;
        }
        stateChanged_.notify_all();
        return;
    }
    auto tempWindow = std::make_unique<client::TempWindowX11>();
    {
        qx::MutexLock lock(mutex_);
        engineRan_ = true;
    }
    registerExitHookAfter(ExitHookStep::EngineStarted);
    {
        qx::MutexLock lock(mutex_);
        loop_ = loop.get();
        state_ = State::Running;
        // Answers that came while the engine was starting go first, in order.
        for (auto& task : idleTasks_)
            loop_->PostClosure(base::Closure(std::move(task)));
        idleTasks_.clear();
        // Everybody who asked for this start may have given up waiting.
        if (windows_ == 0) {
            CefRefPtr<InProcessBrowserApp> self(this);
            loop_->PostClosure(base::Closure([self] { self->stopIfIdle(); }));
        }
    }
    stateChanged_.notify_all();

    loop->Run();

    {
        qx::MutexLock lock(mutex_);
        state_ = State::Stopping;
        loop_ = nullptr;
    }
    // What is already posted runs while the engine still runs: among it the
    // releases of closed windows (their browsers, request contexts and the
    // engine processes of those), which would otherwise wait for the next
    // start, or for ever.
    for (int i = 0; i < kDrainLimit && g_main_context_iteration(nullptr, FALSE); ++i) {}
    // Windows still open (host exit) lose their browsers in the shutdown.
    tempWindow.reset();
    loop.reset();
    CefShutdown();
    {
        qx::MutexLock lock(mutex_);
        popUps_.clear();
        windows_ = 0;
        state_ = State::Stopped;
    }
    stateChanged_.notify_all();
}

CefRefPtr<IBrowserWindowInProcess> InProcessBrowserApp::createBrowserWindow(webwindow_inprocess* owner, std::string url,
                                                                            webwindow_defs::_WindowPosition position,
                                                                            std::string windowType,
                                                                            std::string cachePath, bool zoomEnabled)
{
    acquireEngine();
    int id = 0;
    {
        qx::MutexLock lock(mutex_);
        id = nextWindowId_++;
    }
    cachePath = functions_log::cacheFolder(id, cachePath);
    CefRefPtr<InProcessWindowEventHandler> handler(new InProcessWindowEventHandler(owner, this));
    scoped_refptr<NativeWindow> made = NativeWindow::makeNativeWindow(id, handler.get(), "", 0);
    CefRefPtr<NativeWindow> window(made.get());
    // An unknown origin counts from the top-left corner, as the logged line says.
    const webwindow_defs::_WindowOrigin origin =
        functions_log::isKnownOrigin(owner->origin()) ? owner->origin() : webwindow_defs::TopLeft;
    window->setOrigin(static_cast<_windowOrigin>(origin));
    handler->setNativeWindow(window);
    const CefRect rect(position.x, position.y, position.width, position.height);
    // Created hidden, like every host window; show makes it visible.
    const bool posted = post([this, id, handler, window, url, rect, windowType, cachePath, zoomEnabled] {
        scriptWindows_[id] = handler;
        window->newWindow(url, rect, false, windowType, cachePath, zoomEnabled);
        registerExitHookAfter(ExitHookStep::WindowCreated);
    });
    if (!posted) {
        qx::MutexLock lock(mutex_);
        windowGone();
        throw std::runtime_error("The in-process browser stopped while the window was being created");
    }
    return makeBrowserWindowInProcess(this, window, handler, owner);
}

CefRefPtr<IBrowserWindowInProcess> InProcessBrowserApp::attachBrowserWindow(webwindow_inprocess* owner, int windowId)
{
    CefRefPtr<InProcessWindowEventHandler> handler;
    {
        qx::MutexLock lock(mutex_);
        auto it = popUps_.find(windowId);
        if (it == popUps_.end())
            return nullptr;
        handler = it->second;
        popUps_.erase(it);
    }
    CefRefPtr<NativeWindow> window = handler->nativeWindow();
    if (!window)
        return nullptr;
    std::shared_ptr<EventBinding> binding = handler->binding();
    // What the pop-up said before the host heard of it comes first, on the UI
    // thread like every event.
    if (binding->bind(owner) && !post([binding] { binding->replayHeld(); })) {
        functions_log::ignored("Replaying the held events", windowId, "the in-process browser does not run");
        binding->dropHeld();
    }
    return makeBrowserWindowInProcess(this, window, handler, owner);
}

bool InProcessBrowserApp::preparePopUp(InProcessWindowEventHandler& opener, const CefString& targetUrl,
                                       const CefPopupFeatures& features, CefWindowInfo& windowInfo,
                                       CefRefPtr<CefClient>& client)
{
    CEF_REQUIRE_UI_THREAD();
    // Nobody could take over the pop-up of a window that has closed.
    if (opener.closed())
        return false;
    CefRefPtr<NativeWindow> openerWindow = opener.nativeWindow();
    int id = 0;
    {
        qx::MutexLock lock(mutex_);
        if (state_ != State::Running)
            return false;
        id = nextWindowId_++;
    }
    const CefRect rect(features.xSet ? features.x : 0, features.ySet ? features.y : 0,
                       features.widthSet ? features.width : 600, features.heightSet ? features.height : 400);
    std::string url = targetUrl.ToString();
    if (url.empty())
        url = "about:blank";
    // Its events are held until the host takes it over by id.
    CefRefPtr<InProcessWindowEventHandler> handler(new InProcessWindowEventHandler(nullptr, this, id));
    handler->setOpener(opener.binding());
    scoped_refptr<NativeWindow> made = NativeWindow::makeNativeWindow(id, handler.get(), "", 0);
    CefRefPtr<NativeWindow> window(made.get());
    window->setOrigin(static_cast<_windowOrigin>(0));
    window->setPoUpData(url, rect, openerWindow ? openerWindow->getID() : 0);
    handler->setNativeWindow(window);
    {
        qx::MutexLock lock(mutex_);
        popUps_[id] = handler;
        ++windows_;
    }
    scriptWindows_[id] = handler;
    window->preparePopUpBrowser(client::TempWindowX11::GetWindowHandle(), windowInfo, client);
    return true;
}

void InProcessBrowserApp::windowClosed(InProcessWindowEventHandler& window)
{
    CEF_REQUIRE_UI_THREAD();
    for (auto it = scriptWindows_.begin(); it != scriptWindows_.end(); ++it) {
        if (it->second.get() == &window) {
            scriptWindows_.erase(it);
            break;
        }
    }
    // Its pop-ups that the host did not take over close with it (theirs in
    // turn when they have closed).
    std::vector<CefRefPtr<InProcessWindowEventHandler>> untaken;
    {
        qx::MutexLock lock(mutex_);
        for (auto it = popUps_.begin(); it != popUps_.end(); ++it) {
            if (it->second.get() == &window) {
                popUps_.erase(it);
                break;
            }
        }
        for (const auto& popUp : popUps_)
            if (popUp.second->opener() == window.binding())
                untaken.push_back(popUp.second);
        windowGone();
    }
    // Each on the loop, once the opener's close has run its course: a close
    // asked for inside it does not take.
    for (const auto& popUp : untaken)
        post([popUp] {
            CefRefPtr<NativeWindow> native = popUp->nativeWindow();
            if (native && !popUp->binding()->bound())
                native->closeBrowser();
        });
}

void InProcessBrowserApp::windowGone()
{
    if (windows_ > 0)
        --windows_;
    // Decided on the loop, after the current event: a handler of this event
    // may still open a window.
    if (windows_ == 0 && loop_ != nullptr) {
        CefRefPtr<InProcessBrowserApp> self(this);
        loop_->PostClosure(base::Closure([self] { self->stopIfIdle(); }));
    }
}

void InProcessBrowserApp::wakeUiThread()
{
    stateChanged_.notify_all();
    // Idle between runs, the UI thread waits in the toolkit's main context.
    // Only then: a wake-up would otherwise make that context (and its
    // descriptor) on this thread, outside the engine's run.
    if (waitingInToolkit_)
        g_main_context_wakeup(nullptr);
}

void InProcessBrowserApp::stopIfIdle()
{
    CEF_REQUIRE_UI_THREAD();
    qx::MutexLock lock(mutex_);
    if (windows_ != 0 || state_ != State::Running || loop_ == nullptr)
        return;
    state_ = State::Stopping;
    loop_->Quit();
}

void InProcessBrowserApp::stopForExit()
{
    EventBinding::stopAllDeliveries();
    {
        qx::MutexLock lock(mutex_);
        exitBegun_ = true;
        idleTasks_.clear();
    }
    shutDownEngine();
}

void InProcessBrowserApp::shutDownEngine()
{
    if (ownedByAnotherProcess()) {
        // The UI thread is the parent's: nothing to stop or join here, and a
        // std::thread destroyed joinable would end the child.
        static_cast<void>(new std::thread(std::move(thread_)));
        return;
    }
    qx::MutexLock lock(mutex_);
    if (!thread_.joinable())
        return;
    if (std::this_thread::get_id() == thread_.get_id()) {
        // Exit from inside an event: the UI thread cannot wait for itself.
        exitRequested_ = true;
        thread_.detach();
        return;
    }
    stateChanged_.wait_for(mutex_, kStartLimit, [&]() QX_REQUIRES(mutex_) { return state_ != State::Starting; });
    if (state_ == State::Running && loop_ != nullptr) {
        state_ = State::Stopping;
        loop_->Quit();
    }
    const bool stopped =
        stateChanged_.wait_for(mutex_, kExitLimit, [&]() QX_REQUIRES(mutex_) { return state_ == State::Stopped; });
    exitRequested_ = true;
    wakeUiThread();
    if (stopped) {
        lock.unlock();
        thread_.join();
    } else {
        functions_log::message("The in-process browser did not stop in time; its thread is left behind");
        thread_.detach();
    }
}

CefRefPtr<BrowserAppInProcess> createBrowserAppInProcess(std::string startupOptions, std::string locale, int debugPort,
                                                         bool disableGpu, std::string proxyServer)
{
    return new InProcessBrowserApp(std::move(startupOptions), std::move(locale), debugPort, disableGpu,
                                   std::move(proxyServer));
}
