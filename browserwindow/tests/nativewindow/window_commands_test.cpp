// Window commands sent by real pages with cefclient.sendMessage, through the
// engine to the window's command delegate: warnings in the page's console,
// effects on the window and its notifier, file dialogs and their answers.
//
// The page under test replaces console.warn with a function that sends each
// warning back as a "warned" message, and registers callbacks for the dialog
// commands that send their answers back as "answered" messages; a delegate of
// the test collects both.

#include <gdk/gdk.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <climits>
#include <cstdio>
#include <fstream>
#include <memory>

#include "app_settings.h"
#include "client_app.h"
#include "include/cef_app.h"
#include "include/cef_dialog_handler.h"
#include "native_window_logic.h"
#include "native_window_process_message_handler.h"
#include "qxtest/scripted_server.h"
#include "qxtest/temp_dir.h"
// Last: it brings in X11.
#include "native_window_test_support.h"

using namespace nwtest;
using native_window::NativeWindowProcessMessageDelegate;

namespace {

// Formats a rectangle as "x,y,width,height", so CefRect(10, 20, 640, 480) becomes "10,20,640,480".
// Notifier events and window-call records both use this form, so the tests can compare them as
// plain strings.
std::string rectText(const CefRect& r)
{
    return std::to_string(r.x) + "," + std::to_string(r.y) + "," + std::to_string(r.width) + "," +
           std::to_string(r.height);
}

// The notifier as the executable wires it, recording the events of page
// commands besides those of RecordingNotifier.
class CommandNotifier : public WiredNotifierBase {
public:
    // Each override records a prefixed text through add(). For the bool events, true is written as
    // "1" and false as "0", so activateWindowEvent(false) becomes "activate:0".
    void positionFromJavaScriptEvent(CefRect rect) override { add("jsPosition:" + rectText(rect)); }
    void outerPositionFromJavaScriptEvent(CefRect rect) override { add("jsOuterPosition:" + rectText(rect)); }
    void activateWindowEvent(bool activate) override { add(std::string("activate:") + (activate ? "1" : "0")); }
    void allWindowsActivatedEvent(bool activated) override
    {
        add(std::string("allActivated:") + (activated ? "1" : "0"));
    }
    void windowModalEvent(bool modal) override { add(std::string("modal:") + (modal ? "1" : "0")); }
    // As the executable: the window shows the host's title, else the page's.
    void setTitleOnWindow(std::string pageTitle, std::string hostTitle) override
    {
        // The base records the title event before the window's title changes. The window check
        // matters because TearDown clears the pointer before the window is released. With
        // ("Report", "") the window shows "Report"; with ("Report", "Host") it shows "Host".
        WiredNotifierBase::setTitleOnWindow(pageTitle, hostTitle);
        if (window)
            window->setTitlePerPlatform(hostTitle.empty() ? pageTitle : hostTitle);
    }

private:
    IMPLEMENT_REFCOUNTING(CommandNotifier);
};

// A real GTK window with the engine's browser whose window operations are
// recorded before they run.
class RecordingWindow : public NativeWindowGtk {
public:
    // The id comes from the fixture's counter, so every window opened in the run gets its own id.
    RecordingWindow(int id, scoped_refptr<window_notifier::IVeskarWindowInterface> notifier)
        : NativeWindowGtk(id, notifier, std::string(), 0)
    {}

    // Returns a copy taken under the lock. Callers can then iterate while the overrides go on
    // recording.
    std::vector<std::string> calls() const
    {
        std::lock_guard<std::mutex> lock(mutex_);
        return calls_;
    }
    // Matches exact texts only, over a snapshot from calls(). A prefix such as "setPosition:"
    // alone never matches.
    bool called(const std::string& text) const
    {
        for (const std::string& c : calls())
            if (c == text)
                return true;
        return false;
    }
    // Tests call this before a step so that only the operations of that step are checked.
    void clearCalls()
    {
        std::lock_guard<std::mutex> lock(mutex_);
        calls_.clear();
    }

