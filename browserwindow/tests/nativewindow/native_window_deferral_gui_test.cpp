// Native windows under X: commands deferred until the browser exists and
// replayed in order, and the spacing of window updates.
// (The fixture is in native_window_gui_fixture.h, main in native_window_gui_test.cpp.)

#include <algorithm>
#include <deque>
#include <string>
#include <vector>

#include "native_window_process_message_handler.h"
// Last: it brings in X11.
#include "native_window_gui_fixture.h"

using namespace nwtest;

namespace {

// ---------------------------------------------------------------------------
// Deferral and replay.

// The window system, not the last request, says where a window is: after a
// move behind the toolkit's back (as a window manager or a user's drag makes
// one), the move events, the position queries (at once, before the move has
// settled, and while the window is hidden) all report the new rectangle.
TEST_F(NativeWindowGui, AMoveByTheWindowSystemIsWhatEveryReportSays)
{
    const int H = screenHeight();
    const GeometryRow rows[] = {
        {"top-left", TopLeft, 1.0, CefRect(50, 60, 210, 160)},
        {"bottom-left scale 2", BottomLeft, 2.0, CefRect(40, 50, 100, 80)},
    };
    int id = 380;
    for (const GeometryRow& row : rows) {
        SCOPED_TRACE(row.name);
        Made& m = makeLive(id++, CefRect(0, 0, 60, 40), "Standard", row.origin, row.scale);
        m.window->setPosition(row.host);
        settle(m);
        unsigned long xid = xidOf(m.window->getToplevel());
        const CefRect before = rootGeometry(xid);
        // Device pixels 600, 400 in the host's units and origin.
        const int s = static_cast<int>(row.scale);
        const int hostY = row.origin == BottomLeft ? H - 400 - before.height : 400;
        const std::string moved = std::to_string(600 / s) + "," + std::to_string(hostY / s) + "," +
                                  std::to_string(row.host.width) + "," + std::to_string(row.host.height);
        m.notifier->clear();
        XMoveWindow(xdisplay(), xid, 600, 400);
        XSync(xdisplay(), False);
        ASSERT_TRUE(pumpUntil([&] { return m.notifier->has("moved:" + moved); })) << m.notifier->last("moved:");
        // The settle timer runs only when the loop runs again.
        ASSERT_TRUE(m.window->isResizeInProgress());
        m.window->getPositionForVeskar();
        m.window->getOuterPositionForVeskar();
        EXPECT_EQ(m.notifier->last("position:"), "position:" + moved);
        EXPECT_EQ(m.notifier->last("outerPosition:"), "outerPosition:" + moved);
        settle(m);
        EXPECT_EQ(m.notifier->last("moved+resized:"), "moved+resized:" + moved);

        m.window->setVisible(false);
        ASSERT_TRUE(pumpUntil([&] { return m.notifier->has("state:WindowHidden"); }));
        m.notifier->clear();
        m.window->getPositionForVeskar();
        EXPECT_EQ(m.notifier->last("position:"), "position:" + moved) << "hidden";
    }
}

// A rectangle set while the window is hidden is what a query answers at once
// and where the window appears when it is shown: before its page exists (the
// request waits for the page) and after.
TEST_F(NativeWindowGui, ARectangleSetWhileHiddenIsAnsweredAndAppliedOnShow)
{
    struct Row {
        const char* name;
        bool pageFirst;
    };
    const Row rows[] = {{"before the page", false}, {"after the page", true}};
    int id = 385;
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        Made& m = make(id++, CefRect(10, 10, 120, 90), "Standard", TopLeft, 0, 1.0, false, false);
        if (row.pageFirst)
            m.window->goLive(m.browser);
        m.window->setPosition(CefRect(70, 80, 250, 150));
        m.notifier->clear();
        m.window->getPositionForVeskar();
        EXPECT_EQ(m.notifier->last("position:"), "position:70,80,250,150");
        if (!row.pageFirst)
            m.window->goLive(m.browser);
        m.window->setVisible(true);
        ASSERT_TRUE(pumpUntil([&] { return m.notifier->has("state:WindowVisible"); }));
        settle(m);
        EXPECT_EQ(rootGeometry(xidOf(m.window->getToplevel())), CefRect(70, 80, 250, 150));
        m.notifier->clear();
        m.window->getPositionForVeskar();
        EXPECT_EQ(m.notifier->last("position:"), "position:70,80,250,150");
    }
}

