#pragma once

// Doubles and helpers for the native-window tests: a recording notifier, a
// recording browser (host and main frame) that stands in for the engine's,
// a window whose browser the test supplies, X11 property readers and a loop
// pump that waits for a condition or fails.

#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <functional>
#include <mutex>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <gtk/gtk.h>

#include "app_settings.h"
#include "client_app.h"
#include "client_handler.h"
#include "engine_stubs.h"
#include "include/cef_app.h"
#include "include/cef_browser.h"
#include "include/cef_frame.h"
#include "include/cef_process_message.h"
#include "include/cef_values.h"
#include "native_window.h"
#include "native_window_gtk.h"
#include "qxtest/glib_loop.h"
#include "window_notifier.h"

// X11 last: its macros (None, Status, ...) clash with names in the headers
// above.
#include <gdk/gdkx.h>
#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>

extern char** environ;

namespace nwtest {

using Clock = std::chrono::steady_clock;

// The tests' display: 24-bit, 1280x1024, used by this program alone, so that
// window positions, screen size and window managers never depend on other
// programs. ctest gives each program one (tools/run-with-xvfb.sh, which says so
// with QX_PRIVATE_DISPLAY=1); run by hand, the program starts an X server of
// its own and points DISPLAY at it. -1: the given display; 0: none could start.
inline pid_t startOwnDisplay()
{
    const char* given = getenv("QX_PRIVATE_DISPLAY");
    if (given && std::string(given) == "1" && getenv("DISPLAY"))
        return -1;
    int fds[2];
    if (pipe(fds) != 0)
        return 0;
    std::string fd = std::to_string(fds[1]);
    const char* args[] = {"Xvfb",         "-displayfd", fd.c_str(), "-screen", "0",
                          "1280x1024x24", "-nolisten",  "tcp",      nullptr};
    pid_t pid = 0;
    if (posix_spawnp(&pid, "Xvfb", nullptr, nullptr, const_cast<char**>(args), environ) != 0) {
        close(fds[0]);
        close(fds[1]);
        return 0;
    }
    close(fds[1]);
    std::string number;
    pollfd p{fds[0], POLLIN, 0};
    char c = 0;
    while (poll(&p, 1, 10000) == 1 && read(fds[0], &c, 1) == 1 && c != '\n')
        number += c;
    close(fds[0]);
    if (number.empty()) {
        kill(pid, SIGTERM);
        waitpid(pid, nullptr, 0);
        return 0;
    }
    setenv("DISPLAY", (":" + number).c_str(), 1);
    return pid;
}

inline void stopOwnDisplay(pid_t pid)
{
    if (pid > 0) {
        kill(pid, SIGTERM);
        waitpid(pid, nullptr, 0);
    }
}

// The program's arguments, for the engine's start.
inline int g_testArgc = 0;
inline char** g_testArgv = nullptr;

// Starts the engine once for a test program. |withRenderer|: pages run the
// library's renderer half (host scripts, page commands).
class EngineEnvironment : public ::testing::Environment {
public:
    EngineEnvironment(const char* name, bool withRenderer) : name_(name), withRenderer_(withRenderer) {}
    void SetUp() override
    {
        const char* args[] = {name_};
        AppInitCommandLine(1, args);
        if (withRenderer_)
            ClientAppRegisterRendererFactory();
        CefMainArgs mainArgs(g_testArgc, g_testArgv);
        CefSettings settings;
        ASSERT_TRUE(CefInitialize(mainArgs, settings, nullptr, nullptr));
        ASSERT_NE(gdk_display_get_default(), nullptr);
        ASSERT_TRUE(GDK_IS_X11_DISPLAY(gdk_display_get_default()));
    }
    void TearDown() override { CefShutdown(); }

private:
    const char* name_;
    bool withRenderer_;
};

// main() of a GUI test program: the tests run on a display of their own (see
// startOwnDisplay) with |environment| (owned by the test framework).
inline int runOnOwnDisplay(int argc, char** argv, ::testing::Environment* environment)
{
    setenv("GDK_BACKEND", "x11", 1);
    pid_t display = startOwnDisplay();
    if (!display) {
        fprintf(stderr, "could not start a display for the tests\n");
        delete environment;
        return 1;
    }
    g_testArgc = argc;
    g_testArgv = argv;
    ::testing::InitGoogleTest(&argc, argv);
    ::testing::AddGlobalTestEnvironment(environment);
    int result = RUN_ALL_TESTS();
    stopOwnDisplay(display);
    return result;
}

using qxtest::pumpPending;

// Runs the default main context until |done| holds; false after |timeoutMs|.
inline bool pumpUntil(const std::function<bool()>& done, int timeoutMs = 5000)
{
    return qxtest::pumpUntil(done, std::chrono::milliseconds(timeoutMs));
}

// Runs the loop until no window change of the process waits for its turn.
inline bool waitForWindowChanges(int timeoutMs = 5000)
{
    return pumpUntil([] { return NativeWindow::waitingWindowUpdates() == 0; }, timeoutMs);
}

// Runs the loop until a window change made now would run at once.
inline bool waitUntilAWindowChangeIsDue()
{
    return waitForWindowChanges() && pumpUntil([] {
               return NativeWindow::windowUpdateClock() - NativeWindow::lastWindowUpdate() >=
                      std::chrono::milliseconds(250);
           });
}

// When something happened: on the windows' update clock, and its place among
// everything recorded (several things happen in one moment of a test clock).
struct Moment {
    Clock::time_point time;
    unsigned long sequence = 0;
    bool operator<(const Moment& other) const { return sequence < other.sequence; }
};

// Milliseconds on the update clock from |from| to |to|.
inline long long msBetween(const Moment& from, const Moment& to)
{
    return std::chrono::duration_cast<std::chrono::milliseconds>(to.time - from.time).count();
}

inline Moment moment()
{
    static std::atomic<unsigned long> sequence{0};
    return Moment{NativeWindow::windowUpdateClock(), ++sequence};
}

// While it lives, the spacing of window changes runs on the test's time:
// the clock stands still until fireNext() moves it to the next timer the
// spacing started and fires that timer. Made and ended while nothing waits.
class SteppedUpdateClock {
public:
    SteppedUpdateClock() : now_(Clock::now())
    {
        NativeWindow::setWindowUpdateClock(
            [this](std::chrono::milliseconds delay, std::function<void()> fire) {
                timers_.push_back(Timer{now_.load() + delay, std::move(fire)});
            },
            [this] { return now_.load(); });
    }
    ~SteppedUpdateClock() { NativeWindow::setWindowUpdateClock(nullptr, nullptr); }
    SteppedUpdateClock(const SteppedUpdateClock&) = delete;
    SteppedUpdateClock& operator=(const SteppedUpdateClock&) = delete;