    // Each override records first and then forwards to the GTK window. The records therefore
    // follow the order in which operations were started, which the ordering tests compare.
    void setPosition(CefRect rect) override
    {
        record("setPosition:" + rectText(rect));
        NativeWindowGtk::setPosition(rect);
    }
    void setOuterPosition(CefRect rect) override
    {
        record("setOuterPosition:" + rectText(rect));
        NativeWindowGtk::setOuterPosition(rect);
    }
    void minimizePerPlatform() override
    {
        record("minimize");
        NativeWindowGtk::minimizePerPlatform();
    }
    void maximizePerPlatform() override
    {
        record("maximize");
        NativeWindowGtk::maximizePerPlatform();
    }
    void restorePerPlatform() override
    {
        record("restore");
        NativeWindowGtk::restorePerPlatform();
    }
    void fullscreenPerPlatform() override
    {
        record("fullscreen");
        NativeWindowGtk::fullscreenPerPlatform();
    }
    void bringToFrontPerPlatform() override
    {
        record("bringToFront");
        NativeWindowGtk::bringToFrontPerPlatform();
    }
    void setVisiblePerPlatform(bool visible) override
    {
        // setVisible(true) and setVisible(false) record "show" and "hide", not a shared name with
        // an argument.
        record(visible ? "show" : "hide");
        NativeWindowGtk::setVisiblePerPlatform(visible);
    }

private:
    // Takes the same mutex as calls() and clearCalls(), so records made during a read or a clear
    // are not lost or torn.
    void record(const std::string& text)
    {
        std::lock_guard<std::mutex> lock(mutex_);
        calls_.push_back(text);
    }
    mutable std::mutex mutex_;
    std::vector<std::string> calls_;
};

// Collects what the page sends back: its console warnings and the answers
// its dialog callbacks received.
class PageReports : public CEFProcessMessageDelegate {
public:
    // A page message arrives as one list argument, the second argument of cefclient.sendMessage.
    // Any other shape leaves values null, and the message is not handled here. A "warned" message
    // keeps its first string. An "answered" message must have exactly three values: command name,
    // JSON of the result and filter index. These are joined with blanks, for example "openFile
    // [[\"/tmp/a.txt\"]] 0". Returning false leaves every other message unhandled.
    bool OnProcessMessageReceived(CefRefPtr<ClientHandler>, CefRefPtr<CefBrowser>, CefProcessId,
                                  CefRefPtr<CefProcessMessage> message) override
    {
        const std::string name = message->GetName().ToString();
        CefRefPtr<CefListValue> args = message->GetArgumentList();
        CefRefPtr<CefListValue> values =
            args->GetSize() == 1 && args->GetType(0) == VTYPE_LIST ? args->GetList(0) : nullptr;
        if (name == "warned" && values) {
            warnings.push_back(values->GetString(0).ToString());
            return true;
        }
        if (name == "answered" && values && values->GetSize() == 3) {
            answers.push_back(values->GetString(0).ToString() + " " + values->GetString(1).ToString() + " " +
                              std::to_string(values->GetInt(2)));
            return true;
        }
        return false;
    }
    // Counts exact matches; each match adds the bool 1. warningsOf relies on this count rather
    // than mere presence, because its sentinel warning repeats across calls.
    int count(const std::string& warning) const
    {
        int n = 0;
        for (const std::string& w : warnings)
            n += w == warning;
        return n;
    }
    std::vector<std::string> warnings;
    std::vector<std::string> answers;
};

// Stands in for the platform's file chooser: records what it is asked to show
// and answers at once.
class RecordingDialogs : public CefDialogHandler {
public:
    // Mode is kept as an int so cases can compare it against plain numbers and kSaveMode.
    struct Shown {
        int mode;
        std::string title;
        std::string defaultPath;
        std::vector<std::string> filters;
    };
    // Records what was asked and answers at once through the callback. With cancel set it calls
    // Cancel; otherwise it calls Continue with answerFilter and answerPaths. Returning true tells
    // the engine the dialog was handled, so no platform chooser opens.
    bool OnFileDialog(CefRefPtr<CefBrowser>, FileDialogMode mode, const CefString& title,
                      const CefString& defaultFilePath, const std::vector<CefString>& acceptFilters, int,
                      CefRefPtr<CefFileDialogCallback> callback) override
    {
        Shown s{static_cast<int>(mode), title.ToString(), defaultFilePath.ToString(), {}};
        for (const CefString& f : acceptFilters)
            s.filters.push_back(f.ToString());
        shown.push_back(s);
        if (cancel) {
            callback->Cancel();
        } else {
            std::vector<CefString> paths(answerPaths.begin(), answerPaths.end());
            callback->Continue(answerFilter, paths);
        }
        return true;
    }
    std::vector<Shown> shown;
    bool cancel = false;
    std::vector<std::string> answerPaths;
    int answerFilter = 0;

private:
    IMPLEMENT_REFCOUNTING(RecordingDialogs);
};

// A JavaScript array literal spliced into the page script. Each name in it gets a page callback
// that reports the dialog answer.
const char kDialogCommands[] =
    "['openFile','saveFile','openFolder','openFileTypes','openMultipleFileTypes',"
    "'saveFileTypes','openIcon']";

// Builds a data URL page whose script runs before |extra|. console.warn is therefore already
// replaced, and the dialog callbacks already registered, when any markup in |extra| runs, such as
// the subframe test's iframe. Each callback returns true after sending its "answered" message.
std::string commandPage(const std::string& extra = std::string())
{
    return std::string("data:text/html,<html><head><title>commands</title></head><body><script>") +
           "console.warn = function(text) { cefclient.sendMessage('warned', [String(text)]); };" + kDialogCommands +
           ".forEach(function(name) {"
           "  cefclient.setMessageCallback(name, function(n, result, filter) {"
           "    cefclient.sendMessage('answered', [n, JSON.stringify(result), filter]);"
           "    return true; }); });"
           "</script>" +
           extra + "</body></html>";
}

// The warnings of this file (the page author sees these exact texts).
const std::string kPositionWarning = "The first argument to setPosition must be a list containing four integers.";
const std::string kOuterPositionWarning =
    "The first argument to setOuterPosition must be a list containing four integers.";
const std::string kTitleWarning = "The first argument to setTitle must be a string containing the new title.";
const std::string kVisibleWarning = "The first argument to setVisible must be a list containing boolean value";
const std::string kOnTopWarning = "The first argument to setWindowOnTop must be a list containing boolean value";
const std::string kDownloadWarning =
    "The first argument to setDownloadPath must be a string containing the download path.";
// Some cases expect this text with one trailing blank: setZoomLevel with an empty list, and
// changeZoomLevel with a fractional value. A missing list, or a second argument, gives it without
// the blank.
const std::string kZoomWarning =
    "The first argument to setZoomLevel/changeZoomLevel must be a list with one Integer "
    "zoom value";
const std::string kResizableWarning = "The first argument to setResizable must be a list containing boolean value";
const std::string kMinSizeWarning = "The first argument to setMinSize must be a list containing two integers";
const std::string kMaxSizeWarning = "The first argument to setMaxSize must be a list containing two integers";
const std::string kAllWindowsWarning =
    "The first argument to handleSetActivateAllWindows must be a list containing boolean "
    "value";
const std::string kModalWarning =
    "The first argument to handleSetWindowAsModal must be a list containing boolean value";
const std::string kCurrentWindowWarning =
    "The first argument to handleSetActivateCurrentWindow must be a list containing "
    "boolean value";
// Used with the command name in front, as "openFileTypes" + kThreeArguments. The dialog still
// opens after this warning.
const std::string kThreeArguments =
    " takes three arguments, a list of file types, the title, and the initial directory.";
const std::string kFilterWarning = "All file type filters must be strings.";
// openFolder sends this longer text when the title is missing. When the list holds more than one
// element it sends kOpenFolderFolderWarning instead.
const std::string kOpenFolderWarning =
    "The first argument to openFolder is a list with the first element a string containing "
    "the initial folder. The second argument is a string containing the title.";
const std::string kOpenFolderFolderWarning =
    "The first argument to openFolder is a list with the first element a string containing "
    "the initial folder.";

// The mode that saveFile and saveFileTypes dialogs are expected to report, compared against
// Shown::mode.
const int kSaveMode = 0x01000003;

class WindowCommands : public ::testing::Test {
protected:
    // A test may already have closed the window, so closing waits on "closed" only when it has not
    // been seen, for up to 5000 ms. The notifier's back pointer is cleared before the window
    // reference is dropped. That way setTitleOnWindow cannot reach a released window.
    void TearDown() override
    {
        if (window_ && !notifier_->has("closed")) {
            window_->closeBrowser();
            pumpUntil([&] { return notifier_->has("closed"); }, 5000);
        }
        if (notifier_)
            notifier_->window = nullptr;
        window_ = nullptr;
        reports_ = nullptr;
        pumpPending();
        NativeWindow::windowUpdatePerformed();
    }