// Fixing the size fixes the size the window has, also when the user resized
// it after the host last asked for a size.
TEST_F(NativeWindowGui, FixingTheSizeKeepsTheSizeTheUserGaveTheWindow)
{
    Made& m = makeLive(390, CefRect(0, 0, 120, 90));
    m.window->setPosition(CefRect(20, 30, 200, 150));
    settle(m);
    unsigned long xid = xidOf(m.window->getToplevel());
    XResizeWindow(xdisplay(), xid, 320, 240);
    XSync(xdisplay(), False);
    ASSERT_TRUE(pumpUntil([&] { return m.notifier->has("moved:20,30,320,240"); }));
    settle(m);
    m.window->setResizable(false);
    settle(m);
    XSizeHints hints;
    long supplied = 0;
    ASSERT_TRUE(XGetWMNormalHints(xdisplay(), xid, &hints, &supplied));
    EXPECT_EQ(hints.min_width, 320);
    EXPECT_EQ(hints.max_width, 320);
    EXPECT_EQ(hints.min_height, 240);
    EXPECT_EQ(hints.max_height, 240);
    EXPECT_EQ(rootGeometry(xid), CefRect(20, 30, 320, 240));
}

TEST_F(NativeWindowGui, CommandsBeforeTheFirstLoadReplayInOrderWithTheirOwnValues)
{
    Made& m = make(400, CefRect(0, 0, 200, 200), "Standard", TopLeft, 0, 1.0, true);
    m.window->executeJS("first()");
    m.window->setMaxSize(CefSize(640, 480));
    m.window->executeJS("second()");
    m.window->setMinSize(CefSize(120, 100));
    m.window->setZoomLevel(150);
    m.window->setTitle("Host title");
    EXPECT_EQ(m.browser->calls().size(), 0u);
    EXPECT_FALSE(m.window->pendingWindowUpdates().empty());

    m.window->goLive(m.browser);
    // The replayed "show" takes its turn; the words behind it follow.
    ASSERT_TRUE(waitForWindowChanges());
    std::vector<std::string> calls = m.browser->calls();
    auto at = [&](const std::string& text) { return std::find(calls.begin(), calls.end(), text) - calls.begin(); };
    ASSERT_TRUE(m.browser->has("ClientRenderer.ExecuteJS(first())"));
    ASSERT_TRUE(m.browser->has("ClientRenderer.ExecuteJS(second())"));
    EXPECT_LT(at("ClientRenderer.ExecuteJS(first())"), at("ClientRenderer.ExecuteJS(second())"));
    EXPECT_TRUE(m.browser->has("Browser.WindowState(maxSizeChange,640,480)"));
    EXPECT_TRUE(m.browser->has("Browser.WindowState(minSizeChange,120,100)"));
    EXPECT_DOUBLE_EQ(m.browser->host()->zoom_, 1.5);
    EXPECT_TRUE(m.notifier->has("zoom:150"));
    // The window was shown by the replayed "show".
    EXPECT_TRUE(pumpUntil([&] { return m.notifier->has("state:WindowVisible"); }));
}