    // False when no timer is started.
    bool fireNext()
    {
        if (timers_.empty())
            return false;
        auto next = std::min_element(timers_.begin(), timers_.end(),
                                     [](const Timer& a, const Timer& b) { return a.due < b.due; });
        Timer timer = std::move(*next);
        timers_.erase(next);
        now_ = std::max(now_.load(), timer.due);
        timer.fire();
        pumpPending();
        return true;
    }
    // Moves the clock |by| on, firing the timers that fall due on the way at
    // their time.
    void advance(std::chrono::milliseconds by)
    {
        const Clock::time_point to = now_.load() + by;
        for (;;) {
            auto next = std::min_element(timers_.begin(), timers_.end(),
                                         [](const Timer& a, const Timer& b) { return a.due < b.due; });
            if (next == timers_.end() || next->due > to)
                break;
            fireNext();
        }
        now_ = to;
    }
    // Fires timers until no window change waits; false when one still waits
    // with no timer started.
    bool runWaitingChanges()
    {
        while (NativeWindow::waitingWindowUpdates() > 0)
            if (!fireNext())
                return false;
        return true;
    }

private:
    struct Timer {
        Clock::time_point due;
        std::function<void()> fire;
    };
    std::atomic<Clock::time_point> now_;  // read by notifiers on any thread
    std::vector<Timer> timers_;
};

inline Display* xdisplay()
{
    return GDK_DISPLAY_XDISPLAY(gdk_display_get_default());
}

inline unsigned long xidOf(GtkWidget* widget)
{
    GdkWindow* w = widget ? gtk_widget_get_window(widget) : nullptr;
    return w ? GDK_WINDOW_XID(w) : 0;
}

// Atom names of a window property of type ATOM (e.g. _NET_WM_WINDOW_TYPE).
inline std::vector<std::string> atomProperty(unsigned long xid, const char* name)
{
    std::vector<std::string> out;
    Display* d = xdisplay();
    Atom prop = XInternAtom(d, name, False);
    Atom type = 0;
    int format = 0;
    unsigned long n = 0, after = 0;
    unsigned char* data = nullptr;
    if (XGetWindowProperty(d, xid, prop, 0, 64, False, XA_ATOM, &type, &format, &n, &after, &data) == Success && data &&
        format == 32) {
        const long* atoms = reinterpret_cast<const long*>(data);
        for (unsigned long i = 0; i < n; ++i) {
            char* an = XGetAtomName(d, static_cast<Atom>(atoms[i]));
            if (an) {
                out.push_back(an);
                XFree(an);
            }
        }
    }
    if (data)
        XFree(data);
    return out;
}

// 32-bit values of a window property of any type (e.g. _MOTIF_WM_HINTS).
inline std::vector<long> cardinalProperty(unsigned long xid, const char* name)
{
    std::vector<long> out;
    Display* d = xdisplay();
    Atom prop = XInternAtom(d, name, False);
    Atom type = 0;
    int format = 0;
    unsigned long n = 0, after = 0;
    unsigned char* data = nullptr;
    if (XGetWindowProperty(d, xid, prop, 0, 64, False, AnyPropertyType, &type, &format, &n, &after, &data) == Success &&
        data && format == 32) {
        const long* v = reinterpret_cast<const long*>(data);
        out.assign(v, v + n);
    }
    if (data)
        XFree(data);
    return out;
}

inline void setFrameExtentsProperty(unsigned long xid, Atom type, int format, const std::vector<long>& values)
{
    Display* d = xdisplay();
    Atom prop = XInternAtom(d, "_NET_FRAME_EXTENTS", False);
    if (format == 32) {
        XChangeProperty(d, xid, prop, type, 32, PropModeReplace, reinterpret_cast<const unsigned char*>(values.data()),
                        static_cast<int>(values.size()));
    } else {
        std::vector<short> shorts(values.begin(), values.end());
        XChangeProperty(d, xid, prop, type, 16, PropModeReplace, reinterpret_cast<const unsigned char*>(shorts.data()),
                        static_cast<int>(shorts.size()));
    }
    XSync(d, False);
}

// Root position and size of an X11 window.
inline CefRect rootGeometry(unsigned long xid)
{
    Display* d = xdisplay();
    XSync(d, False);
    XWindowAttributes attrs;
    if (!XGetWindowAttributes(d, xid, &attrs))
        return CefRect();
    int rx = 0, ry = 0;
    Window child;
    XTranslateCoordinates(d, xid, DefaultRootWindow(d), 0, 0, &rx, &ry, &child);
    return CefRect(rx, ry, attrs.width, attrs.height);
}

inline int screenHeight()
{
    GdkMonitor* m = gdk_display_get_primary_monitor(gdk_display_get_default());
    if (!m)
        m = gdk_display_get_monitor(gdk_display_get_default(), 0);
    GdkRectangle r;
    gdk_monitor_get_geometry(m, &r);
    return r.height;
}

// ---------------------------------------------------------------------------
// Recording notifier.

struct Event {
    std::string text;
    Moment when;
};

class RecordingNotifier : public window_notifier::IVeskarWindowInterface {
public:
    std::vector<std::string> texts() const
    {
        std::lock_guard<std::mutex> lock(mutex_);
        std::vector<std::string> out;
        for (const Event& e : events_)
            out.push_back(e.text);
        return out;
    }
    std::vector<Event> events() const
    {
        std::lock_guard<std::mutex> lock(mutex_);
        return events_;
    }
    bool has(const std::string& text) const { return count(text) > 0; }
    int count(const std::string& text) const
    {
        std::lock_guard<std::mutex> lock(mutex_);
        int n = 0;
        for (const Event& e : events_)
            n += e.text == text;
        return n;
    }
    // The first event starting with |prefix|, or "".
    std::string first(const std::string& prefix) const
    {
        std::lock_guard<std::mutex> lock(mutex_);
        for (const Event& e : events_)
            if (e.text.compare(0, prefix.size(), prefix) == 0)
                return e.text;
        return std::string();
    }
    std::string last(const std::string& prefix) const
    {
        std::lock_guard<std::mutex> lock(mutex_);
        for (auto it = events_.rbegin(); it != events_.rend(); ++it)
            if (it->text.compare(0, prefix.size(), prefix) == 0)
                return it->text;
        return std::string();
    }
    void clear()
    {
        std::lock_guard<std::mutex> lock(mutex_);
        events_.clear();
        screenshot_.clear();
    }
    std::string screenshot() const
    {
        std::lock_guard<std::mutex> lock(mutex_);
        return screenshot_;
    }

