// Window creation, operations, update spacing, pending states, child windows
// and closing, against the scripted child.

#include <unistd.h>

#include <fstream>

#include "backend_test_support.h"
#include "foundation/log/diagnostic_logger.h"
#include "foundation/log/sinks.h"

namespace {

using qxtest::BackendTest;
using qxtest::ChildLog;
using qxtest::RecordingHandler;
using qxtest::wallUs;
using Kinds = std::vector<std::string>;

// Each spaced update is expected to sleep exactly this many milliseconds on the stepped clock.
// That clock moves only by those sleeps and by advance(), which no test here calls, so the update
// before is always exactly one spacing back and each wait is a whole turn.
constexpr long kSpacingMs = 250;

// Adds two helpers to the shared fixture. collect slices the child's log between two title
// markers. k formats an expected entry the same way collect does, so the two can be compared
// directly.
class WindowTest : public BackendTest {
protected:
    // Runs `ops` between two title markers and returns the kinds of the
    // messages the child received for `windowId` in between.
    Kinds collect(webwindow_extprocess& window, const std::function<void()>& ops)
    {
        // Markers are numbered from a per-fixture counter that rises by two per call: the first
        // call uses mark-1 and mark-2, the second mark-3 and mark-4. Markers from an earlier call
        // in the same log can therefore never be taken for this call's.
        const std::string begin = "mark-" + std::to_string(++marks_);
        const std::string end = "mark-" + std::to_string(++marks_);
        // The markers are ordinary setTitle messages, so they enter the child's log in the same
        // stream as the messages sent by `ops`.
        window.setTitle(begin);
        ops();
        window.setTitle(end);
        // The check relies on messages reaching the log in the order they were sent: once the end
        // marker is there, everything `ops` sent before it is there too.
        const ChildLog log = qxtest::waitForLog(
            dir(),
            [&](const ChildLog& l) {
                // Polled on each log read until a parsed setTitle carries the end title; returns
                // false so waitForLog keeps waiting.
                for (const auto& r : l.received)
                    if (r.parsed && r.message.has_set_title() && r.message.set_title().title() == end)
                        return true;
                return false;
            },
            "the end marker");
        Kinds kinds;
        bool inside = false;
        // One pass over the whole log. Nothing is kept before the begin marker and the loop stops
        // at the end marker. Messages for every window in between are kept, not only `window`'s,
        // which lets the parent tests see a child's hide inside the parent's slice.
        for (const auto& r : log.received) {
            // Lines the child could not parse have no kind, so they are left out of the slice.
            if (!r.parsed)
                continue;
            if (r.message.has_set_title() && r.message.set_title().title() == begin) {
                inside = true;
                continue;
            }
            if (r.message.has_set_title() && r.message.set_title().title() == end)
                break;
            // Entries take the form "id:kind", for example "3:hide" for window 3, so the same kind
            // sent to two windows stays distinguishable.
            if (inside)
                kinds.push_back(std::to_string(r.message.window_id()) + ":" + r.kind());
        }
        return kinds;
    }

