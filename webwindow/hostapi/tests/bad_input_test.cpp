// Host operations given input that the browser cannot use, through the real
// back end against the scripted stand-in for the browser-window executable:
// each call either works or leaves one log line that names the call and says
// why it had no effect.

#include <fstream>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "foundation/log/diagnostic_logger.h"
#include "qxtest/scripted_child_fixture.h"
#include "qxtest/capture_sink.h"
#include "webwindow.h"
#include "webwindowManager.h"

namespace {

using qxtest::BackendTest;
using qxtest::ChildLog;
using qxtest::RecordingHandler;

// This severity is the capture level for HostLog, so only messages at this level are recorded.
constexpr std::uint32_t kMessage = foundation::log::severity::message;

// The one-line messages of the host's two function channels, in order.
class HostLog {
public:
    // Returns a fresh copy of everything captured so far; runRows counts the lines before a row
    // runs and reads them all again afterwards.
    std::vector<std::string> lines() const { return sink_.messages(); }

private:
    // Captures the window channel and the manager channel together, so a row's expected line may
    // come from either one.
    qxtest::CaptureSink sink_{std::vector<std::string>{"webwindow::functions", "webwindowmanager::functions"},
                              kMessage};
};

// The windows the rows act on.
struct Windows {
    RecordingHandler openHandler;
    RecordingHandler closedHandler;
    RecordingHandler otherHandler;
    std::unique_ptr<webwindow> open;    // open while the rows run
    std::unique_ptr<webwindow> closed;  // closed before the rows run
    // Taken from the first "newWindow" message in the child's log, which SetUp treats as `open`'s
    // because `open` was created first; rows use it to attach to an id that is already held.
    int openId = 0;
    // The fixture's folder, where the test writes icon.txt and where missing.png and no-such.pem
    // are looked up but never created.
    std::string dir;
};

// One host operation with one bad input. `logged` lists texts that one new
// log line must all hold (empty when the call is expected to work); `works`
// checks the visible effect and says what is wrong, or returns "".
struct Row {
    const char* call;
    std::function<void(Windows&)> run;
    std::vector<std::string> logged;
    // Left as nullptr, runRows skips the effect check and judges the row only by its log line.
    std::function<std::string(Windows&)> works = nullptr;
};

// Every window made here uses the same URL and ExtProcess mode; only position, origin and parent
// id vary, and the parent id is 0 unless a row asks for another.
std::unique_ptr<webwindow> openWindow(RecordingHandler& handler, webwindow_defs::_WindowPosition position,
                                      webwindow_defs::_WindowOrigin origin = webwindow_defs::TopLeft, int parentId = 0)
{
    return std::make_unique<webwindow>(handler, "https://bad-input.test/", "", 0, position, "Standard",
                                       std::vector<std::string>{}, false, origin, webwindow_defs::ExtProcess, "", "",
                                       "", "", true, parentId);
}

// Indents each line by two spaces and ends it with a newline, so {"a","b"} becomes "  a\n  b\n".
std::string joinLines(const std::vector<std::string>& lines)
{
    std::string out;
    for (const auto& line : lines)
        out += "  " + line + "\n";
    return out;
}

// Only the handler's last recorded call is compared, and it must match exactly; earlier calls are
// ignored.
std::string lastCall(const RecordingHandler& handler, const std::string& expected)
{
    const auto calls = handler.calls();
    if (!calls.empty() && calls.back() == expected)
        return "";
    return "expected the last handler call " + expected + ", got " + (calls.empty() ? "none" : calls.back());
}

// A row passes its log check only when one single new line holds every text it expects. For
// {"setIcon for window", "not a .png file"}, two separate lines that each hold one of the texts
// still fail.
void runRows(const std::vector<Row>& rows, Windows& w, const HostLog& log)
{
    for (const Row& row : rows) {
        SCOPED_TRACE(row.call);
        // Only lines written after this row started are searched, so a line left by an earlier row
        // cannot satisfy this one.
        const std::size_t from = log.lines().size();
        row.run(w);
        if (row.works) {
            const std::string problem = row.works(w);
            EXPECT_EQ(problem, "");
        }
        // Rows with an empty `logged` list only run and check their effect; any lines they write
        // are not checked.
        if (row.logged.empty())
            continue;
        const auto lines = log.lines();
        bool found = false;
        // The search stops at the first line that holds all of the expected texts.
        for (std::size_t i = from; i < lines.size() && !found; ++i) {
            found = true;
            for (const auto& text : row.logged)
                found = found && lines[i].find(text) != std::string::npos;
        }
        if (!found) {
            std::string written;
            for (std::size_t i = from; i < lines.size(); ++i)
                written += "\n  " + lines[i];
            // The failure message lists every line written since the row started, so a near miss
            // in the wording can be seen.
            ADD_FAILURE() << "no log line holds all of the expected texts; written:" << written;
        }
    }
}

// SetUp makes two windows, waits until the child has logged both creation messages, records
// `open`'s id and then closes `closed`, so every row starts with one live window and one closed
// one.
class HostBadInputTest : public BackendTest {
protected:
    void SetUp() override
    {
        BackendTest::SetUp();
        w_.dir = dir();
        w_.open = openWindow(w_.openHandler, {10, 20, 300, 200});
        w_.closed = openWindow(w_.closedHandler, {10, 20, 300, 200});
        const ChildLog log = qxtest::waitForLog(
            dir(),
            [](const ChildLog& l) {
                int created = 0;
                for (const auto& r : l.received)
                    created += r.parsed && r.kind() == "newWindow";
                // The wait ends once exactly two parsed "newWindow" messages have arrived;
                // messages that failed to parse are not counted.
                return created == 2;
            },
            "both creation messages");
        for (const auto& r : log.received) {
            if (r.parsed && r.kind() == "newWindow") {
                w_.openId = r.message.window_id();
                break;
            }
        }
        // The window is closed but its object is kept, so the rows can still call methods on a
        // closed window.
        w_.closed->close();
    }
    void TearDown() override
    {
        // `open` is closed again here even when a test has already closed it.
        if (w_.open)
            w_.open->close();
        w_.open.reset();
        w_.closed.reset();
        BackendTest::TearDown();
    }