    // A shown window with zoom on, its page loaded, the test's delegate in
    // place and, unless |realDialogs|, the recording dialogs.
    bool open(const std::string& extra = std::string(), bool realDialogs = false,
              const std::string& windowType = "Standard")
    {
        // The notifier must exist before the window, whose constructor takes it. The back pointer
        // set next lets setTitleOnWindow reach this window.
        notifier_ = new CommandNotifier();
        window_ = new RecordingWindow(id_++, notifier_.get());
        notifier_->window = window_.get();
        window_->setOrigin(TopLeft);
        reports_ = new PageReports();
        // The delegate is registered before newWindow. Warnings a page sends while loading, as the
        // subframe test's iframe does, are then already collected.
        window_->getHandler()->RegisterProcessMessageDelegates(reports_.get());
        // With realDialogs the engine's own handling stays in place.
        // PresetAnswerGoesToThePageWithoutADialog uses this to show that a preset answer needs no
        // dialog.
        if (!realDialogs) {
            dialogs_ = new RecordingDialogs();
            window_->getHandler()->setDialogHandler(dialogs_.get());
        }
        // Each call to open replaces notifier, window and reports. The fixed-size test calls open
        // again after closing the previous window.
        window_->newWindow(commandPage(extra), CefRect(50, 50, 400, 300), true, windowType, "", true);
        // Shown: the show and the raise that follows it have had their turns.
        return pumpUntil([&] { return !notifier_->first("loadFinished:").empty(); }, 20000) && waitForWindowChanges();
    }

    // Runs |script| in the page.
    void page(const std::string& script) { window_->executeJS(script); }

    // Runs |script| in the page, then a command that surely warns; answers the
    // warnings that came before that one. Warnings travel in order, so every
    // warning of |script| is in by then.
    std::vector<std::string> warningsOf(const std::string& script)
    {
        // Only warnings after |before| belong to |script|. The sentinel's count is taken too,
        // because earlier calls already produced the same setMaxSize warning.
        const size_t before = reports_->warnings.size();
        const int sentinels = reports_->count(kMaxSizeWarning);
        // setMaxSize with ['end'] is not a list of two integers, so it always sends
        // kMaxSizeWarning. That warning is the sentinel.
        page(script + ";cefclient.sendMessage('setMaxSize', ['end']);");
        EXPECT_TRUE(pumpUntil([&] { return reports_->count(kMaxSizeWarning) > sentinels; }, 10000)) << script;
        // Copies from |before| to the end. Warnings arrive in order, so the sentinel is the last
        // of them and is popped. For example, a script with one bad setTitle yields
        // [kTitleWarning, kMaxSizeWarning], which becomes [kTitleWarning].
        std::vector<std::string> out(reports_->warnings.begin() + static_cast<std::ptrdiff_t>(before),
                                     reports_->warnings.end());
        if (!out.empty())
            out.pop_back();
        return out;
    }

    // Every wait in the tests gets ten seconds unless it calls pumpUntil with its own limit.
    bool waitFor(const std::function<bool()>& done) { return pumpUntil(done, 10000); }