    void windowStateEvent(std::string state) override { add("state:" + state); }
    void getPositionEvent(int x, int y, int w, int h) override { add("position:" + rect(x, y, w, h)); }
    void getOuterPositionEvent(int x, int y, int w, int h) override { add("outerPosition:" + rect(x, y, w, h)); }
    void windowPositionEvent(int x, int y, int w, int h, bool resized) override
    {
        add(std::string(resized ? "moved+resized:" : "moved:") + rect(x, y, w, h));
    }
    void windowOuterPositionEvent(int x, int y, int w, int h, bool resized) override
    {
        add(std::string(resized ? "outerMoved+resized:" : "outerMoved:") + rect(x, y, w, h));
    }
    void windowClosingEvent() override { add("closing"); }
    void focusEvent(bool gained) override { add(gained ? "focus:in" : "focus:out"); }
    void titleUpdatedEvent(std::string title) override { add("title:" + title); }
    void screenshotEvent(std::string image, int width, int height) override
    {
        {
            std::lock_guard<std::mutex> lock(mutex_);
            screenshot_ = image;
        }
        add("screenshot:" + std::to_string(width) + "x" + std::to_string(height) + ":" + std::to_string(image.size()));
    }
    void pdfPrintFinishedEvent(bool success) override { add(success ? "pdf:ok" : "pdf:failed"); }
    void windowCreatedEvent(std::string url, int windowId, int reportingWindowId, bool isPopUp,
                            unsigned long windowHandle) override
    {
        add("created:" + url + ":" + std::to_string(windowId) + ":" + std::to_string(reportingWindowId) + ":" +
            (isPopUp ? "popup" : "window") + (windowHandle ? ":handle" : ":nohandle"));
    }
    void zoomLevelEvent(int percent) override { add("zoom:" + std::to_string(percent)); }
    void alwaysOnTopEvent(bool onTop) override { add(std::string("onTop:") + (onTop ? "1" : "0")); }
    void resizableEvent(bool r) override { add(std::string("resizable:") + (r ? "1" : "0")); }
    void minSizeEvent(int w, int h) override { add("minSize:" + std::to_string(w) + "x" + std::to_string(h)); }
    void maxSizeEvent(int w, int h) override { add("maxSize:" + std::to_string(w) + "x" + std::to_string(h)); }
    void downloadLocationEvent(std::string path) override { add("downloadPath:" + path); }
    void jsResultsEvent(bool failed, std::string result) override
    {
        add(std::string("js:") + (failed ? "failed:" : "ok:") + result);
    }
    void loadStartedEvent() override { add("loadStarted"); }
    void loadFinishedEvent(std::string title, std::string url) override { add("loadFinished:" + url); }
    void setTitleOnWindow(std::string pageTitle, std::string hostTitle) override { add("pageTitle:" + pageTitle); }
    void windowClosedEvent() override { add("closed"); }

private:
    static std::string rect(int x, int y, int w, int h)
    {
        return std::to_string(x) + "," + std::to_string(y) + "," + std::to_string(w) + "," + std::to_string(h);
    }

protected:
    void add(const std::string& text)
    {
        std::lock_guard<std::mutex> lock(mutex_);
        events_.push_back(Event{text, moment()});
    }
    mutable std::mutex mutex_;
    std::vector<Event> events_;
    std::string screenshot_;
    IMPLEMENT_REFCOUNTING(RecordingNotifier);
};

// The notifier's side of the contract, as the executable keeps it: a load
// start replays the window's remembered commands, and the browser is handed
// to the window. Derived classes add the reference counting.
class WiredNotifierBase : public RecordingNotifier {
public:
    NativeWindow* window = nullptr;  // the window holds this notifier