    // Builds "id:kind" from the window's own id, matching collect's format without the test
    // needing to know which ids were handed out.
    static std::string k(const webwindow_extprocess& window, const std::string& kind)
    {
        return std::to_string(window.windowId()) + ":" + kind;
    }

private:
    // Starts at zero for each test, because gtest builds a new fixture object per test.
    int marks_ = 0;
};

TEST_F(WindowTest, CertificatesGoFirstThenTheCreationMessageWithEveryField)
{
    // Records are gathered by the callback sink; the mutex guards the vector in case the sink is
    // called from a thread other than the test's.
    std::vector<foundation::log::diagnostic_record> records;
    std::mutex recordsMutex;
    foundation::log::set_channel_mask("*", 0xffffffff);
    const auto sinkHandle = foundation::log::add_callback_sink([&](const foundation::log::diagnostic_record& r) {
        std::lock_guard<std::mutex> lock(recordsMutex);
        records.push_back(r);
    });

    RecordingHandler handler;
    auto window = makeWindow(handler, {10, 20, 300, 200}, 0, {"certA", "certB"}, "user:pa:ss", "");
    // The sink is removed and the channels switched off before records is read, so nothing appends
    // to it during the checks.
    foundation::log::remove_sink(sinkHandle);
    foundation::log::set_channel_mask("*", 0);

    const ChildLog log = ChildLog::read(dir());
    // At least three messages: one allowCertificate per certificate, then the creation.
    ASSERT_GE(log.received.size(), 3u);
    EXPECT_EQ(log.received[0].kind(), "allowCertificate");
    // Certificates are sent under window id 0 rather than the new window's id.
    EXPECT_EQ(log.received[0].message.window_id(), 0);
    EXPECT_EQ(log.received[0].message.allow_certificate().certificate(), "certA");
    EXPECT_EQ(log.received[1].kind(), "allowCertificate");
    EXPECT_EQ(log.received[1].message.allow_certificate().certificate(), "certB");
    ASSERT_EQ(log.received[2].kind(), "newWindow");
    const auto& created = log.received[2].message;
    EXPECT_EQ(created.window_id(), window->windowId());
    const auto& nw = created.new_window();
    EXPECT_EQ(nw.url(), "https://example.test/");
    EXPECT_EQ(nw.x(), 10);
    EXPECT_EQ(nw.y(), 20);
    EXPECT_EQ(nw.width(), 300);
    EXPECT_EQ(nw.height(), 200);
    EXPECT_EQ(nw.origin(), 1);
    EXPECT_FALSE(nw.visible());
    EXPECT_EQ(nw.window_type(), "Standard");
    ASSERT_TRUE(nw.has_proxy_auth());
    EXPECT_EQ(nw.proxy_auth().user(), "user");
    EXPECT_EQ(nw.proxy_auth().password(), "pa:ss");
    EXPECT_EQ(nw.cache_path(), "/tmp/cache-for-test");
    EXPECT_TRUE(nw.zoom_enabled());
    EXPECT_EQ(nw.exchange_uri(), "");
    EXPECT_EQ(nw.parent_window_id(), 0);

    // The creation returned only after the browser's answer was dispatched.
    const std::string createdCall =
        "onWindowCreated(https://example.test/," + std::to_string(window->windowId()) + ",0,0)";
    // Exactly one host call is expected: the window-created answer, already dispatched by the time
    // makeWindow returned.
    EXPECT_EQ(handler.calls(), Kinds{createdCall});

    ASSERT_FALSE(records.empty()) << "the logs were switched on";
    // The password must not appear in any captured message, in whatever form it was logged.
    for (const auto& record : records)
        EXPECT_EQ(record.message.find("pa:ss"), std::string::npos) << "credentials logged: " << record.message;
    window->close();
}

TEST_F(WindowTest, WithoutCertificatesOrCredentialsAndWithAnExplicitType)
{
    RecordingHandler handler;
    auto first = makeWindow(handler, {0, 0, 50, 50}, 0, {}, "", "Dialog");
    auto second = makeWindow(handler);
    // Ids are handed out consecutively. Later tests rely on this to predict the next id.
    EXPECT_EQ(second->windowId(), first->windowId() + 1);
    const ChildLog log = ChildLog::read(dir());
    // With no certificates, no allowCertificate messages precede the creation, so the log holds
    // just the two newWindow messages.
    ASSERT_EQ(log.received.size(), 2u);
    EXPECT_EQ(log.received[0].kind(), "newWindow");
    EXPECT_EQ(log.received[0].message.new_window().window_type(), "Dialog");
    EXPECT_FALSE(log.received[0].message.new_window().has_proxy_auth());
    first->close();
    second->close();
}

TEST_F(WindowTest, EveryOperationSendsItsMessage)
{
    RecordingHandler handler;
    auto window = makeWindow(handler);
    // The same content is written under a lowercase and an uppercase extension. Only the lowercase
    // one is expected to be accepted, along with the UTF-16 form of the same path (return 1). A
    // missing file and the ".PNG" name both return -1 and send nothing, which is why only two
    // setIcon entries are expected.
    const std::string png = dir() + "/icon.png";
    const std::string upper = dir() + "/icon.PNG";
    std::ofstream(png) << "x";
    std::ofstream(upper) << "x";
    int iconOk = 0;
    int iconMissing = 0;
    int iconUpper = 0;
    int iconUtf16 = 0;
    handler.clear();

    const Kinds kinds = collect(*window, [&] {
        window->setURL(std::string("https://a.test/"));
        window->setURL(std::u16string(u"https://b.test/\u00e9\U0001F600"));
        window->setZoomLevel(125);
        iconOk = window->setIcon(png);
        iconMissing = window->setIcon(dir() + "/missing.png");
        iconUpper = window->setIcon(upper);
        iconUtf16 = window->setIcon(std::u16string(png.begin(), png.end()));
        window->executeJS("1+1");
        window->stopDownload();
        window->setDownloadLocation("/tmp/downloads");
        window->setActivateWindow(true);
        window->setActivateWindow(false);
        window->setAllWindowsActivated(true);
        window->setWindowAsModal(true);
        window->setMaxSize(800, 600);
        window->setMinSize(100, 50);
        window->setResizable(true);
        window->setResizable(false);
        window->enableDND(true);
        window->enablePopUpWindow();
        window->setAlwaysOnTop(true);
        window->getScreenshot();
        window->printToPDF("/tmp/out.pdf");
        window->getPosition();
        window->getOuterPosition();
        window->fullscreen();  // hidden: remembered, nothing sent
        window->restore();     // hidden: nothing sent
        // Neither reserved operation appears in the expected list, so both must send nothing.
        window->reservedOperation1();
        window->reservedOperation2();
    });
    const Kinds expected = {k(*window, "setURL"),
                            k(*window, "setURL"),
                            k(*window, "setZoomLevel"),
                            k(*window, "setIcon"),
                            k(*window, "setIcon"),
                            k(*window, "executeJS"),
                            k(*window, "stopDownload"),
                            k(*window, "setDownloadDir"),
                            k(*window, "setActivateCurrentWindow"),
                            k(*window, "setDeactivateCurrentWindow"),
                            k(*window, "setAllWindowsActivated"),
                            k(*window, "setWindowModal"),
                            k(*window, "setMaxSize"),
                            k(*window, "setMinSize"),
                            k(*window, "EnableResizing"),
                            k(*window, "DisableResizing"),
                            k(*window, "setDragDrop"),
                            k(*window, "enablePopUpWindow"),
                            k(*window, "setOnTop"),
                            k(*window, "getScreenshot"),
                            k(*window, "printToPDF"),
                            k(*window, "GetPosition"),
                            k(*window, "GetOuterPosition")};
    EXPECT_EQ(kinds, expected);
    EXPECT_EQ(iconOk, 1);
    EXPECT_EQ(iconMissing, -1);
    EXPECT_EQ(iconUpper, -1);
    EXPECT_EQ(iconUtf16, 1);
    // The fullscreen requested while hidden was undone by the restore that followed, so the window
    // does not report fullscreen.
    EXPECT_FALSE(window->isFullscreen());

    const ChildLog log = ChildLog::read(dir());
    const auto* url = log.find(window->windowId(), "setURL");
    ASSERT_NE(url, nullptr);
    EXPECT_EQ(url->message.set_url().url(), "https://a.test/");
    // The search starts just past the first setURL, so it finds the UTF-16 one rather than the
    // same message again.
    const auto* url16 = log.find(window->windowId(), "setURL", static_cast<std::size_t>(url - log.received.data()) + 1);
    ASSERT_NE(url16, nullptr);
    EXPECT_EQ(url16->message.set_url().url(), "https://b.test/\xc3\xa9\xf0\x9f\x98\x80");
    EXPECT_EQ(log.find(window->windowId(), "setZoomLevel")->message.set_zoom_level().zoom_level(), 125);
    EXPECT_EQ(log.find(window->windowId(), "setIcon")->message.set_icon().icon_path(), png);
    EXPECT_EQ(log.find(window->windowId(), "executeJS")->message.execute_js().script(), "1+1");
    EXPECT_EQ(log.find(window->windowId(), "setDownloadDir")->message.set_download_dir().directory(), "/tmp/downloads");
    EXPECT_EQ(log.find(window->windowId(), "setMaxSize")->message.set_max_size().width(), 800);
    EXPECT_EQ(log.find(window->windowId(), "setMinSize")->message.set_min_size().height(), 50);
    EXPECT_TRUE(log.find(window->windowId(), "setDragDrop")->message.set_drag_drop().enabled());
    EXPECT_TRUE(log.find(window->windowId(), "setOnTop")->message.set_on_top().on_top());
    EXPECT_EQ(log.find(window->windowId(), "printToPDF")->message.print_to_pdf().file_path(), "/tmp/out.pdf");

    // The activation echo reaches the host before the command leaves.
    EXPECT_EQ(handler.calls(),
              (Kinds{"onWindowFlagChanged(isWindowActive,1)", "onWindowFlagChanged(isWindowActive,0)"}));
    EXPECT_EQ(window->getWindowActivationHandler(), nullptr);
    window->close();
}

TEST_F(WindowTest, UpdatesAreSpacedAtLeast250MillisecondsApart)
{
    // Time moves only while a host call waits for its turn: each spaced update
    // waits out a whole spacing after the one before it.
    qxtest::SteppedUpdateClock clock;
    using Waits = std::vector<long>;
    // Every spaced call is expected to record a single sleep of one spacing, since the clock never
    // runs between calls.
    const Waits oneTurn{kSpacingMs};
    RecordingHandler handler;
    auto window = makeWindow(handler);
    EXPECT_EQ(clock.takeSleeps(), oneTurn) << "the first creation";
    window->show();
    // show waits its turn because the creation answer that came before it counts as an update.
    EXPECT_EQ(clock.takeSleeps(), oneTurn) << "the window-created answer counts as an update";
    window->minimize();
    EXPECT_EQ(clock.takeSleeps(), oneTurn);
    window->maximize();
    EXPECT_EQ(clock.takeSleeps(), oneTurn);
    window->hide();
    EXPECT_EQ(clock.takeSleeps(), oneTurn);
    RecordingHandler other;
    auto second = makeWindow(other);
    EXPECT_EQ(clock.takeSleeps(), oneTurn) << "a creation waits too";
    // bringToFront of a hidden window: its own wait, the show's, the follow-up maximize's.
    window->bringToFront(0);
    // Three sleeps for one call: bringToFront on a hidden window first shows it and then maximizes
    // it, and each of these messages waits its own turn.
    EXPECT_EQ(clock.takeSleeps(), (Waits{kSpacingMs, kSpacingMs, kSpacingMs}));
    window->setTitle("done");
    EXPECT_EQ(clock.takeSleeps(), Waits{}) << "a title is no window update";

    // setTitle is the last message sent, so once it is logged every earlier message is too.
    const ChildLog log = qxtest::waitForLog(
        dir(), [&](const ChildLog& l) { return l.find(window->windowId(), "setTitle") != nullptr; }, "done");
    // The first show sends setPosition after show, restoring the creation rectangle, just as in
    // the NothingAsked case.
    EXPECT_EQ(log.kinds(window->windowId()), (Kinds{"newWindow", "show", "setPosition", "minimize", "maximize", "hide",
                                                    "show", "maximize", "bringToFront", "setTitle"}));
    EXPECT_NE(log.find(second->windowId(), "newWindow"), nullptr);
    window->close();
    second->close();
}

// One row of the pending-state table.
struct PendingCase {
    const char* name;
    std::function<void(webwindow_extprocess&)> before;  // while hidden, unless it shows itself
    Kinds expectedOnShow;                               // message kinds of the next show
};

// The row name becomes the test's name suffix, so it must be made only of letters, digits and
// underscores, as gtest requires.
std::string PendingCaseName(const ::testing::TestParamInfo<PendingCase>& param)
{
    return param.param.name;
}

class PendingStateTest : public WindowTest, public ::testing::WithParamInterface<PendingCase> {};

TEST_P(PendingStateTest, HiddenRequestsAreCarriedOutByTheNextShow)
{
    RecordingHandler handler;
    auto window = makeWindow(handler, {10, 20, 300, 200});
    GetParam().before(*window);
    // Every row must leave the window hidden, including the one that shows it and hides it again.
    ASSERT_FALSE(window->isVisible());
    Kinds kinds = collect(*window, [&] { window->show(); });
    // Strips the "id:" prefix so the table can list bare kinds without knowing the window's id.
    for (auto& kind : kinds)
        kind = kind.substr(kind.find(':') + 1);
    EXPECT_EQ(kinds, GetParam().expectedOnShow);
    window->close();
}

// With nothing pending, show sends setPosition with the creation rectangle (10, 20, 300, 200). Of
// several requested states, the last one wins. setMaxSize, restore and setPosition each clear a
// pending maximize or minimize.
INSTANTIATE_TEST_SUITE_P(
    Table, PendingStateTest,
    ::testing::Values(PendingCase{"NothingAsked", [](webwindow_extprocess&) {}, {"show", "setPosition"}},
                      PendingCase{"Minimize", [](webwindow_extprocess& w) { w.minimize(); }, {"show", "minimize"}},
                      PendingCase{"MaximizeThenFullscreen",
                                  [](webwindow_extprocess& w) {
                                      w.maximize();
                                      w.fullscreen();
                                  },
                                  {"show", "fullscreen"}},
                      PendingCase{"OuterPositionSetLast",
                                  [](webwindow_extprocess& w) { w.setOuterPosition(1, 2, 3, 4); },
                                  {"show", "setOuterPosition"}},
                      PendingCase{"MaximizedWhileVisibleThenHidden",
                                  [](webwindow_extprocess& w) {
                                      w.show();
                                      w.maximize();
                                      w.hide();
                                  },
                                  {"show", "maximize"}},
                      PendingCase{"MaxSizeClearsMaximize",
                                  [](webwindow_extprocess& w) {
                                      w.maximize();
                                      w.setMaxSize(10, 10);
                                  },
                                  {"show", "setPosition"}},
                      PendingCase{"RestoreClearsEverything",
                                  [](webwindow_extprocess& w) {
                                      w.minimize();
                                      w.restore();
                                  },
                                  {"show", "setPosition"}},
                      PendingCase{"PositionClearsPending",
                                  [](webwindow_extprocess& w) {
                                      w.maximize();
                                      w.setPosition(5, 6, 7, 8);
                                  },
                                  {"show", "setPosition"}}),
    PendingCaseName);

TEST_F(WindowTest, HiddenWindowSendsNoStateCommands)
{
    RecordingHandler handler;
    auto window = makeWindow(handler);
    // None of the state commands are sent while the window is hidden. The hide is also silent,
    // because the window is already hidden. Only the setPosition goes out.
    const Kinds kinds = collect(*window, [&] {
        window->minimize();
        window->maximize();
        window->fullscreen();
        window->hide();
        window->setPosition(1, 2, 3, 4);
    });
    EXPECT_EQ(kinds, Kinds{k(*window, "setPosition")});
    EXPECT_FALSE(window->hasPendingFullscreen()) << "a position clears the pending states";
    EXPECT_FALSE(window->isMaximized());
    const ChildLog log = ChildLog::read(dir());
    const auto& position = log.find(window->windowId(), "setPosition")->message.set_position();
    EXPECT_EQ(position.x(), 1);
    // A position sent by the host is expected to carry completed false and a nonzero time stamp.
    EXPECT_FALSE(position.completed());
    EXPECT_GT(position.time_stamp(), 0u);
    window->close();
}

TEST_F(WindowTest, PositionOnAVisibleMaximizedWindowRestoresFirstAndEchoes)
{
    RecordingHandler handler;
    auto window = makeWindow(handler);
    window->show();
    window->maximize();
    handler.clear();
    // Moving a visible maximized window first sends restore, then the position. The host is told
    // of the state change through WindowState.
    const Kinds kinds = collect(*window, [&] { window->setPosition(1, 2, 3, 4); });
    EXPECT_EQ(kinds, (Kinds{k(*window, "restore"), k(*window, "setPosition")}));
    EXPECT_EQ(handler.calls(), Kinds{"onWindowFlagChanged(WindowState,1)"});
    // The window is already visible, so show sends nothing.
    const Kinds again = collect(*window, [&] { window->show(); });
    EXPECT_TRUE(again.empty()) << "show on a visible window sends nothing";
    window->close();
}

TEST_F(WindowTest, ReportedPositionsOlderThanTheHostsRequestAreIgnored)
{
    RecordingHandler handler;
    auto window = makeWindow(handler);
    // Report stamps are taken relative to the wall clock read just before the host's request. A
    // report one second older (before minus 1000000 microseconds) must be ignored, and one stamped
    // after the request must be kept.
    const long long before = wallUs();
    window->setPosition(1, 2, 3, 4);
    window->saveUpdatedPosition(9, 9, 9, 9, static_cast<unsigned long>(before - 1000000), true);
    EXPECT_EQ(window->storedPosition().x, 1);
    // The later report has its last flag false and updates only the outer position. The inner one
    // is then no longer current, so the next show restores the outer rectangle with
    // setOuterPosition instead of setPosition.
    window->saveUpdatedPosition(5, 6, 7, 8, static_cast<unsigned long>(wallUs() + 1), false);
    EXPECT_EQ(window->storedOuterPosition().x, 5);
    EXPECT_FALSE(window->innerPositionCurrent());
    const Kinds kinds = collect(*window, [&] { window->show(); });
    EXPECT_EQ(kinds, (Kinds{k(*window, "show"), k(*window, "setOuterPosition")}));
    window->close();
}

TEST_F(WindowTest, ClosingAParentClosesItsChildrenFirstAndHideHidesThem)
{
    RecordingHandler handler;
    auto parent = makeWindow(handler);
    auto child = makeWindow(handler, {0, 0, 10, 10}, parent->windowId());
    // The parent id 987654 names no open window, so the orphan is linked to nothing.
    auto orphan = makeWindow(handler, {0, 0, 10, 10}, 987654);
    EXPECT_EQ(parent->children(), std::vector<int>{child->windowId()});
    EXPECT_TRUE(orphan->children().empty());
    parent->show();
    child->show();

    // The child is hidden before its parent.
    Kinds kinds = collect(*parent, [&] { parent->hide(); });
    EXPECT_EQ(kinds, (Kinds{k(*child, "hide"), k(*parent, "hide")}));
    // Both are already hidden, so the second hide sends nothing at all.
    kinds = collect(*parent, [&] { parent->hide(); });
    EXPECT_TRUE(kinds.empty());

    // The orphan is closed first so that the parent's close leaves no window. The process is held
    // here so its window count can still be read after that close.
    orphan->close();
    auto process = webwindowManager_extprocess::Instance()->browserProcess();
    ASSERT_NE(process, nullptr);
    parent->close();
    EXPECT_EQ(process->windowCount(), 0u);
    // Dropping the last reference shuts the process down and waits for the child, after which the
    // child's log is final.
    process.reset();  // the shutdown waits for the child, so its log is complete
    EXPECT_FALSE(webwindowManager_extprocess::Instance()->hasBrowserProcess());
    const ChildLog log = ChildLog::read(dir());
    ASSERT_GE(log.received.size(), 2u);
    // The last two messages are the child's close and then the parent's.
    EXPECT_EQ(log.received[log.received.size() - 2].message.window_id(), child->windowId());
    EXPECT_EQ(log.received[log.received.size() - 2].kind(), "close");
    EXPECT_EQ(log.received.back().message.window_id(), parent->windowId());
    EXPECT_EQ(log.received.back().kind(), "close");

    // A second close sends nothing more once the process is gone, and does not fail.
    child->close();
    parent->close();
}

TEST_F(WindowTest, WindowIsNeverItsOwnParentAndChildCyclesEnd)
{
    RecordingHandler handler;
    auto a = makeWindow(handler);
    // Uses the consecutive ids checked earlier to give b its own id as parent before b exists.
    const int nextId = a->windowId() + 1;
    auto b = makeWindow(handler, {0, 0, 10, 10}, nextId);  // names itself as parent
    ASSERT_EQ(b->windowId(), nextId);
    EXPECT_TRUE(b->children().empty());
    // Adding a window as its own child is ignored.
    b->addChild(b->windowId());
    EXPECT_TRUE(b->children().empty());

    a->addChild(b->windowId());
    b->addChild(a->windowId());
    a->show();
    b->show();
    const Kinds hidden = collect(*a, [&] { a->hide(); });
    // The hide follows the a-to-b link once, then hides a, without looping around the cycle.
    EXPECT_EQ(hidden, (Kinds{k(*b, "hide"), k(*a, "hide")}));
    a->close();  // returns: each window of the cycle is closed once
    EXPECT_FALSE(webwindowManager_extprocess::Instance()->hasBrowserProcess());
}

// printToPDF: the engine writes only to an absolute path, so a relative one is
// taken against the host's working folder; a path that cannot be written to
// goes on as "" (the browser answers it as failed) and the reason is logged.
TEST_F(WindowTest, APdfPathIsMadeAbsoluteOrRefusedWithAReason)
{
    // The buffer holds 4096 bytes; if getcwd fails to fit the path, the assertion stops the test.
    char cwd[4096];
    ASSERT_NE(::getcwd(cwd, sizeof(cwd)), nullptr);
    const std::string here = cwd;
    const struct {
        std::string path;
        std::string sent;
        const char* said;  // nullptr: nothing
    } cases[] = {
        {"out.pdf", (here == "/" ? "" : here) + "/out.pdf", nullptr},
        {"/tmp/out.pdf", "/tmp/out.pdf", nullptr},
        {"", "", "the path is empty"},
        {std::string("/tmp/a\0b.pdf", 12), "", "the path holds a NUL character"},
        {"/no-such-folder-qx/out.pdf", "", "the folder \"/no-such-folder-qx\" does not exist"},
        {"/tmp", "", "names a folder"},
    };
    RecordingHandler handler;
    auto window = makeWindow(handler);
    // Each search starts just past the previous iteration's printToPDF message, so every case
    // finds its own message even when two cases send the same path.
    std::size_t from = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE("path \"" + c.path + "\"");
        testing::internal::CaptureStderr();
        window->printToPDF(c.path);
        const std::string said = testing::internal::GetCapturedStderr();
        if (c.said == nullptr) {
            EXPECT_EQ(said, "");
        } else {
            // rfind with position 0 returns 0 only when the output starts with that prefix.
            EXPECT_EQ(said.rfind("qxwebwindow: printToPDF for window " + std::to_string(window->windowId()), 0), 0u)
                << said;
            EXPECT_NE(said.find(c.said), std::string::npos) << said;
        }
        const ChildLog log = qxtest::waitForLog(
            dir(), [&](const ChildLog& l) { return l.find(window->windowId(), "printToPDF", from) != nullptr; },
            "the printToPDF message");
        const auto* sent = log.find(window->windowId(), "printToPDF", from);
        ASSERT_NE(sent, nullptr);
        EXPECT_EQ(sent->message.print_to_pdf().file_path(), c.sent);
        from = static_cast<std::size_t>(sent - log.received.data()) + 1;
    }
    window->close();
}