    // Starts at 1 and is shared by all tests of the run; each open takes the next value.
    static int id_;
    // dir_ is initialised from temp_, so it must stay declared after temp_. Members are
    // initialised in declaration order.
    const qxtest::TempDir temp_{"qx-window-commands-"};
    const std::string dir_ = temp_.path();
    CefRefPtr<CommandNotifier> notifier_;
    scoped_refptr<RecordingWindow> window_;
    CefRefPtr<PageReports> reports_;
    CefRefPtr<RecordingDialogs> dialogs_;
};
int WindowCommands::id_ = 1;

// ---------------------------------------------------------------------------
// Warnings.

TEST_F(WindowCommands, ArgumentsThatDoNotFitWarnInThePageAndChangeNothing)
{
    ASSERT_TRUE(open());
    // effectPrefix is null for setVisible, whose only effect is a window call. The check on
    // calls() being empty already covers it.
    const struct {
        const char* call;
        std::vector<std::string> warnings;
        const char* effectPrefix;  // a notifier event or window call that must not happen
    } cases[] = {
        {"cefclient.sendMessage('setPosition', [10, 20, 640.5, 480])", {kPositionWarning}, "jsPosition:"},
        {"cefclient.sendMessage('setPosition', 10, 20, 640, 480)", {kPositionWarning}, "jsPosition:"},
        {"cefclient.sendMessage('setPosition', [[10, 20, 640, 480]])", {kPositionWarning}, "jsPosition:"},
        {"cefclient.sendMessage('setOuterPosition', [1, 2, 3])", {kOuterPositionWarning}, "jsOuterPosition:"},
        {"cefclient.sendMessage('setTitle', null, 'Report')", {kTitleWarning}, "title:"},
        {"cefclient.sendMessage('setTitle', [5])", {kTitleWarning}, "title:"},
        {"cefclient.sendMessage('setVisible', ['yes'])", {kVisibleWarning}, nullptr},
        {"cefclient.sendMessage('alwaysOnTop', [1])", {kOnTopWarning}, "onTop:"},
        {"cefclient.sendMessage('setDownloadLocation', [true])", {kDownloadWarning}, "downloadPath:"},
        {"cefclient.sendMessage('setZoomLevel')", {kZoomWarning}, "zoom:"},
        {"cefclient.sendMessage('setZoomLevel', [])", {kZoomWarning + " "}, "zoom:"},
        {"cefclient.sendMessage('changeZoomLevel', [1.5])", {kZoomWarning + " "}, "zoom:"},
        {"cefclient.sendMessage('changeZoomLevel', [10], 'x')", {kZoomWarning}, "zoom:"},
        {"cefclient.sendMessage('setResizable', [])", {kResizableWarning}, "resizable:"},
        {"cefclient.sendMessage('setMinSize', [100])", {kMinSizeWarning}, "minSize:"},
        {"cefclient.sendMessage('setMinSize', [100, '50'])", {kMinSizeWarning}, "minSize:"},
        {"cefclient.sendMessage('setActivateAllWindows', [0])", {kAllWindowsWarning}, "allActivated:"},
        {"cefclient.sendMessage('setWindowAsModal', ['true'])", {kModalWarning}, "modal:"},
        {"cefclient.sendMessage('setActivateCurrentWindow', [[true]])", {kCurrentWindowWarning}, "activate:"},
    };
    // Notifier and calls are cleared for each case, so an event left by an earlier case cannot be
    // mistaken for this one's.
    for (const auto& c : cases) {
        notifier_->clear();
        window_->clearCalls();
        EXPECT_EQ(warningsOf(c.call), c.warnings) << c.call;
        if (c.effectPrefix) {
            EXPECT_EQ(notifier_->first(c.effectPrefix), "") << c.call;
        }
        EXPECT_TRUE(window_->calls().empty()) << c.call;
    }
    // The two zoom texts differ only in a trailing blank.
    EXPECT_EQ(kZoomWarning.size(), 93u);
}

TEST_F(WindowCommands, NamesWithoutCommandNeitherActNorWarn)
{
    ASSERT_TRUE(open());
    notifier_->clear();
    window_->clearCalls();
    // None of these names is a command. 'SetPosition' differs from a command only in the case of
    // its first letter, so names are matched case-sensitively. testSendOutputToStdErr writes to
    // stderr but is not treated as handled.
    EXPECT_TRUE(warningsOf("cefclient.sendMessage('setOpacity', [0.5]);"
                           "cefclient.sendMessage('SetPosition', [1, 2, 3, 4]);"
                           "cefclient.sendMessage('testSendOutputToStdErr', [1])")
                    .empty());
    EXPECT_TRUE(window_->calls().empty());
    EXPECT_EQ(notifier_->first("jsPosition:"), "");

    // Asked directly: such names are left to the next delegate.
    CefRefPtr<NativeWindowProcessMessageDelegate> delegate = new NativeWindowProcessMessageDelegate(window_.get());
    CefRefPtr<CefBrowser> browser = window_->GetBrowser();
    EXPECT_FALSE(delegate->OnProcessMessageReceived(window_->getHandler(), browser, PID_RENDERER,
                                                    CefProcessMessage::Create("setOpacity")));
    // A null message is not handled and causes no failure.
    EXPECT_FALSE(delegate->OnProcessMessageReceived(window_->getHandler(), browser, PID_RENDERER, nullptr));
    // Stderr is captured around the one call so the captured text contains this call's output.
    testing::internal::CaptureStderr();
    const bool handled = delegate->OnProcessMessageReceived(window_->getHandler(), browser, PID_RENDERER,
                                                            CefProcessMessage::Create("testSendOutputToStdErr"));
    const std::string err = testing::internal::GetCapturedStderr();
    EXPECT_FALSE(handled);
    EXPECT_NE(err.find("This is a message to std::err\n"), std::string::npos) << err;
    // A command is handled whatever its arguments.
    EXPECT_TRUE(delegate->OnProcessMessageReceived(window_->getHandler(), browser, PID_RENDERER,
                                                   CefProcessMessage::Create("setMinSize")));
}

TEST_F(WindowCommands, CommandFromASubFrameActsAndWarnsInTheMainFrame)
{
    // The iframe's console.warn is the default one, not the replaced one. The counted warning must
    // therefore have been sent through the main frame's console. Its setTitle still acts on the
    // window.
    ASSERT_TRUE(
        open("<iframe srcdoc=\"<script>cefclient.sendMessage('setTitle', ['FromFrame']);"
             "cefclient.sendMessage('setMinSize', [1]);</script>\"></iframe>"));
    ASSERT_TRUE(waitFor([&] { return notifier_->has("title:FromFrame"); }));
    ASSERT_TRUE(waitFor([&] { return reports_->count(kMinSizeWarning) == 1; }));
}

// ---------------------------------------------------------------------------
// Effects.

TEST_F(WindowCommands, FittingArgumentsReachTheWindow)
{
    ASSERT_TRUE(open());
    // For setTitle both events are expected: "title:" for the host and "pageTitle:" once the
    // document shows it.
    const struct {
        const char* call;
        std::vector<std::string> events;  // notifier events
        std::vector<std::string> calls;   // window operations
    } cases[] = {
        {"cefclient.sendMessage('setPosition', [10, 20, 640, 480])",
         {"jsPosition:10,20,640,480"},
         {"setPosition:10,20,640,480"}},
        {"cefclient.sendMessage('setOuterPosition', [5, 6, 300, 200])",
         {"jsOuterPosition:5,6,300,200"},
         {"setOuterPosition:5,6,300,200"}},
        {"cefclient.sendMessage('setTitle', ['Report'])", {"title:Report", "pageTitle:Report"}, {}},
        {"cefclient.sendMessage('alwaysOnTop', [true])", {"onTop:1"}, {}},
        {"cefclient.sendMessage('setDownloadLocation', ['/tmp/downloads'])", {"downloadPath:/tmp/downloads"}, {}},
        {"cefclient.sendMessage('setResizable', [false])", {"resizable:0"}, {}},
        {"cefclient.sendMessage('setMinSize', [200, 150])", {"minSize:200x150"}, {}},
        {"cefclient.sendMessage('setMaxSize', [900, 700])", {"maxSize:900x700"}, {}},
        {"cefclient.sendMessage('setActivateAllWindows', [true])", {"allActivated:1"}, {}},
        {"cefclient.sendMessage('setWindowAsModal', [true])", {"modal:1"}, {}},
        {"cefclient.sendMessage('setActivateCurrentWindow', [false])", {"activate:0"}, {}},
        {"cefclient.sendMessage('close', ['ignored'])", {"closing"}, {}},
        {"cefclient.sendMessage('minimize', [1, 'x'], 'ignored')", {}, {"minimize"}},
        {"cefclient.sendMessage('maximize')", {}, {"maximize"}},
        {"cefclient.sendMessage('restore')", {}, {"restore"}},
        {"cefclient.sendMessage('fullscreen')", {}, {"fullscreen"}},
        {"cefclient.sendMessage('bringToFront')", {}, {"bringToFront"}},
        {"cefclient.sendMessage('setVisible', [false])", {}, {"hide"}},
        {"cefclient.sendMessage('setVisible', [true])", {}, {"show"}},
    };
    // Each expected event and call is awaited in turn. Commands without arguments, such as
    // minimize, act even with extra arguments, as the 'minimize' case shows.
    for (const auto& c : cases) {
        notifier_->clear();
        window_->clearCalls();
        page(c.call);
        for (const std::string& e : c.events)
            EXPECT_TRUE(waitFor([&] { return notifier_->has(e); })) << c.call << " -> " << e;
        for (const std::string& w : c.calls)
            EXPECT_TRUE(waitFor([&] { return window_->called(w); })) << c.call << " -> " << w;
    }
    // "close" only tells the host; the window stays.
    EXPECT_FALSE(notifier_->has("closed"));
    // "close" produced "closing" only; the toplevel still exists.
    EXPECT_NE(window_->getToplevel(), nullptr);
    EXPECT_TRUE(reports_->warnings.empty());
}

TEST_F(WindowCommands, EachTitleOfThePageReachesTheHostOnce)
{
    ASSERT_TRUE(open());
    // Each title is sent in a fresh round, so "title:Summary" is counted without events from
    // "Report".
    for (const std::string title : {"Report", "Summary"}) {
        notifier_->clear();
        page("cefclient.sendMessage('setTitle', ['" + title + "'])");
        // The document shows the title last.
        ASSERT_TRUE(waitFor([&] { return notifier_->has("pageTitle:" + title); })) << title;
        // The document shows the title last. Once pageTitle has arrived, any second title event
        // would already be in, so a count of exactly 1 proves there is none.
        EXPECT_EQ(notifier_->count("title:" + title), 1) << title;
    }
}

TEST_F(WindowCommands, PageSizeLimitsAreNeverNegativeAndTheWindowSystemGetsWhatTheScreenShows)
{
    ASSERT_TRUE(open());
    GdkRectangle area;
    // Monitor 0's work area is read up front; it is compared with the window size at the end.
    gdk_monitor_get_workarea(gdk_display_get_monitor(gdk_display_get_default(), 0), &area);
    // The page and the host hear the limits as asked (2147483647: no limit).
    const struct {
        const char* call;
        std::string event;
    } cases[] = {
        {"cefclient.sendMessage('setMaxSize', [-5, -5])", "maxSize:0x0"},
        {"cefclient.sendMessage('setMinSize', [-2147483648, -2147483648])", "minSize:0x0"},
        {"cefclient.sendMessage('setMaxSize', [2147483647, 12000000])", "maxSize:2147483647x12000000"},
        {"cefclient.sendMessage('setMinSize', [2147483647, 12000000])", "minSize:2147483647x12000000"},
        {"cefclient.sendMessage('setMaxSize', [800, 2147483647])", "maxSize:800x2147483647"},
    };
    // Negative limits become 0, INT_MIN included. 2147483647 and 12000000 reach page and host
    // unchanged.
    for (const auto& c : cases) {
        notifier_->clear();
        page(c.call);
        EXPECT_TRUE(waitFor([&] { return notifier_->has(c.event); })) << c.call << " -> " << c.event;
    }
    // The page reads no limit as Infinity.
    page(
        "(function poll() { var m = cefclient.getMaxSize();"
        " if (m[0] === 800 && m[1] === Infinity) cefclient.sendMessage('warned', ['max:' + m.join()]);"
        " else setTimeout(poll, 20); })();");
    EXPECT_TRUE(waitFor([&] { return reports_->count("max:800,Infinity") == 1; }));
    // This display has no window manager: the window system got one work
    // area of the huge minimum size, so the window fills the screen and no
    // more (with a window manager it would get a few work areas).
    CefRect rect;
    // The minimum of 2147483647 by 12000000 is huge, so the window grows. The test waits until its
    // size equals the work area exactly.
    EXPECT_TRUE(waitFor([&] {
        window_->getPosition(rect);
        return rect.width == area.width && rect.height == area.height;
    })) << rectText(rect);
}

TEST_F(WindowCommands, APagesWindowStateRequestsRunInTheOrderAsked)
{
    ASSERT_TRUE(open());
    // Calls are cleared after waiting, so the records start with the host's bringToFront.
    ASSERT_TRUE(waitUntilAWindowChangeIsDue());
    window_->clearCalls();
    // The host's change takes the turn: the page's requests wait, and the
    // window ends as the page asked last.
    window_->bringToFront();
    page(
        "cefclient.sendMessage('maximize'); cefclient.sendMessage('restore'); cefclient.sendMessage('maximize');"
        "cefclient.sendMessage('restore'); cefclient.sendMessage('restore');");
    // Keeps only maximize and restore in order, leaving out the bringToFront record.
    auto states = [&] {
        std::vector<std::string> out;
        for (const std::string& call : window_->calls())
            if (call == "maximize" || call == "restore")
                out.push_back(call);
        return out;
    };
    // A newer request of a command that waits takes the older one's place.
    const std::vector<std::string> expected = {"maximize", "restore"};
    // The size is awaited first, then all changes. Only then is the list compared exactly, so a
    // third state would still be caught.
    EXPECT_TRUE(waitFor([&] { return states().size() >= expected.size(); }));
    ASSERT_TRUE(waitForWindowChanges());
    EXPECT_EQ(states(), expected);
}

TEST_F(WindowCommands, RequestsWaitingBehindWindowChangesEndAsTheyWereAsked)
{
    ASSERT_TRUE(open());
    auto withPrefix = [&](const std::string& prefix) {
        std::vector<std::string> out;
        for (const std::string& text : notifier_->texts())
            if (text.compare(0, prefix.size(), prefix) == 0)
                out.push_back(text);
        return out;
    };
    // Relative zoom steps count from the zoom their turn finds; those that
    // wait together are taken as one.
    ASSERT_TRUE(waitUntilAWindowChangeIsDue());
    notifier_->clear();
    window_->bringToFront();
    // Trace: setZoomLevel 150 gives 150, and -10 gives 140. After maximize and restore, the four
    // waiting steps add up to 10 + 10 + 11 + 12 = 43, taken as one, so 140 + 43 = 183. The events
    // are exactly zoom:150, zoom:140 and zoom:183.
    page(
        "cefclient.sendMessage('setZoomLevel', [150]); cefclient.sendMessage('changeZoomLevel', [-10]);"
        "cefclient.sendMessage('maximize'); cefclient.sendMessage('restore');"
        "cefclient.sendMessage('changeZoomLevel', [10]); cefclient.sendMessage('changeZoomLevel', [10]);"
        "cefclient.sendMessage('changeZoomLevel', [11]); cefclient.sendMessage('changeZoomLevel', [12]);");
    EXPECT_TRUE(waitFor([&] { return notifier_->has("zoom:183"); })) << withPrefix("zoom:").size();
    ASSERT_TRUE(waitForWindowChanges());
    EXPECT_EQ(withPrefix("zoom:"), (std::vector<std::string>{"zoom:150", "zoom:140", "zoom:183"}));
    EXPECT_EQ(window_->getZoomLevel(), 183);

    // Nothing the page asked is dropped: every step counts, and a request
    // after many steps still applies.
    const struct {
        int steps;
        const char* then;
        int zoom;
    } cases[] = {{24, "", 124}, {16, "cefclient.sendMessage('setPosition', [70, 60, 400, 300]);", 140}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.steps);
        ASSERT_TRUE(waitUntilAWindowChangeIsDue());
        // The host sets the starting zoom so that |steps| single steps end exactly at |zoom|.
        window_->setZoomLevel(c.zoom - c.steps);
        notifier_->clear();
        page(
            "cefclient.sendMessage('maximize'); cefclient.sendMessage('restore');"
            "for (var i = 0; i < " +
            std::to_string(c.steps) + "; ++i) cefclient.sendMessage('changeZoomLevel', [1]);" + c.then);
        const std::string zoom = "zoom:" + std::to_string(c.zoom);
        EXPECT_TRUE(waitFor([&] { return notifier_->has(zoom); })) << withPrefix("zoom:").size();
        ASSERT_TRUE(waitForWindowChanges());
        EXPECT_EQ(window_->getZoomLevel(), c.zoom);
    }
    CefRect moved;
    EXPECT_TRUE(waitFor([&] {
        window_->getPosition(moved);
        return rectText(moved) == "70,60,400,300";
    })) << rectText(moved);

