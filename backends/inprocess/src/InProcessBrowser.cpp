#include "InProcessBrowser.h"

#include <pthread.h>

#include <atomic>
#include <cstdlib>
#include <stdexcept>

#include "FunctionsLog.h"
#include "app_settings.h"
#include "include/cef_app.h"
#include "main_message_loop.h"
#include "native_window.h"
#include "temp_window_x11.h"
#include "webwindow_inprocess.h"

namespace {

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

std::mutex g_appsMutex;
std::vector<InProcessBrowserApp*> g_apps;

void stopAppsAtExit()
{
    std::vector<InProcessBrowserApp*> apps;
    {
        std::lock_guard<std::mutex> lock(g_appsMutex);
        apps = g_apps;
    }
    for (auto* app : apps)
        app->stopForExit();
}

void registerForExit(InProcessBrowserApp* app)
{
    std::lock_guard<std::mutex> lock(g_appsMutex);
    static const bool registered = std::atexit(stopAppsAtExit) == 0;
    if (!registered)
        functions_log::message("The exit handler of the in-process browser could not be registered");
    g_apps.push_back(app);
}

// Exit hooks run in the reverse order of their registration. The engine, its
// toolkit and the GL driver register theirs while they start and open their
// first window, after the one above: registered again after each of those
// steps, the hook runs before theirs and stops the deliveries while the
// windows' objects still work.
enum class ExitHookStep : unsigned { EngineStarted = 1, WindowCreated = 2, WindowShown = 4 };

void registerExitHookAfter(ExitHookStep step)
{
    static std::atomic<unsigned> done{0};
    const unsigned bit = static_cast<unsigned>(step);
    if ((done.fetch_or(bit) & bit) != 0)
        return;
    if (std::atexit(stopAppsAtExit) != 0)
        functions_log::message("The exit handler of the in-process browser could not be registered again");
}

void unregisterForExit(InProcessBrowserApp* app)
{
    std::lock_guard<std::mutex> lock(g_appsMutex);
    for (auto it = g_apps.begin(); it != g_apps.end(); ++it) {
        if (*it == app) {
            g_apps.erase(it);
            break;
        }
    }
}

// One web window's browser window: each operation runs on the UI thread, in
// calling order, until the window's browser has closed.
class BrowserWindowInProcess : public IBrowserWindowInProcess {
public:
    BrowserWindowInProcess(CefRefPtr<InProcessBrowserApp> app, CefRefPtr<NativeWindow> window,
                           CefRefPtr<WindowEventHandler> handler, IWebWindow* owner)
        : app_(std::move(app)), window_(std::move(window)), handler_(std::move(handler)), owner_(owner)
    {}

    // The owner goes: no event reaches it any more, and a window it did not
    // close is closed, as nobody could drive it now.
    ~BrowserWindowInProcess() override
    {
        handler_->binding()->detach(owner_);
        if (!handler_->closed())
            apply("close", [](NativeWindow& w) { w.closeBrowser(); });
        // The native window holds engine objects: its last reference goes on
        // the UI thread. Once the engine has stopped they went with it and
        // must not be released at all, so that reference is kept.
        NativeWindow* window = window_.get();
        window->AddRef();
        window_ = nullptr;
        if (!app_->post([window] { window->Release(); }))
            functions_log::message("A window outlived the in-process browser; its native window is kept");
    }