// Mistakes whose outcome surprises a host are on standard error without any
// set-up: an unknown window type, a parent that is not open, a window that
// names itself as its parent. Known types and real parents say nothing.
TEST_F(WindowTest, UnknownTypesAndParentsThatAreNotOpenAreReportedOnStandardError)
{
    RecordingHandler handler;
    const struct {
        const char* type;
        // 0 means no parent.
        int parent;  // 1: an open window, 2: no window, 3: itself
        const char* said;
    } cases[] = {
        {"Dialog", 0, nullptr},
        {"Bogus", 0, "the window type \"Bogus\" is unknown; the window gets a normal frame and ignores maximize"},
        {"Standard", 1, nullptr},
        {"Standard", 2, " is not open; the window is not closed or hidden with it"},
        {"Standard", 3, "a window cannot be its own parent"},
    };
    auto open = makeWindow(handler);
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.type) + " " + std::to_string(c.parent));
        // The window made below is expected to take nextWindowId() + 1, so case 3 names the new
        // window as its own parent.
        const int next = webwindowManager_extprocess::Instance()->nextWindowId() + 1;
        const int parent = c.parent == 1 ? open->windowId() : c.parent == 2 ? 999999 : c.parent == 3 ? next : 0;
        testing::internal::CaptureStderr();
        auto window = makeWindow(handler, {0, 0, 100, 100}, parent, {}, "", c.type);
        const std::string said = testing::internal::GetCapturedStderr();
        if (c.said == nullptr) {
            // Cases that should pass silently must print no line with the back end's prefix at
            // all.
            EXPECT_EQ(said.find("qxwebwindow: "), std::string::npos) << said;
        } else {
            // The line names the window.
            EXPECT_EQ(said.rfind("qxwebwindow: newWindow for window " + std::to_string(window->windowId()) + ": ", 0),
                      0u)
                << said;
            EXPECT_NE(said.find(c.said), std::string::npos) << said;
        }
        window->close();
    }
    open->close();
}