    // More requests than may wait: the window ends at the position asked
    // last.
    ASSERT_TRUE(waitUntilAWindowChangeIsDue());
    window_->bringToFront();
    // Twenty-four setPosition requests with x from 41 to 64 wait behind the host's change. The
    // last one, x = 64, must be the last window call and the final position.
    page(
        "cefclient.sendMessage('maximize'); cefclient.sendMessage('restore');"
        "for (var i = 1; i <= 24; ++i) cefclient.sendMessage('setPosition', [40 + i, 50, 400, 300]);");
    EXPECT_TRUE(waitFor([&] { return notifier_->has("jsPosition:64,50,400,300"); }));
    ASSERT_TRUE(waitForWindowChanges());
    EXPECT_EQ(window_->calls().back(), "setPosition:64,50,400,300");
    CefRect rect;
    EXPECT_TRUE(waitFor([&] {
        window_->getPosition(rect);
        return rectText(rect) == "64,50,400,300";
    })) << rectText(rect);
    EXPECT_TRUE(reports_->warnings.empty());
}

TEST_F(WindowCommands, AWindowTypeOfFixedSizeIsToldToThePageAndTheHost)
{
    const struct {
        const char* type;
        bool resizable;
    } cases[] = {{"FixedSize", false}, {"FixedSize-Dialog", false}, {"NoTitleBar", false},
                 {"Dialog", true},     {"Standard", true},          {"Unknown", true}};
    // FixedSize, FixedSize-Dialog and NoTitleBar are fixed; any other type, Unknown included,
    // stays resizable. The host hears "resizable:0" only for the fixed ones and never hears
    // "resizable:1".
    for (const auto& c : cases) {
        SCOPED_TRACE(c.type);
        ASSERT_TRUE(open(std::string(), false, c.type));
        const std::string answer = c.resizable ? "resizable:true" : "resizable:false";
        // The page reports cefclient.isResizable() through the "warned" channel, as
        // "resizable:true" or "resizable:false".
        page("cefclient.sendMessage('warned', ['resizable:' + cefclient.isResizable()])");
        EXPECT_TRUE(waitFor([&] { return reports_->count(answer) == 1; })) << reports_->warnings.size();
        EXPECT_EQ(notifier_->has("resizable:0"), !c.resizable);
        EXPECT_FALSE(notifier_->has("resizable:1"));
        // Each case closes its window before the next open. TearDown then finds "closed" for the
        // last one and closes nothing again.
        window_->closeBrowser();
        ASSERT_TRUE(waitFor([&] { return notifier_->has("closed"); }));
    }
}