    void setURL(const std::string& url) override
    {
        apply("setURL", [url](NativeWindow& w) { w.setURL(url); });
    }
    void setIcon(const std::string& path) override
    {
        apply("setIcon", [path](NativeWindow& w) { w.setIcon(path); });
    }
    void setTitle(const std::string& title) override
    {
        apply("setTitle", [title](NativeWindow& w) { w.setTitle(title); });
    }
    void setZoomLevel(int level) override
    {
        apply("setZoomLevel", [level](NativeWindow& w) { w.setZoomLevel(level); });
    }
    void setPosition(int x, int y, int width, int height) override
    {
        const CefRect rect(x, y, width, height);
        apply("setPosition", [rect](NativeWindow& w) { w.setPosition(rect); });
    }
    void getPosition() override
    {
        apply("getPosition", [](NativeWindow& w) { w.getPositionForVeskar(); });
    }
    void getOuterPosition() override
    {
        apply("getOuterPosition", [](NativeWindow& w) { w.getOuterPositionForVeskar(); });
    }
    void minimize() override
    {
        apply("minimize", [](NativeWindow& w) { w.minimize(); });
    }
    void maximize() override
    {
        apply("maximize", [](NativeWindow& w) { w.maximize(); });
    }
    void fullscreen() override
    {
        apply("fullscreen", [](NativeWindow& w) { w.fullscreen(); });
    }
    void bringToFront(unsigned long) override
    {
        apply("bringToFront", [](NativeWindow& w) { w.bringToFront(); });
    }
    void restore() override
    {
        apply("restore", [](NativeWindow& w) { w.restore(); });
    }
    void setVisible(bool visible) override
    {
        apply("setVisible", [visible](NativeWindow& w) {
            w.setVisible(visible);
            if (visible)
                registerExitHookAfter(ExitHookStep::WindowShown);
        });
    }
    void close() override
    {
        apply("close", [](NativeWindow& w) { w.closeBrowser(); });
    }
    void executeJS(std::string script) override
    {
        // A script that cannot run still gets its one answer.
        apply(
            "executeJS", [script](NativeWindow& w) { w.executeJS(script); }, true);
    }
    void stopDownload() override
    {
        apply("stopDownload", [](NativeWindow& w) { w.stopDownload(); });
    }
    void setDownloadLocation(std::string path) override
    {
        apply("setDownloadLocation", [path](NativeWindow& w) { w.setDownloadPath(path); });
    }
    void setMaxSize(int width, int height) override
    {
        const CefSize size(width, height);
        apply("setMaxSize", [size](NativeWindow& w) { w.setMaxSize(size); });
    }
    void setMinSize(int width, int height) override
    {
        const CefSize size(width, height);
        apply("setMinSize", [size](NativeWindow& w) { w.setMinSize(size); });
    }
    void setResizable(bool resizable) override
    {
        apply("setResizable", [resizable](NativeWindow& w) { w.setResizable(resizable); });
    }
    void enableDND(bool enable) override
    {
        apply("enableDND", [enable](NativeWindow& w) { w.enableDragDrop(enable); });
    }
    void enablePopUpWindow() override
    {
        apply("enablePopUpWindow", [](NativeWindow& w) { w.enablePopUpWindow(); });
    }
    void setAlwaysOnTop(bool onTop) override
    {
        apply("setAlwaysOnTop", [onTop](NativeWindow& w) { w.setWindowOnTop(onTop); });
    }
    void printToPDF(const std::string& path) override
    {
        apply("printToPDF", [path](NativeWindow& w) { w.printToPDF(path); });
    }

private:
    // With `isScript`, an operation that cannot run answers as a failed script.
    void apply(const char* what, std::function<void(NativeWindow&)> operation, bool isScript = false)
    {
        CefRefPtr<NativeWindow> window = window_;
        CefRefPtr<WindowEventHandler> handler = handler_;
        const int id = window->getID();
        const bool posted = app_->post([window, handler, operation, isScript, what, id] {
            if (!handler->closed()) {
                operation(*window);
                return;
            }
            functions_log::ignored(what, id, "the window was closed; nothing done");
            if (isScript)
                handler->jsResultsEvent(true, "The window was closed before the script was run");
        });
        if (posted)
            return;
        if (app_->droppedForExit(what))
            return;
        functions_log::message(std::string(what) + ": the in-process browser does not run; nothing done");
        if (!isScript)
            return;
        // The script's one answer comes the way every event comes: on the UI
        // thread, through the window's binding, never on the caller's thread.
        app_->answer(what, [handler] { handler->jsResultsEvent(true, "The in-process browser does not run"); });
    }

    CefRefPtr<InProcessBrowserApp> app_;
    CefRefPtr<NativeWindow> window_;
    CefRefPtr<WindowEventHandler> handler_;
    IWebWindow* owner_;

    IMPLEMENT_REFCOUNTING(BrowserWindowInProcess);
};

}  // namespace

InProcessBrowserApp::InProcessBrowserApp(std::string startupOptions_, std::string locale_, int debugPort_,
                                         bool disableGpu_, std::string proxyServer_)
    : BrowserAppInProcess(std::move(startupOptions_), std::move(locale_), debugPort_, disableGpu_,
                          std::move(proxyServer_))
{
    registerForExit(this);
}

InProcessBrowserApp::~InProcessBrowserApp()
{
    unregisterForExit(this);
    shutDownEngine();
}