TEST_F(WindowTest, DestroyedWindowLeavesTheMapAndAttachedWindowsRegisterWithoutSending)
{
    // The child keeps the window that was destroyed without close, so it is
    // stopped at the end.
    setTimeouts(15000, 15000, 300);
    RecordingHandler handler;
    auto keeper = makeWindow(handler);
    auto process = webwindowManager_extprocess::Instance()->browserProcess();
    ASSERT_NE(process, nullptr);
    {
        RecordingHandler gone;
        auto window = makeWindow(gone);
        EXPECT_EQ(process->lookupWindow(window->windowId()), window.get());
    }
    EXPECT_EQ(process->windowCount(), 1u);

    RecordingHandler popupHandler;
    const int popupId = 4242;
    // Constructing from an id registers an existing window under that id without sending anything;
    // collect shows only the later hide and show.
    webwindow_extprocess attached(popupHandler, popupId);
    EXPECT_EQ(process->lookupWindow(popupId), &attached);
    RecordingHandler secondHandler;
    // A second object for an id that is already taken throws, and the first object stays
    // registered.
    EXPECT_THROW(webwindow_extprocess(secondHandler, popupId), std::runtime_error) << "the first object keeps the id";
    EXPECT_EQ(process->lookupWindow(popupId), &attached);
    EXPECT_TRUE(attached.isVisible());

    // Collected between the keeper's markers, because attached never sent a creation, and collect
    // keeps every window's messages in the slice.
    const Kinds kinds = collect(*keeper, [&] { attached.hide(); });
    EXPECT_EQ(kinds, Kinds{std::to_string(popupId) + ":hide"});
    const Kinds shown = collect(*keeper, [&] { attached.show(); });
    EXPECT_EQ(shown, Kinds{std::to_string(popupId) + ":show"}) << "no rectangle known yet";

    // The local reference is released first, so that the last close can end the process, as the
    // final check requires.
    process.reset();
    attached.close();
    keeper->close();
    EXPECT_FALSE(webwindowManager_extprocess::Instance()->hasBrowserProcess());
}