TEST_F(WindowCommands, ATitleSetAgainReachesTheHostAgain)
{
    ASSERT_TRUE(open());
    // The page sets the same title twice: the second changes no document
    // title, and the host hears it all the same.
    for (int round = 1; round <= 2; ++round) {
        page("cefclient.sendMessage('setTitle', ['Mine'])");
        // The counts are cumulative, so round 2 needs a second "title:Mine" even though the
        // document title no longer changes.
        ASSERT_TRUE(waitFor([&] { return notifier_->count("title:Mine") >= round; })) << round;
        ASSERT_TRUE(waitFor([&] { return notifier_->has("pageTitle:Mine"); }));
    }
    // The host sets the title the window shows.
    window_->setTitle("Mine");
    ASSERT_TRUE(waitFor([&] { return notifier_->count("title:Mine") >= 3; }));
    // No echo of the engine comes on top: a later title arrives after all of
    // them.
    page("cefclient.sendMessage('setTitle', ['Later'])");
    ASSERT_TRUE(waitFor([&] { return notifier_->has("pageTitle:Later"); }));
    EXPECT_EQ(notifier_->count("title:Mine"), 3);
    EXPECT_EQ(notifier_->count("title:Later"), 1);
}

// The host's title is written into documents of the window's trusted origin
// only: a document of another origin keeps its own, while the window shows
// and reports the host's.
TEST_F(WindowCommands, TheHostsTitleStaysOutOfAnotherOriginsDocument)
{
    // The other origin's page reports its own document title as soon as it runs.
    qxtest::ScriptedServer other([](const qxtest::ScriptedServer::Request&, qxtest::ScriptedServer::Conn& c) {
        c.Write(qxtest::ScriptedServer::Response(200, "OK", "text/html",
                                                 "<title>Other</title><script>cefclient.sendMessage('warned', "
                                                 "['arrived:' + document.title]);</script>"));
    });
    ASSERT_TRUE(open());
    // Twin: the window's own page takes the host's title.
    window_->setTitle("Host");
    ASSERT_TRUE(waitFor([&] { return notifier_->has("pageTitle:Host"); }));
    page("cefclient.sendMessage('warned', ['doc:' + document.title])");
    ASSERT_TRUE(waitFor([&] { return reports_->count("doc:Host") == 1; }));
    // An empty title reaches the document as "NoTitle" (the window shows it
    // empty).
    window_->setTitle("");
    // An empty host title reaches the document as "NoTitle".
    ASSERT_TRUE(waitFor([&] { return notifier_->has("pageTitle:NoTitle"); }));
    window_->setTitle("Host");
    // A count of 2 because "Host" was written into the document twice, before and after the empty
    // title.
    ASSERT_TRUE(waitFor([&] { return notifier_->count("pageTitle:Host") == 2; }));

    page("location.href = '" + other.Url("/other") + "';");
    // The load must also be finished, so the later setTitle happens after the navigation.
    ASSERT_TRUE(waitFor([&] { return reports_->count("arrived:Other") == 1 && !window_->getHandler()->isLoading(); }));
    // As after every load, the host's title is set again.
    const int told = notifier_->count("title:Host");
    window_->setTitle("Host");
    ASSERT_TRUE(waitFor([&] { return notifier_->count("title:Host") > told; }));
    page("cefclient.sendMessage('warned', ['doc:' + document.title])");
    // The other origin's document still reads "Other". The single "doc:Host" comes from the first
    // page only.
    ASSERT_TRUE(waitFor([&] { return reports_->count("doc:Other") == 1; }));
    EXPECT_EQ(reports_->count("doc:Host"), 1);
}