TEST_F(NativeWindowGui, TwoPdfRequestsBeforeTheLoadPrintBothFiles)
{
    Made& m = make(410, CefRect(0, 0, 320, 240));
    m.window->printToPDF("/tmp/nw-one.pdf");
    m.window->printToPDF("/tmp/nw-two.pdf");
    m.window->goLive(m.browser);
    auto pdfCount = [&] {
        int n = 0;
        for (auto& c : m.browser->calls())
            n += c.compare(0, 4, "pdf:") == 0;
        return n;
    };
    EXPECT_TRUE(pumpUntil([&] { return pdfCount() == 2; }));
    std::vector<std::string> pdfs;
    for (auto& c : m.browser->calls())
        if (c.compare(0, 4, "pdf:") == 0)
            pdfs.push_back(c);
    ASSERT_EQ(pdfs.size(), 2u);
    EXPECT_NE(pdfs[0].find("/tmp/nw-one.pdf"), std::string::npos);
    EXPECT_NE(pdfs[1].find("/tmp/nw-two.pdf"), std::string::npos);
}

TEST_F(NativeWindowGui, CloseQueuedFirstEndsTheReplay)
{
    Made& m = make(420, CefRect(0, 0, 200, 200));
    m.window->closeBrowser();
    m.window->setTitle("after close");
    m.window->executeJS("late()");
    m.window->attach(m.browser);
    m.window->startLoad();
    ASSERT_TRUE(waitForWindowChanges());
    EXPECT_TRUE(m.browser->has("close:force"));
    EXPECT_EQ(m.window->getToplevel(), nullptr);
    // The words behind the close stay queued and are not run.
    EXPECT_EQ(m.window->pendingWindowUpdates(), (std::deque<std::string>{"JavaScript"}));
    EXPECT_FALSE(m.browser->has("ClientRenderer.ExecuteJS(late())"));
}

TEST_F(NativeWindowGui, CloseBeforeTheBrowserExistsClosesWhenItArrives)
{
    Made& m = make(421, CefRect(0, 0, 200, 200));
    m.window->closeBrowser();
    pumpPending();
    EXPECT_NE(m.window->getToplevel(), nullptr);
    EXPECT_FALSE(m.browser->has("close:force"));
    m.window->attach(m.browser);
    m.window->OnBrowserCreated(m.browser.get());
    ASSERT_TRUE(pumpUntil([&] { return m.browser->has("close:force"); }));
    EXPECT_EQ(m.window->getToplevel(), nullptr);
    // A later load start does not close again.
    m.window->startLoad();
    int closes = 0;
    for (auto& c : m.browser->calls())
        closes += c == "close:force";
    EXPECT_EQ(closes, 1);
}

TEST_F(NativeWindowGui, StateCommandsDuringAResizeWaitForItToSettle)
{
    Made& m = makeLive(430, CefRect(0, 0, 100, 100));
    // The minimize below gets its turn at once, while the resize still runs.
    ASSERT_TRUE(waitUntilAWindowChangeIsDue());
    m.window->setPosition(CefRect(10, 10, 260, 180));
    ASSERT_TRUE(pumpUntil([&] { return m.window->isResizeInProgress(); }));
    m.window->minimize();
    EXPECT_NE(m.window->getWindowState(), NativeWindowGtk::Minimized);
    EXPECT_EQ(m.window->pendingWindowUpdates(), (std::deque<std::string>{"minimize"}));
    // The settled resize replays it.
    ASSERT_TRUE(pumpUntil([&] { return m.window->getWindowState() == NativeWindowGtk::Minimized; }));
    EXPECT_TRUE(m.window->pendingWindowUpdates().empty());
}