// An object that attached to an id while no browser process ran holds
// nothing: its close leaves the window that holds the id now alone.
TEST_F(WindowTest, CloseOfAnObjectThatHoldsNoIdLeavesTheHolderAlone)
{
    const int popUpId = 1005;
    RecordingHandler strayHandler;
    // Made before any browser process exists, so this object registers nothing.
    webwindow_extprocess stray(strayHandler, popUpId);
    RecordingHandler openerHandler;
    auto opener = makeWindow(openerHandler);
    // The scripted child is expected to answer this script by creating pop-up 1005, which the
    // opener's handler sees as onWindowCreated.
    opener->executeJS("!popup " + std::to_string(popUpId));
    ASSERT_TRUE(openerHandler.waitFor("onWindowCreated(about:blank," + std::to_string(popUpId) + ",1,0)"))
        << openerHandler.dump();
    RecordingHandler holderHandler;
    webwindow_extprocess holder(holderHandler, popUpId);
    const auto process = webwindowManager_extprocess::Instance()->browserProcess();
    ASSERT_EQ(process->lookupWindow(popUpId), &holder);
    // The stray object holds no id, so its close must neither unregister the holder nor send a
    // close to the pop-up.
    stray.close();
    EXPECT_EQ(process->lookupWindow(popUpId), &holder);
    holder.executeJS("!answer still mine");
    EXPECT_TRUE(holderHandler.waitFor("onJavaScriptReturn(0,still mine)"));
    // Only the holder's executeJS reached the pop-up.
    EXPECT_EQ(ChildLog::read(dir()).kinds(popUpId), Kinds{"executeJS"}) << "no close reached the pop-up";
    holder.close();
    opener->close();
}

TEST_F(WindowTest, WithoutBrowserProcessOperationsAreDropped)
{
    RecordingHandler handler;
    webwindow_extprocess attached(handler, 77);
    // The constructor starts no process, and none of the later calls start one either; all of them
    // are dropped.
    EXPECT_FALSE(webwindowManager_extprocess::Instance()->hasBrowserProcess());
    attached.setTitle("nowhere");
    attached.hide();
    attached.show();
    attached.close();
    EXPECT_FALSE(webwindowManager_extprocess::Instance()->hasBrowserProcess());
}

}  // namespace