TEST_F(WindowCommands, HandlerSettingsAndDeveloperTools)
{
    ASSERT_TRUE(open());
    scoped_refptr<ClientHandler> handler = window_->getHandler();
    // Both handler settings start off and are switched on only by the page's commands.
    EXPECT_FALSE(handler->getCustomJsClose());
    page("cefclient.sendMessage('js-custom-close-set')");
    EXPECT_TRUE(waitFor([&] { return handler->getCustomJsClose(); }));

    page("cefclient.sendMessage('enable-dragndrop')");
    EXPECT_TRUE(waitFor([&] { return handler->dragDropEnabled(); }));
    // 'enable-dragndrop' enables dragging but not file dragging; 'enable-dragndrop-all' adds file
    // dragging.
    EXPECT_FALSE(handler->fileDragDropEnabled());
    page("cefclient.sendMessage('enable-dragndrop-all')");
    EXPECT_TRUE(waitFor([&] { return handler->fileDragDropEnabled(); }));

    CefRefPtr<CefBrowserHost> host = window_->GetBrowser()->GetHost();
    page("cefclient.sendMessage('openDevTools')");
    EXPECT_TRUE(waitFor([&] { return host->HasDevTools(); }));
    page("cefclient.sendMessage('closeDevTools')");
    EXPECT_TRUE(waitFor([&] { return !host->HasDevTools(); }));
}

TEST_F(WindowCommands, ZoomChangesAddUpAndStayInRange)
{
    ASSERT_TRUE(open());
    const struct {
        const char* call;
        const char* event;
    } steps[] = {
        {"cefclient.sendMessage('setZoomLevel', [150])", "zoom:150"},
        {"cefclient.sendMessage('changeZoomLevel', [-10])", "zoom:140"},
        // Far beyond the range, and beyond int when added: the upper bound.
        {"cefclient.sendMessage('changeZoomLevel', [2147483647])", "zoom:500"},
        {"cefclient.sendMessage('changeZoomLevel', [2147483647])", "zoom:500"},
        {"cefclient.sendMessage('changeZoomLevel', [-2147483648])", "zoom:20"},
        {"cefclient.sendMessage('changeZoomLevel', [-2147483648])", "zoom:20"},
        {"cefclient.sendMessage('changeZoomLevel', [30])", "zoom:50"},
        {"cefclient.sendMessage('setZoomLevel', [0])", "zoom:20"},
    };
    for (const auto& s : steps) {
        notifier_->clear();
        page(s.call);
        // Notifier is cleared per step and the first zoom event is compared, so each step is
        // checked on its own.
        ASSERT_TRUE(waitFor([&] { return !notifier_->first("zoom:").empty(); })) << s.call;
        EXPECT_EQ(notifier_->first("zoom:"), s.event) << s.call;
    }
    EXPECT_EQ(window_->getZoomLevel(), 20);
}

// ---------------------------------------------------------------------------
// File dialogs.

TEST_F(WindowCommands, FileDialogsGetModeTitleDefaultPathAndFilters)
{
    ASSERT_TRUE(open());
    {
        // The file exists, so openFile keeps its full path as the default path.
        std::ofstream(dir_ + "/file.txt") << "x";
    }
    const std::string missing = dir_ + "/missing";
    const struct {
        std::string call;
        std::vector<std::string> warnings;
        int mode;
        std::string title;
        std::string defaultPath;
        std::vector<std::string> filters;
    } cases[] = {
        {"cefclient.sendMessage('openFileTypes', ['.txt'])", {"openFileTypes" + kThreeArguments}, 0, "", "", {".txt"}},
        {"cefclient.sendMessage('openMultipleFileTypes', ['.a', '.b'], 'Pick', '/tmp')",
         {},
         1,
         "Pick",
         "/tmp/",
         {".a", ".b"}},
        {"cefclient.sendMessage('saveFileTypes', [], 'Save', '" + missing + "')", {}, kSaveMode, "Save", missing, {}},
        {"cefclient.sendMessage('openFolder', ['/tmp'], 'Folder')", {}, 2, "Folder", "/tmp/", {}},
        {"cefclient.sendMessage('openFolder', ['" + missing + "/'], 'F')", {}, 2, "F", missing, {}},
        {"cefclient.sendMessage('openFolder', ['/qx-no-such-parent/child'], 'F')", {}, 2, "F", "", {}},
        {"cefclient.sendMessage('openFolder', [''], 'F')", {}, 2, "F", "", {}},
        {"cefclient.sendMessage('openFolder')", {kOpenFolderWarning}, 2, "", "", {}},
        {"cefclient.sendMessage('openFolder', ['/tmp', '/var'], 'F')", {kOpenFolderFolderWarning}, 2, "F", "", {}},
        {"cefclient.sendMessage('openFolder', ['/tmp'])", {kOpenFolderWarning}, 2, "", "/tmp/", {}},
        {"cefclient.sendMessage('openFile', ['" + dir_ + "/file.txt'], 'Open')",
         {},
         0,
         "Open",
         dir_ + "/file.txt",
         {".tzapp"}},
        {"cefclient.sendMessage('saveFile', ['/tmp/'], 'Save')", {}, kSaveMode, "Save", "/tmp/", {".tzapp"}},
        {"cefclient.sendMessage('openIcon', ['/tmp'], 'ignored')",
         {},
         0,
         "Open Icon File",
         "",
         {"image/jpeg", "image/png", "image/gif"}},
        // The list of file types missing: nothing after it is read either.
        {"cefclient.sendMessage('openFileTypes', null, 'T', '/tmp')",
         {"openFileTypes" + kThreeArguments},
         0,
         "",
         "",
         {}},
        {"cefclient.sendMessage('openFile')", {}, 0, "", "", {".tzapp"}},
        {"cefclient.sendMessage('saveFile', null, 'T', '/tmp')", {}, kSaveMode, "", "", {".tzapp"}},
        {"cefclient.sendMessage('openFile', [], 'Open')", {}, 0, "Open", "", {".tzapp"}},
    };
    for (const auto& c : cases) {
        // Exactly one dialog per call is required, including calls that warn.
        dialogs_->shown.clear();
        EXPECT_EQ(warningsOf(c.call), c.warnings) << c.call;
        ASSERT_EQ(dialogs_->shown.size(), 1u) << c.call;
        const RecordingDialogs::Shown& s = dialogs_->shown.front();
        EXPECT_EQ(s.mode, c.mode) << c.call;
        EXPECT_EQ(s.title, c.title) << c.call;
        EXPECT_EQ(s.defaultPath, c.defaultPath) << c.call;
        EXPECT_EQ(s.filters, c.filters) << c.call;
    }
}