TEST_F(NativeWindowGui, APositionPutOffByAResizeIsNotOvertakenByALaterMinimize)
{
    Made& m = makeLive(431, CefRect(0, 0, 100, 100));
    ASSERT_TRUE(waitUntilAWindowChangeIsDue());
    m.window->setPosition(CefRect(10, 10, 260, 180));
    ASSERT_TRUE(pumpUntil([&] { return m.window->isResizeInProgress(); }));
    m.window->setPosition(CefRect(40, 30, 260, 180));
    ASSERT_EQ(m.window->pendingWindowUpdates(), (std::deque<std::string>{"SetPosition"}));

    // The minimize waits for its turn; the resize settles first.
    SteppedUpdateClock clock;
    NativeWindow::windowUpdatePerformed();
    m.window->platformCalls.clear();
    m.notifier->clear();
    m.window->minimize();
    ASSERT_EQ(NativeWindow::waitingWindowUpdates(), 1u);
    ASSERT_TRUE(pumpUntil([&] { return m.window->pendingWindowUpdates().empty(); }));
    // The position was asked for first and is applied now, not behind the
    // minimize, where restoring the window for it would undo the minimize.
    EXPECT_TRUE(m.notifier->has("moved+resized:40,30,260,180")) << ::testing::PrintToString(m.notifier->texts());
    EXPECT_TRUE(m.window->platformCalls.empty());
    EXPECT_EQ(NativeWindow::waitingWindowUpdates(), 1u);

    m.notifier->clear();
    ASSERT_TRUE(pumpUntil([&] {
        clock.runWaitingChanges();
        return m.window->getWindowState() == NativeWindowGtk::Minimized && m.window->pendingWindowUpdates().empty();
    }));
    EXPECT_EQ(m.notifier->first("moved+resized:"), "");
}

// ---------------------------------------------------------------------------
// Update spacing.

TEST_F(NativeWindowGui, WindowUpdatesOfAllWindowsAreSpaced)
{
    Made& a = makeLive(500, CefRect(0, 0, 100, 100));
    Made& b = makeLive(501, CefRect(200, 0, 100, 100));
    SteppedUpdateClock clock;
    a.window->platformCalls.clear();
    b.window->platformCalls.clear();
    a.window->bringToFront();
    b.window->bringToFront();
    a.window->setVisible(false);
    b.window->minimize();
    a.window->setVisible(true);
    ASSERT_TRUE(clock.runWaitingChanges());

    std::vector<std::pair<std::string, Moment>> all;
    for (auto& c : a.window->platformCalls)
        all.push_back({"a:" + c.first, c.second});
    for (auto& c : b.window->platformCalls)
        all.push_back({"b:" + c.first, c.second});
    std::sort(all.begin(), all.end(), [](const auto& l, const auto& r) { return l.second < r.second; });
    std::vector<std::string> order;
    for (auto& c : all)
        order.push_back(c.first);
    // Showing brings the window to the front once more, in the same update.
    EXPECT_EQ(order, (std::vector<std::string>{"a:bringToFront", "b:bringToFront", "a:hide", "b:minimize", "a:show",
                                               "a:bringToFront"}));
    for (size_t i = 1; i < all.size(); ++i)
        EXPECT_GE(msBetween(all[i - 1].second, all[i].second), 250) << order[i - 1] << " -> " << order[i];
}

// The host counts a close request as a window update, as the executable's
// notifier does.
class StampingNotifier : public RecordingNotifier {
public:
    void windowClosingEvent() override
    {
        RecordingNotifier::windowClosingEvent();
        NativeWindow::windowUpdatePerformed();
    }
};

TEST_F(NativeWindowGui, APagesCloseRequestsTakeTurnsAndHoldBackNoOtherWindow)
{
    Made& b = makeLive(520, CefRect(0, 0, 100, 100));
    CefRefPtr<StampingNotifier> pageNotifier = new StampingNotifier();
    scoped_refptr<TestWindow> page = new TestWindow(521, pageNotifier.get());
    CefRefPtr<native_window::NativeWindowProcessMessageDelegate> commands =
        new native_window::NativeWindowProcessMessageDelegate(page.get());
    SteppedUpdateClock clock;
    NativeWindow::windowUpdatePerformed();
    b.window->platformCalls.clear();
    const Moment start = moment();
    b.window->minimize();
    // The page asks to close its window every 100 ms for 3 s.
    const int requests = 30;
    for (int i = 0; i < requests; ++i) {
        clock.advance(std::chrono::milliseconds(100));
        commands->OnProcessMessageReceived(page->getHandler(), nullptr, PID_RENDERER,
                                           CefProcessMessage::Create("close"));
    }
    ASSERT_TRUE(clock.runWaitingChanges());
    // The host's minimize had its turn as without the page.
    ASSERT_EQ(b.window->platformCalls.size(), 1u);
    EXPECT_EQ(msBetween(start, b.window->platformCalls[0].second), 250);
    // Repeats of a request that waits are that request: one per turn.
    const int turns = requests * 100 / 250 + 1;
    EXPECT_GE(pageNotifier->count("closing"), 1);
    EXPECT_LE(pageNotifier->count("closing"), turns);
}