bool InProcessBrowserApp::isBrowserRunning() const
{
    std::lock_guard<std::mutex> lock(mutex_);
    return state_ != State::Stopped;
}

bool InProcessBrowserApp::post(std::function<void()> task)
{
    std::lock_guard<std::mutex> lock(mutex_);
    if (state_ != State::Running || loop_ == nullptr)
        return false;
    loop_->PostClosure(base::Closure(std::move(task)));
    return true;
}

void InProcessBrowserApp::answer(const char* what, std::function<void()> task)
{
    {
        std::lock_guard<std::mutex> lock(mutex_);
        if (!exitBegun_ && thread_.joinable()) {
            if (state_ == State::Running && loop_ != nullptr)
                loop_->PostClosure(base::Closure(std::move(task)));
            else
                idleTasks_.push_back(std::move(task));
            stateChanged_.notify_all();
            return;
        }
    }
    logDrop(what);
}

bool InProcessBrowserApp::droppedForExit(const char* what)
{
    {
        std::lock_guard<std::mutex> lock(mutex_);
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

void InProcessBrowserApp::runIdleTasks(std::unique_lock<std::mutex>& lock)
{
    while (!idleTasks_.empty() && !exitBegun_) {
        std::vector<std::function<void()>> tasks;
        tasks.swap(idleTasks_);
        lock.unlock();
        for (auto& task : tasks)
            task();
        tasks.clear();
        lock.lock();
    }
    if (exitBegun_)
        idleTasks_.clear();  // dropped for the exit; nothing may wait for them
}

void InProcessBrowserApp::acquireEngine()
{
    std::unique_lock<std::mutex> lock(mutex_);
    const bool onUiThread = thread_.joinable() && std::this_thread::get_id() == thread_.get_id();
    if (state_ == State::Stopping) {
        if (onUiThread)
            throw std::runtime_error(
                "The in-process browser is stopping; a window cannot be opened from its "
                "last window's events");
        if (!stateChanged_.wait_for(lock, kStopLimit, [&] { return state_ == State::Stopped; }))
            throw std::runtime_error("The in-process browser did not stop in time");
    }
    // Counted before any wait, so that the engine never stops under a window
    // that is on its way; given back when the start fails.
    ++windows_;
    auto giveUp = [&](const std::string& why) {
        --windows_;
        throw std::runtime_error(why);
    };
    if (state_ == State::Starting &&
        !stateChanged_.wait_for(lock, kStartLimit, [&] { return state_ != State::Starting; }))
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
        stateChanged_.notify_all();
        if (!stateChanged_.wait_for(lock, kStartLimit, [&] { return state_ != State::Starting; }))
            giveUp("The in-process browser did not start in time");
        if (state_ == State::Stopped)
            giveUp(startError_);
    }
}

void InProcessBrowserApp::uiThreadMain()
{
    pthread_setname_np(pthread_self(), "qx-inprocess-ui");
    std::unique_lock<std::mutex> lock(mutex_);
    for (;;) {
        // Idle between runs of the engine; woken for a start, an answer or
        // the exit.
        while (!request_ && !exitRequested_ && idleTasks_.empty())
            stateChanged_.wait_for(lock, std::chrono::seconds(60));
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
            std::lock_guard<std::mutex> failed(mutex_);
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
            std::lock_guard<std::mutex> lock(mutex_);
            startError_ = "The in-process browser engine failed to initialise (is there a display?)";
            state_ = State::Stopped;
        }
        stateChanged_.notify_all();
        return;
    }
    auto tempWindow = std::make_unique<client::TempWindowX11>();
    registerExitHookAfter(ExitHookStep::EngineStarted);
    {
        std::lock_guard<std::mutex> lock(mutex_);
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
        std::lock_guard<std::mutex> lock(mutex_);
        state_ = State::Stopping;
        loop_ = nullptr;
    }
    // Windows still open (host exit) lose their browsers in the shutdown.
    tempWindow.reset();
    loop.reset();
    CefShutdown();
    {
        std::lock_guard<std::mutex> lock(mutex_);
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
        std::lock_guard<std::mutex> lock(mutex_);
        id = nextWindowId_++;
    }
    CefRefPtr<WindowEventHandler> handler(new WindowEventHandler(owner, this));
    scoped_refptr<NativeWindow> made = NativeWindow::makeNativeWindow(id, handler.get(), "", 0);
    CefRefPtr<NativeWindow> window(made.get());
    // An unknown origin counts from the top-left corner, as the logged line says.
    const webwindow_defs::_WindowOrigin origin =
        functions_log::isKnownOrigin(owner->origin()) ? owner->origin() : webwindow_defs::TopLeft;
    window->setOrigin(static_cast<_windowOrigin>(origin));
    handler->setNativeWindow(window);
    const CefRect rect(position.x, position.y, position.width, position.height);
    // Created hidden, like every host window; show makes it visible.
    const bool posted = post([window, url, rect, windowType, cachePath, zoomEnabled] {
        window->newWindow(url, rect, false, windowType, cachePath, zoomEnabled);
        registerExitHookAfter(ExitHookStep::WindowCreated);
    });
    if (!posted) {
        std::unique_lock<std::mutex> lock(mutex_);
        windowGone(lock);
        throw std::runtime_error("The in-process browser stopped while the window was being created");
    }
    return new BrowserWindowInProcess(this, window, handler, owner);
}