    void loadStartedEvent() override
    {
        if (window) {
            window->browserCreated(true);
            window->setPageLoadStarted(true);
            window->applyWindowUpdates();
        }
        add("loadStarted");
    }
    void OnBrowserCreated(CefRefPtr<CefBrowser> browser) override
    {
        if (window)
            window->OnBrowserCreated(browser.get());
        add("browserCreated");
    }
};

// ---------------------------------------------------------------------------
// Recording browser.

class FakeBrowser;

class FakeFrame : public bwtest::StubFrame {
public:
    explicit FakeFrame(FakeBrowser* browser) : browser_(browser) {}
    void LoadURL(const CefString& url) override;
    void ExecuteJavaScript(const CefString& code, const CefString&, int) override;
    bool IsFocused() override { return true; }
    CefString GetURL() override { return "about:blank"; }
    CefRefPtr<CefBrowser> GetBrowser() override;

private:
    FakeBrowser* browser_;
    IMPLEMENT_REFCOUNTING(FakeFrame);
};

class FakeHost : public bwtest::StubHost {
public:
    explicit FakeHost(FakeBrowser* browser) : browser_(browser) {}
    CefRefPtr<CefBrowser> GetBrowser() override;
    void CloseBrowser(bool force) override;
    double GetZoomLevel() override { return zoom_; }
    void SetZoomLevel(double level) override { zoom_ = level; }
    void PrintToPDF(const CefString& path, const CefPdfPrintSettings& settings,
                    CefRefPtr<CefPdfPrintCallback> callback) override;