    HostLog log_;
    Windows w_;
};

TEST_F(HostBadInputTest, EachCallWorksOrSaysWhyInTheLog)
{
    // This is the process-wide manager, so the rows' calls and the final checks below act on the
    // same registry.
    auto manager = webwindowManager::webwindowManagerInstance();
    // Gives the icon row a file that exists but is not a PNG, so its refusal comes from the type
    // check rather than from a missing file.
    std::ofstream(dir() + "/icon.txt") << "not an image";

    // Rows run in this order. The manager rows expect "a browser process is running", which holds
    // because `open` stays open throughout. createBinaryChannel on "frames" comes before the two
    // sends that name it.
    const std::vector<Row> rows = {
        // Binary channels (the development switch is off in this test).
        {"sendBinaryData x unknown channel",
         [](Windows& w) {
             // Three bytes are sent, which is why the expected text says "3 bytes not sent".
             w.open->sendBinaryData("never-created", {1, 2, 3});
         },
         {"sendBinaryData \"never-created\"", "no channel of that name", "3 bytes not sent"}},
        {"createBinaryChannel x transport off",
         [](Windows& w) { w.open->createBinaryChannel("frames"); },
         {"createBinaryChannel \"frames\"", "binary transport is off"}},
        {"sendBinaryData x transport off",
         [](Windows& w) { w.open->sendBinaryData("frames", {7}); },
         {"sendBinaryData \"frames\"", "binary transport is off", "1 bytes not sent"}},
        {"sendBinaryData x empty data",
         [](Windows& w) { w.open->sendBinaryData("frames", {}); },
         {"sendBinaryData \"frames\"", "0 bytes not sent"}},

        // Sizes the browser drops.
        {"setPosition x negative size",
         [](Windows& w) { w.open->setPosition(0, 0, -5, 10); },
         {"setPosition for window", "-5 x 10 is negative"}},
        {"setOuterPosition x negative size",
         [](Windows& w) { w.open->setOuterPosition(0, 0, 10, -1); },
         {"setOuterPosition for window", "10 x -1 is negative"}},
        {"setMaxSize x negative size",
         [](Windows& w) { w.open->setMaxSize(-1, -1); },
         {"setMaxSize for window", "is negative"}},
        {"setMinSize x negative size",
         [](Windows& w) { w.open->setMinSize(-3, 4); },
         {"setMinSize for window", "is negative"}},

        // Icons: refused with -1, and the reason logged.
        {"setIcon x missing file",
         [](Windows& w) { EXPECT_EQ(w.open->setIcon(w.dir + "/missing.png"), -1); },
         {"setIcon for window", "missing.png", "refused with -1"}},
        {"setIcon x not a png",
         [](Windows& w) { EXPECT_EQ(w.open->setIcon(w.dir + "/icon.txt"), -1); },
         {"setIcon for window", "not a .png file"}},
        {"setIcon x empty path",
         [](Windows& w) { EXPECT_EQ(w.open->setIcon(std::string()), -1); },
         {"setIcon for window", "the path is empty"}},

        // Calls on a window the host has closed while the browser still runs.
        {"setTitle x closed window",
         [](Windows& w) { w.closed->setTitle("late"); },
         {"setTitle for window", "the window was closed"}},
        {"setURL x closed window",
         [](Windows& w) { w.closed->setURL(std::string("https://late.test/")); },
         {"setURL for window", "the window was closed"}},
        {"getScreenshot x closed window",
         [](Windows& w) { w.closed->getScreenshot(); },
         {"getScreenshot for window", "the window was closed"}},
        {"close x closed window", [](Windows& w) { w.closed->close(); }, {"close for window", "the window was closed"}},
        {"executeJS x closed window",
         [](Windows& w) { w.closed->executeJS("1+1"); },
         {"executeJS for window", "The window was closed", "the script fails at once"},
         [](Windows& w) {
             return lastCall(w.closedHandler, "onJavaScriptReturn(1,The window was closed before the script was run)");
         }},

        // Windows made with arguments the browser replaces or cannot use.
        {"attach x id already held",
         [](Windows& w) {
             // The row expects only the throw; its empty text list means no log line is checked.
             EXPECT_THROW(webwindow(w.otherHandler, w.openId, webwindow_defs::ExtProcess), std::runtime_error);
         },
         {}},
        {"webwindow x parent not open",
         [](Windows& w) {
             // The window is closed at once so that it does not stay among the registered windows
             // that are counted afterwards.
             openWindow(w.otherHandler, {0, 0, 50, 50}, webwindow_defs::TopLeft, 999)->close();
         },
         {"newWindow for window", "parent window 999 is not open"}},
        {"webwindow x origin out of range",
         [](Windows& w) {
             // 7 lies outside the three origins the expected message names.
             openWindow(w.otherHandler, {0, 0, 50, 50}, static_cast<webwindow_defs::_WindowOrigin>(7))->close();
         },
         {"newWindow", "origin 7 is not 0, 1 or 2"}},
        {"webwindow x negative size",
         [](Windows& w) {
             openWindow(w.otherHandler, {0, 0, -50, 50})->close();
         },
         {"newWindow", "-50 x 50 is negative"}},
        {"webwindow x unreadable certificate file",
         [](Windows& w) {
             // Constructs the window directly so that a path to a file that does not exist can be
             // passed where openWindow passes an empty list.
             webwindow window(w.otherHandler, "https://bad-input.test/", "", 0, {0, 0, 50, 50}, "Standard",
                              w.dir + "/no-such.pem", false, webwindow_defs::TopLeft, webwindow_defs::ExtProcess, "",
                              "", "", "", true, 0);
             window.close();
         },
         {"readCertificateFile", "no-such.pem", "cannot be read"}},

        // The manager.
        {"setStartupOptions x browser running",
         [&](Windows&) { manager->setStartupOptions("--late", webwindow_defs::ExtProcess); },
         {"setStartupOptions ignored", "a browser process is running"}},
        {"setProxyCredentials x browser running",
         [&](Windows&) { manager->setProxyCredentials("user:pw", webwindow_defs::ExtProcess); },
         {"setProxyCredentials ignored", "a browser process is running"}},
        {"setStartupOptions x unknown mode",
         [&](Windows&) { manager->setStartupOptions("--x", static_cast<webwindow_defs::_BrowserMode>(7)); },
         {"setStartupOptions ignored", "browser mode 7"}},
        {"setProxyCredentials x in-process mode",
         [&](Windows&) { manager->setProxyCredentials("user:pw", webwindow_defs::InProcess); },
         {"setProxyCredentials ignored", "browser mode 1"}},
        {"setActivateWindow x unregistered window",
         [&](Windows& w) { manager->setActivateWindow(w.closed.get(), true); },
         {"setActivateWindow: the window", "is not registered"}},
        {"setDeactivateAllButThis x unregistered window",
         [&](Windows& w) { manager->setDeactivateAllButThis(w.closed.get(), true); },
         {"setDeactivateAllButThis: the window", "is not registered"}},
        {"registerWebWindow x null",
         [&](Windows&) { manager->registerWebWindow(nullptr); },
         {"registerWebWindow ignored", "no window was given"}},
    };
    runRows(rows, w_, log_);
    // After the rows, only `open` is still registered: `closed` and every window the rows made
    // have been closed.
    EXPECT_EQ(manager->windowCount(), 1u);
    // Checks that the modality request for the unregistered `closed` window, refused above, did
    // not raise the modality level.
    EXPECT_EQ(manager->modalityLevel(), 0u) << "the unregistered window's modality request raised nothing";
}

TEST_F(HostBadInputTest, CallsAfterTheBrowserProcessEndedSayWhyInTheLog)
{
    // `closed` was already closed in SetUp, so closing `open` too leaves no window open; the
    // assertion confirms that the browser process has ended before the rows run.
    w_.open->close();
    ASSERT_FALSE(webwindowManager::webwindowManagerInstance()->isBrowserRunning(webwindow_defs::ExtProcess));

    const std::vector<Row> rows = {
        {"setTitle x no browser process",
         [](Windows& w) { w.open->setTitle("late"); },
         {"setTitle for window", "no browser process runs", "dropped"}},
        {"setAlwaysOnTop x no browser process",
         [](Windows& w) { w.open->setAlwaysOnTop(true); },
         {"setAlwaysOnTop for window", "no browser process runs"}},
        {"attach x no browser process",
         [](Windows& w) { webwindow attached(w.otherHandler, 4242, webwindow_defs::ExtProcess); },
         {"attach for window 4242", "no browser process runs"}},
        {"executeJS x no browser process",
         [](Windows& w) { w.open->executeJS("1+1"); },
         {"executeJS for window", "No browser process runs the window's page"},
         [](Windows& w) {
             return lastCall(w.openHandler, "onJavaScriptReturn(1,No browser process runs the window's page)");
         }},
    };
    runRows(rows, w_, log_);
}

TEST_F(HostBadInputTest, AttachingToAHeldIdThrowsAndLeavesTheHoldersScriptsAlone)
{
    // The scripted child never answers this script, like a page that spins.
    w_.open->executeJS("spin");
    // The attach is refused while `open` still has a script pending that the child never answers.
    EXPECT_THROW(webwindow(w_.otherHandler, w_.openId, webwindow_defs::ExtProcess), std::runtime_error);
    w_.open->close();
    // The pending script still ends with the "closed before the script returned" reply once its
    // holder closes, so the refused attach neither took nor dropped it; on failure the output
    // dumps the log and the handler's calls.
    EXPECT_TRUE(w_.openHandler.waitFor("onJavaScriptReturn(1,The window was closed before the script returned)"))
        << "log:\n"
        << joinLines(log_.lines()) << "handler:\n"
        << joinLines(w_.openHandler.calls());
}

}  // namespace