TEST_F(NativeWindowGui, CallsBehindAWaitingChangeRunAfterItInOrder)
{
    Made& a = makeLive(510, CefRect(0, 0, 100, 100));
    Made& b = makeLive(511, CefRect(200, 0, 100, 100));
    SteppedUpdateClock clock;
    a.window->platformCalls.clear();
    a.notifier->clear();
    b.notifier->clear();
    NativeWindow::windowUpdatePerformed();  // the next change must wait
    a.window->minimize();
    a.window->getPositionForVeskar();
    a.window->bringToFront();
    a.window->getOuterPositionForVeskar();
    b.window->getPositionForVeskar();
    // Nothing of |a| has run yet; |b| has nothing waiting and is served at once.
    EXPECT_TRUE(a.window->platformCalls.empty());
    EXPECT_TRUE(a.notifier->first("position:").empty());
    EXPECT_FALSE(b.notifier->first("position:").empty());
    EXPECT_EQ(NativeWindow::waitingWindowUpdates(), 4u);

    ASSERT_TRUE(clock.runWaitingChanges());
    ASSERT_EQ(a.window->platformCalls.size(), 2u);
    auto when = [&](const std::string& prefix) {
        for (const Event& e : a.notifier->events())
            if (e.text.compare(0, prefix.size(), prefix) == 0)
                return e.when;
        ADD_FAILURE() << "no " << prefix;
        return Moment();
    };
    const Moment minimized = a.window->platformCalls[0].second;
    const Moment raised = a.window->platformCalls[1].second;
    EXPECT_EQ(a.window->platformCalls[0].first, "minimize");
    EXPECT_EQ(a.window->platformCalls[1].first, "bringToFront");
    EXPECT_LT(minimized, when("position:"));
    EXPECT_LT(when("position:"), raised);
    EXPECT_LT(raised, when("outerPosition:"));
    EXPECT_GE(msBetween(minimized, raised), 250);
}

TEST_F(NativeWindowGui, ShowingAShownOrHidingAHiddenWindowNeitherWaitsNorStamps)
{
    Made& shown = makeLive(520, CefRect(0, 0, 100, 100));
    Made& hidden = make(521, CefRect(200, 0, 100, 100), "Standard", TopLeft, 0, 1.0, false,
                        /*visible=*/false);
    NativeWindow::windowUpdatePerformed();
    const auto stamped = NativeWindow::lastWindowUpdate();
    // The replayed "hide" of a window created hidden changes nothing.
    hidden.window->goLive(hidden.browser);
    shown.window->platformCalls.clear();
    shown.window->setVisible(true);
    hidden.window->setVisible(false);
    EXPECT_EQ(NativeWindow::waitingWindowUpdates(), 0u);
    EXPECT_EQ(NativeWindow::lastWindowUpdate(), stamped);
    EXPECT_TRUE(shown.window->platformCalls.empty());
    EXPECT_TRUE(hidden.window->platformCalls.empty());
    EXPECT_TRUE(hidden.window->pendingWindowUpdates().empty());

    // A real change still waits its turn; the same change queued behind it
    // then changes nothing.
    shown.window->setVisible(false);
    shown.window->setVisible(false);
    ASSERT_TRUE(waitForWindowChanges());
    ASSERT_EQ(shown.window->platformCalls.size(), 1u);
    EXPECT_EQ(shown.window->platformCalls[0].first, "hide");
}

}  // namespace