    double zoom_ = 0.0;

private:
    FakeBrowser* browser_;
    IMPLEMENT_REFCOUNTING(FakeHost);
};

// Stands in for an engine browser. Everything the window sends it is
// recorded as text: messages as "Name(arg,arg)", scripts as "js:<code>",
// closes as "close:force" / "close:ask", PDF requests as "pdf:<w>x<h>:<path>".
class FakeBrowser : public bwtest::StubBrowser {
public:
    FakeBrowser() : host_(new FakeHost(this)), frame_(new FakeFrame(this)) {}

    CefRefPtr<CefBrowserHost> GetHost() override { return host_; }
    int GetIdentifier() override { return 4242; }
    bool HasDocument() override { return true; }
    CefRefPtr<CefFrame> GetMainFrame() override { return frame_; }
    CefRefPtr<CefFrame> GetFocusedFrame() override { return frame_; }
    CefRefPtr<CefFrame> GetFrame(int64) override { return frame_; }
    CefRefPtr<CefFrame> GetFrame(const CefString&) override { return frame_; }
    size_t GetFrameCount() override { return 1; }
    void GetFrameIdentifiers(std::vector<int64>& ids) override { ids.assign(1, 1); }
    void GetFrameNames(std::vector<CefString>& names) override { names.clear(); }
    bool SendProcessMessage(CefProcessId, CefRefPtr<CefProcessMessage> message) override
    {
        std::string text = message->GetName().ToString() + "(";
        CefRefPtr<CefListValue> args = message->GetArgumentList();
        for (size_t i = 0; args && i < args->GetSize(); ++i) {
            if (i)
                text += ",";
            switch (args->GetType(i)) {
                case VTYPE_BOOL: text += args->GetBool(i) ? "true" : "false"; break;
                case VTYPE_INT: text += std::to_string(args->GetInt(i)); break;
                case VTYPE_STRING: text += args->GetString(i).ToString(); break;
                default: text += "?";
            }
        }
        record(text + ")");
        return true;
    }