TEST_F(WindowCommands, FilterThatIsNotAStringShowsNoDialog)
{
    ASSERT_TRUE(open());
    EXPECT_EQ(warningsOf("cefclient.sendMessage('openFileTypes', ['.txt', 5], 'T', '/tmp')"),
              (std::vector<std::string>{kFilterWarning}));
    // One argument that is a list inside a list: first the three-argument warning, then the filter
    // warning, and no dialog.
    EXPECT_EQ(warningsOf("cefclient.sendMessage('saveFileTypes', [['.txt']])"),
              (std::vector<std::string>{"saveFileTypes" + kThreeArguments, kFilterWarning}));
    EXPECT_TRUE(dialogs_->shown.empty());
}

TEST_F(WindowCommands, AnswersReachThePageCallbackOfTheCommand)
{
    ASSERT_TRUE(open());
    dialogs_->answerPaths = {"/tmp/x", "/tmp/y"};
    dialogs_->answerFilter = 1;
    page("cefclient.sendMessage('openMultipleFileTypes', ['.a', '.b'], 'Pick', '/tmp')");
    ASSERT_TRUE(waitFor([&] { return !reports_->answers.empty(); }));
    // The result arrives as a list holding the path list, so two paths read as
    // [["/tmp/x","/tmp/y"]], followed by the answered filter 1.
    EXPECT_EQ(reports_->answers.front(), "openMultipleFileTypes [[\"/tmp/x\",\"/tmp/y\"]] 1");

    reports_->answers.clear();
    dialogs_->cancel = true;
    page("cefclient.sendMessage('saveFile', ['/tmp/a.tzapp'], 'Save')");
    ASSERT_TRUE(waitFor([&] { return !reports_->answers.empty(); }));
    // A cancelled dialog answers an empty path list and filter 0.
    EXPECT_EQ(reports_->answers.front(), "saveFile [[]] 0");
}

TEST_F(WindowCommands, PresetAnswerGoesToThePageWithoutADialog)
{
    ASSERT_TRUE(open(std::string(), true));
    // setFileDialogState presets the answer before the command. The page gets it although no
    // recording handler is installed.
    page(
        "cefclient.setFileDialogState([['/tmp/a.txt']], 0);"
        "cefclient.sendMessage('openFile', ['/tmp'], 'Open')");
    ASSERT_TRUE(waitFor([&] { return !reports_->answers.empty(); }));
    EXPECT_EQ(reports_->answers.front(), "openFile [[\"/tmp/a.txt\"]] 0");
}

TEST_F(WindowCommands, ArgumentsNoPageCanSendAreReadSafely)
{
    ASSERT_TRUE(open());
    CefRefPtr<NativeWindowProcessMessageDelegate> delegate = new NativeWindowProcessMessageDelegate(window_.get());
    CefRefPtr<CefBrowser> browser = window_->GetBrowser();
    // Builds messages directly, so arguments of any type can reach the delegate, such as numbers
    // where a title or folder is read.
    auto send = [&](const std::string& name, std::vector<CefRefPtr<CefValue>> values) {
        CefRefPtr<CefProcessMessage> m = CefProcessMessage::Create(name);
        for (size_t i = 0; i < values.size(); ++i)
            m->GetArgumentList()->SetValue(i, values[i]);
        return delegate->OnProcessMessageReceived(window_->getHandler(), browser, PID_RENDERER, m);
    };
    auto list = [](std::vector<CefRefPtr<CefValue>> items) {
        CefRefPtr<CefListValue> l = CefListValue::Create();
        for (size_t i = 0; i < items.size(); ++i)
            l->SetValue(i, items[i]);
        CefRefPtr<CefValue> v = CefValue::Create();
        v->SetList(l);
        return v;
    };
    auto num = [](int n) {
        CefRefPtr<CefValue> v = CefValue::Create();
        v->SetInt(n);
        return v;
    };
    auto str = [](const char* s) {
        CefRefPtr<CefValue> v = CefValue::Create();
        v->SetString(s);
        return v;
    };

    // Title and folder of the wrong type.
    EXPECT_TRUE(send("openFileTypes", {list({str(".a")}), num(1), num(2)}));
    EXPECT_TRUE(send("openFile", {list({num(5)}), num(1)}));
    EXPECT_TRUE(send("openFolder", {list({str("/tmp")}), num(1)}));
    EXPECT_TRUE(send("saveFile", {num(1), num(2)}));
    // Each wrong-typed title or folder is read as empty and the dialog still opens. openFolder's
    // valid folder gets its trailing slash while its number title becomes "".
    ASSERT_EQ(dialogs_->shown.size(), 4u);
    EXPECT_EQ(dialogs_->shown[0].title, "");
    EXPECT_EQ(dialogs_->shown[0].defaultPath, "");
    EXPECT_EQ(dialogs_->shown[0].filters, (std::vector<std::string>{".a"}));
    EXPECT_EQ(dialogs_->shown[1].defaultPath, "");
    EXPECT_EQ(dialogs_->shown[2].defaultPath, "/tmp/");
    EXPECT_EQ(dialogs_->shown[2].title, "");
    EXPECT_EQ(dialogs_->shown[3].defaultPath, "");
    // Window commands with the list's elements of other types.
    EXPECT_TRUE(send("setPosition", {list({num(1), num(2), num(3), str("4")})}));
    EXPECT_TRUE(send("setZoomLevel", {list({num(1)}), num(2)}));
    // The zoom warning was sent after the position warning and warnings arrive in order, so once
    // it is in the position warning is already counted.
    EXPECT_TRUE(waitFor([&] { return reports_->count(kZoomWarning) == 1; }));
    EXPECT_EQ(reports_->count(kPositionWarning), 1);
    EXPECT_EQ(notifier_->first("jsPosition:"), "");
}

}  // namespace

int main(int argc, char** argv)
{
    // Every test runs through runOnOwnDisplay with one EngineEnvironment, which takes ownership of
    // the new'd environment.
    return runOnOwnDisplay(argc, argv, new EngineEnvironment("window_commands_test", true));
}