CefRefPtr<IBrowserWindowInProcess> InProcessBrowserApp::attachBrowserWindow(webwindow_inprocess* owner, int windowId)
{
    CefRefPtr<WindowEventHandler> handler;
    {
        std::lock_guard<std::mutex> lock(mutex_);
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
    return new BrowserWindowInProcess(this, window, handler, owner);
}

bool InProcessBrowserApp::preparePopUp(WindowEventHandler& opener, const CefString& targetUrl,
                                       const CefPopupFeatures& features, CefWindowInfo& windowInfo,
                                       CefRefPtr<CefClient>& client)
{
    CefRefPtr<NativeWindow> openerWindow = opener.nativeWindow();
    int id = 0;
    {
        std::lock_guard<std::mutex> lock(mutex_);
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
    CefRefPtr<WindowEventHandler> handler(new WindowEventHandler(nullptr, this, id));
    handler->setOpener(opener.binding());
    scoped_refptr<NativeWindow> made = NativeWindow::makeNativeWindow(id, handler.get(), "", 0);
    CefRefPtr<NativeWindow> window(made.get());
    window->setOrigin(static_cast<_windowOrigin>(0));
    window->setPoUpData(url, rect, openerWindow ? openerWindow->getID() : 0);
    handler->setNativeWindow(window);
    {
        std::lock_guard<std::mutex> lock(mutex_);
        popUps_[id] = handler;
        ++windows_;
    }
    window->preparePopUpBrowser(client::TempWindowX11::GetWindowHandle(), windowInfo, client);
    return true;
}

void InProcessBrowserApp::windowClosed(WindowEventHandler& window)
{
    std::unique_lock<std::mutex> lock(mutex_);
    for (auto it = popUps_.begin(); it != popUps_.end(); ++it) {
        if (it->second.get() == &window) {
            popUps_.erase(it);
            break;
        }
    }
    windowGone(lock);
}

void InProcessBrowserApp::windowGone(std::unique_lock<std::mutex>& lock)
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

void InProcessBrowserApp::stopIfIdle()
{
    std::lock_guard<std::mutex> lock(mutex_);
    if (windows_ != 0 || state_ != State::Running || loop_ == nullptr)
        return;
    state_ = State::Stopping;
    loop_->Quit();
}

void InProcessBrowserApp::stopForExit()
{
    EventBinding::stopAllDeliveries();
    {
        std::lock_guard<std::mutex> lock(mutex_);
        exitBegun_ = true;
        idleTasks_.clear();
    }
    shutDownEngine();
}

void InProcessBrowserApp::shutDownEngine()
{
    std::unique_lock<std::mutex> lock(mutex_);
    if (!thread_.joinable())
        return;
    if (std::this_thread::get_id() == thread_.get_id()) {
        // Exit from inside an event: the UI thread cannot wait for itself.
        exitRequested_ = true;
        thread_.detach();
        return;
    }
    stateChanged_.wait_for(lock, kStartLimit, [&] { return state_ != State::Starting; });
    if (state_ == State::Running && loop_ != nullptr) {
        state_ = State::Stopping;
        loop_->Quit();
    }
    const bool stopped = stateChanged_.wait_for(lock, kExitLimit, [&] { return state_ == State::Stopped; });
    exitRequested_ = true;
    stateChanged_.notify_all();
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