    void record(const std::string& text)
    {
        std::lock_guard<std::mutex> lock(mutex_);
        calls_.push_back(text);
    }
    std::vector<std::string> calls() const
    {
        std::lock_guard<std::mutex> lock(mutex_);
        return calls_;
    }
    bool has(const std::string& text) const
    {
        for (const std::string& c : calls())
            if (c == text)
                return true;
        return false;
    }
    bool hasPrefix(const std::string& prefix) const
    {
        for (const std::string& c : calls())
            if (c.compare(0, prefix.size(), prefix) == 0)
                return true;
        return false;
    }
    void clear()
    {
        std::lock_guard<std::mutex> lock(mutex_);
        calls_.clear();
    }
    FakeHost* host() { return host_.get(); }

private:
    CefRefPtr<FakeHost> host_;
    CefRefPtr<FakeFrame> frame_;
    mutable std::mutex mutex_;
    std::vector<std::string> calls_;
    IMPLEMENT_REFCOUNTING(FakeBrowser);
};

inline void FakeFrame::LoadURL(const CefString& url)
{
    browser_->record("load:" + url.ToString());
}
inline void FakeFrame::ExecuteJavaScript(const CefString& code, const CefString&, int)
{
    browser_->record("js:" + code.ToString());
}
inline CefRefPtr<CefBrowser> FakeFrame::GetBrowser()
{
    return browser_;
}
inline CefRefPtr<CefBrowser> FakeHost::GetBrowser()
{
    return browser_;
}
inline void FakeHost::CloseBrowser(bool force)
{
    browser_->record(force ? "close:force" : "close:ask");
}
inline void FakeHost::PrintToPDF(const CefString& path, const CefPdfPrintSettings& s, CefRefPtr<CefPdfPrintCallback>)
{
    browser_->record("pdf:" + std::to_string(s.page_width) + "x" + std::to_string(s.page_height) + ":" +
                     path.ToString() + ":margin" + std::to_string(static_cast<int>(s.margin_type)) + ":bg" +
                     std::to_string(s.backgrounds_enabled));
}

// ---------------------------------------------------------------------------
// A window whose browser the test hands over instead of the engine's.

class TestWindow : public NativeWindowGtk {
public:
    TestWindow(int id, scoped_refptr<window_notifier::IVeskarWindowInterface> notifier, int parentId = 0)
        : NativeWindowGtk(id, notifier, std::string(), parentId)
    {}

    // What the notifier and the engine do when the page starts: the browser
    // exists (as the handler's main browser), then the first load starts.
    void goLive(CefRefPtr<FakeBrowser> browser)
    {
        attach(browser);
        startLoad();
    }
    void attach(CefRefPtr<FakeBrowser> browser)
    {
        scoped_refptr<ClientHandler> handler = getHandler();
        if (handler)
            handler->setMainBrowser(browser.get());
        browser_ = browser.get();
    }
    void startLoad()
    {
        browserCreated(true);
        setPageLoadStarted(true);
        applyWindowUpdates();
    }
    void detachBrowser()
    {
        scoped_refptr<ClientHandler> handler = getHandler();
        if (handler)
            handler->setMainBrowser(nullptr);
        browser_ = nullptr;
    }
    using NativeWindow::pendingWindowUpdates;

    std::vector<std::pair<std::string, Moment>> platformCalls;

    void minimizePerPlatform() override
    {
        platformCalls.emplace_back("minimize", moment());
        NativeWindowGtk::minimizePerPlatform();
    }
    void bringToFrontPerPlatform() override
    {
        platformCalls.emplace_back("bringToFront", moment());
        NativeWindowGtk::bringToFrontPerPlatform();
    }
    void setVisiblePerPlatform(bool visible) override
    {
        platformCalls.emplace_back(visible ? "show" : "hide", moment());
        NativeWindowGtk::setVisiblePerPlatform(visible);
    }

protected:
    void createBrowserForWindow(CefWindowInfo&, std::string) override {}
    void browserArrived() override {}
};

}  // namespace nwtest
