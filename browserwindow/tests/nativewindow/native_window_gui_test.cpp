// Native windows under X without a window manager: real GTK windows whose
// browser is a recording double, so that what the window does to the X
// server, to the notifier and to the browser can be read back exactly.

#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <deque>
#include <thread>

#include "app_settings.h"
#include "foundation/log/diagnostic_logger.h"
#include "foundation/log/sinks.h"
#include "include/cef_app.h"
// Last: it brings in X11.
#include "native_window_test_support.h"

using namespace nwtest;

namespace {

class NativeWindowGui : public ::testing::Test {
protected:
    void TearDown() override
    {
        for (auto& w : windows_) {
            if (w.window->getToplevel())
                gtk_widget_destroy(w.window->getToplevel());
        }
        pumpPending();
        windows_.clear();
        pumpPending();
        // Later tests start with the update clock at rest.
        NativeWindow::windowUpdatePerformed();
    }

    struct Made {
        scoped_refptr<TestWindow> window;
        CefRefPtr<RecordingNotifier> notifier;
        CefRefPtr<FakeBrowser> browser;
    };

    // A window made the way the executable makes one, not yet loaded.
    Made& make(int id, const CefRect& rect, const std::string& type = "Standard", _windowOrigin origin = TopLeft,
               int parentId = 0, double scale = 1.0, bool zoom = false, bool visible = true)
    {
        Made m;
        m.notifier = new RecordingNotifier();
        m.browser = new FakeBrowser();
        m.window = new TestWindow(id, m.notifier.get(), parentId);
        m.window->setOrigin(origin);
        m.window->setDisplayScaleFactor(scale);
        m.window->newWindow("about:blank", rect, visible, type, "", zoom);
        EXPECT_TRUE(waitForWindowChanges());
        windows_.push_back(m);
        return windows_.back();
    }

    // Made, browser attached, first load started, shown and configured.
    Made& makeLive(int id, const CefRect& rect, const std::string& type = "Standard", _windowOrigin origin = TopLeft,
                   double scale = 1.0, bool zoom = false)
    {
        Made& m = make(id, rect, type, origin, 0, scale, zoom);
        m.window->goLive(m.browser);
        EXPECT_TRUE(pumpUntil([&] { return m.notifier->has("state:WindowVisible"); }));
        EXPECT_TRUE(waitForWindowChanges());
        settle(m);
        return m;
    }

    // Waits until the window's configure events have settled.
    void settle(Made& m)
    {
        EXPECT_TRUE(pumpUntil([&] {
            pumpPending();
            return !m.window->isResizeInProgress() && !m.window->isMovePending();
        }));
        // Settled, and no configure event is still on its way.
        XSync(xdisplay(), False);
        pumpPending();
        EXPECT_TRUE(pumpUntil([&] { return !m.window->isResizeInProgress(); }));
    }

    std::deque<Made> windows_;  // references stay valid as windows are added
};

// ---------------------------------------------------------------------------
// Window types.

struct TypeRow {
    const char* type;
    const char* typeAtom;  // nullptr: no type set by the window
    bool decorated;
    bool fixed;
};

TEST_F(NativeWindowGui, WindowTypesReadBackFromX11)
{
    const TypeRow rows[] = {
        {"Standard", "_NET_WM_WINDOW_TYPE_NORMAL", true, false},
        {"FixedSize", nullptr, true, true},
        {"NoTitleBar", "_NET_WM_WINDOW_TYPE_DOCK", false, true},
        {"NoTitleBar-ThickFrame", "_NET_WM_WINDOW_TYPE_DOCK", false, true},
        {"FixedSize-Dialog", "_NET_WM_WINDOW_TYPE_MENU", true, true},
        {"Dialog", "_NET_WM_WINDOW_TYPE_MENU", true, false},
        {"SomethingElse", nullptr, true, false},
    };
    int id = 100;
    for (const TypeRow& row : rows) {
        SCOPED_TRACE(row.type);
        Made& m = makeLive(id++, CefRect(40, 40, 320, 200), row.type);
        unsigned long xid = xidOf(m.window->getToplevel());
        ASSERT_NE(xid, 0u);
        std::vector<std::string> types = atomProperty(xid, "_NET_WM_WINDOW_TYPE");
        if (row.typeAtom) {
            ASSERT_FALSE(types.empty());
            EXPECT_EQ(types[0], row.typeAtom);
        } else {
            EXPECT_TRUE(types.empty() || types[0] == "_NET_WM_WINDOW_TYPE_NORMAL");
        }
        std::vector<long> motif = cardinalProperty(xid, "_MOTIF_WM_HINTS");
        bool undecorated = motif.size() >= 3 && (motif[0] & 2) && motif[2] == 0;
        EXPECT_EQ(!undecorated, row.decorated);

        XSizeHints hints;
        long supplied = 0;
        std::memset(&hints, 0, sizeof(hints));
        ASSERT_TRUE(pumpUntil([&] {
            pumpPending();
            return XGetWMNormalHints(xdisplay(), xid, &hints, &supplied) != 0;
        }));
        bool fixed = (hints.flags & PMinSize) && (hints.flags & PMaxSize) && hints.min_width == hints.max_width &&
                     hints.min_height == hints.max_height;
        EXPECT_EQ(fixed, row.fixed);
        if (row.fixed) {
            EXPECT_EQ(hints.min_width, 320);
            EXPECT_EQ(hints.min_height, 200);
        }
    }
}

TEST_F(NativeWindowGui, FixedSizeIsInDevicePixelsAtAScaleFactor)
{
    Made& m = makeLive(120, CefRect(10, 10, 200, 150), "FixedSize", TopLeft, 2.0);
    unsigned long xid = xidOf(m.window->getToplevel());
    XSizeHints hints;
    long supplied = 0;
    ASSERT_TRUE(pumpUntil([&] {
        pumpPending();
        std::memset(&hints, 0, sizeof(hints));
        return XGetWMNormalHints(xdisplay(), xid, &hints, &supplied) != 0 && (hints.flags & PMaxSize);
    }));
    EXPECT_EQ(hints.min_width, 400);
    EXPECT_EQ(hints.max_height, 300);
    CefRect geometry = rootGeometry(xid);
    EXPECT_EQ(geometry.width, 400);
    EXPECT_EQ(geometry.height, 300);
}

TEST_F(NativeWindowGui, WindowCreatedEventNamesTheWindowAndItsReporter)
{
    Made& plain = make(130, CefRect(0, 0, 100, 100));
    EXPECT_TRUE(plain.notifier->has("created:about:blank:130:130:window:nohandle"));

    CefRefPtr<RecordingNotifier> notifier = new RecordingNotifier();
    scoped_refptr<TestWindow> popup = new TestWindow(131, notifier.get());
    popup->setOrigin(BottomLeft);
    popup->setPoUpData("http://popup.test/", CefRect(5, 5, 200, 100), 130);
    popup->newWindow("ignored", CefRect(5, 5, 200, 100), true, "Standard", "", false);
    ASSERT_TRUE(waitForWindowChanges());
    EXPECT_TRUE(notifier->has("created:http://popup.test/:131:130:popup:handle"));
    windows_.push_back(Made{popup, notifier, new FakeBrowser()});
}

TEST_F(NativeWindowGui, APopUpsTitleFromBeforeItsWindowIsKept)
{
    // A pop-up's page loads (and names itself) while its window waits its turn.
    CefRefPtr<RecordingNotifier> notifier = new RecordingNotifier();
    scoped_refptr<TestWindow> popup = new TestWindow(132, notifier.get());
    popup->setOrigin(TopLeft);
    popup->setPoUpData("about:blank", CefRect(5, 5, 200, 100), 130);
    popup->setTitlePerPlatform("Early title");
    popup->newWindow("about:blank", CefRect(5, 5, 200, 100), true, "Standard", "", false);
    ASSERT_TRUE(waitForWindowChanges());
    windows_.push_back(Made{popup, notifier, new FakeBrowser()});
    ASSERT_NE(popup->getToplevel(), nullptr);
    EXPECT_STREQ(gtk_window_get_title(GTK_WINDOW(popup->getToplevel())), "Early title");
}

// ---------------------------------------------------------------------------
// Transient parents.

TEST_F(NativeWindowGui, ChildIsTransientForItsLiveParentOnly)
{
    Made& parent = make(200, CefRect(0, 0, 300, 300));
    Made& child = make(201, CefRect(20, 20, 100, 100), "Dialog", TopLeft, 200);
    Made& orphan = make(202, CefRect(20, 20, 100, 100), "Dialog", TopLeft, 999);

    Window transientFor = 0;
    ASSERT_TRUE(XGetTransientForHint(xdisplay(), xidOf(child.window->getToplevel()), &transientFor));
    EXPECT_EQ(transientFor, xidOf(parent.window->getToplevel()));
    transientFor = 0;
    EXPECT_FALSE(XGetTransientForHint(xdisplay(), xidOf(orphan.window->getToplevel()), &transientFor));

    CefRefPtr<RecordingNotifier> notifier = new RecordingNotifier();
    scoped_refptr<TestWindow> popup = new TestWindow(203, notifier.get(), 200);
    popup->setOrigin(TopLeft);
    popup->setPoUpData("about:blank", CefRect(0, 0, 100, 100), 200);
    popup->newWindow("about:blank", CefRect(0, 0, 100, 100), true, "Standard", "", false);
    ASSERT_TRUE(waitForWindowChanges());
    windows_.push_back(Made{popup, notifier, new FakeBrowser()});
    transientFor = 0;
    EXPECT_FALSE(XGetTransientForHint(xdisplay(), xidOf(popup->getToplevel()), &transientFor));
}

// ---------------------------------------------------------------------------
// Geometry.

struct GeometryRow {
    const char* name;
    _windowOrigin origin;
    double scale;
    CefRect host;
};

TEST_F(NativeWindowGui, HostRectangleIsPlacedAndReportedInBothOrigins)
{
    const int H = screenHeight();
    const GeometryRow rows[] = {
        {"top-left", TopLeft, 1.0, CefRect(10, 20, 400, 300)},
        {"bottom-left", BottomLeft, 1.0, CefRect(30, 100, 400, 300)},
        {"top-left scale 2", TopLeft, 2.0, CefRect(10, 10, 200, 150)},
        {"bottom-left scale 2", BottomLeft, 2.0, CefRect(15, 50, 160, 120)},
    };
    int id = 300;
    for (const GeometryRow& row : rows) {
        SCOPED_TRACE(row.name);
        Made& m = makeLive(id++, CefRect(0, 0, 50, 50), "Standard", row.origin, row.scale);
        m.window->setPosition(row.host);
        settle(m);

        int s = static_cast<int>(row.scale);
        CefRect expected(row.host.x * s, row.host.y * s, row.host.width * s, row.host.height * s);
        if (row.origin == BottomLeft)
            expected.y = H - expected.y - expected.height;
        EXPECT_EQ(rootGeometry(xidOf(m.window->getToplevel())), expected);

        m.notifier->clear();
        m.window->getPositionForVeskar();
        EXPECT_EQ(m.notifier->last("position:"), "position:" + std::to_string(row.host.x) + "," +
                                                     std::to_string(row.host.y) + "," + std::to_string(row.host.width) +
                                                     "," + std::to_string(row.host.height));
        // The settled report carries the same rectangle, with resized set.
        EXPECT_TRUE(m.browser->hasPrefix("js:cefclient.handleWindowResized('"));
    }
}

TEST_F(NativeWindowGui, PositionQueryBeforeTheBrowserAnswersTheRequestedRectangle)
{
    Made& m = make(320, CefRect(11, 22, 333, 244));
    m.window->getPositionForVeskar();
    m.window->getOuterPositionForVeskar();
    EXPECT_TRUE(m.notifier->has("position:11,22,333,244"));
    EXPECT_TRUE(m.notifier->has("outerPosition:11,22,333,244"));
}

TEST_F(NativeWindowGui, ZeroSizeReappliesTheLastRequestOrDoesNothing)
{
    Made& m = makeLive(330, CefRect(0, 0, 120, 90));
    m.window->setPosition(CefRect(50, 60, 210, 160));
    settle(m);
    unsigned long xid = xidOf(m.window->getToplevel());
    EXPECT_EQ(rootGeometry(xid), CefRect(50, 60, 210, 160));
    // The user moves the window; a zero-size request puts it back.
    gtk_window_move(GTK_WINDOW(m.window->getToplevel()), 5, 5);
    ASSERT_TRUE(pumpUntil([&] { return rootGeometry(xid).x == 5; }));
    settle(m);
    m.window->setPosition(CefRect(0, 0, 0, 0));
    settle(m);
    EXPECT_EQ(rootGeometry(xid), CefRect(50, 60, 210, 160));
}

TEST_F(NativeWindowGui, ResizeOfAVisibleWindowMovesOnceTheSizeIsReached)
{
    Made& m = makeLive(340, CefRect(0, 0, 100, 100), "Standard", TopLeft, 2.0);
    unsigned long xid = xidOf(m.window->getToplevel());
    m.window->setPosition(CefRect(30, 40, 150, 120));
    settle(m);
    // Device pixels at scale 2; the deferred move compares like with like.
    EXPECT_EQ(rootGeometry(xid), CefRect(60, 80, 300, 240));
    EXPECT_FALSE(m.window->isMovePending());
}

TEST_F(NativeWindowGui, FrameExtentsSetOnTheWindowShiftThePlacement)
{
    Made& m = makeLive(350, CefRect(0, 0, 100, 100));
    unsigned long xid = xidOf(m.window->getToplevel());
    setFrameExtentsProperty(xid, XA_CARDINAL, 32, {4, 5, 20, 6});
    m.window->setPosition(CefRect(100, 100, 200, 150));
    settle(m);
    native_window_logic::FrameExtents f = m.window->getFrameExtents();
    EXPECT_EQ(f.left, 4);
    EXPECT_EQ(f.right, 5);
    EXPECT_EQ(f.top, 20);
    EXPECT_EQ(f.bottom, 6);
    // No window manager draws the frame here: the window itself lands where the
    // frame's corner would be.
    EXPECT_EQ(rootGeometry(xid), CefRect(96, 80, 200, 150));
    m.notifier->clear();
    m.window->getPositionForVeskar();
    m.window->getOuterPositionForVeskar();
    EXPECT_EQ(m.notifier->last("position:"), "position:96,80,200,150");
    EXPECT_EQ(m.notifier->last("outerPosition:"), "outerPosition:92,60,209,176");
}

TEST_F(NativeWindowGui, MalformedFrameExtentsAreIgnored)
{
    struct Row {
        const char* name;
        Atom type;
        int format;
        std::vector<long> values;
    };
    const Row rows[] = {
        {"three values", XA_CARDINAL, 32, {4, 5, 20}},
        {"wrong type", XA_INTEGER, 32, {4, 5, 20, 6}},
        {"16-bit", XA_CARDINAL, 16, {4, 5, 20, 6}},
    };
    int id = 360;
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        Made& m = makeLive(id++, CefRect(0, 0, 100, 100));
        unsigned long xid = xidOf(m.window->getToplevel());
        setFrameExtentsProperty(xid, row.type, row.format, row.values);
        m.window->setPosition(CefRect(100, 100, 200, 150));
        settle(m);
        native_window_logic::FrameExtents f = m.window->getFrameExtents();
        EXPECT_EQ(f.left + f.right + f.top + f.bottom, 0);
        EXPECT_EQ(rootGeometry(xid), CefRect(100, 100, 200, 150));
    }
}

TEST_F(NativeWindowGui, SizeLimitsAreDevicePixelsAndSurviveResizable)
{
    Made& m = makeLive(370, CefRect(0, 0, 300, 200), "Standard", TopLeft, 2.0);
    unsigned long xid = xidOf(m.window->getToplevel());
    m.window->setMinSize(CefSize(100, 80));
    m.window->setMaxSize(CefSize(500, 400));
    auto hintsAre = [&](int minW, int minH, int maxW, int maxH) {
        return pumpUntil([&] {
            pumpPending();
            XSizeHints h;
            long supplied = 0;
            std::memset(&h, 0, sizeof(h));
            XGetWMNormalHints(xdisplay(), xid, &h, &supplied);
            return h.min_width == minW && h.min_height == minH && h.max_width == maxW && h.max_height == maxH;
        });
    };
    EXPECT_TRUE(hintsAre(200, 160, 1000, 800));
    EXPECT_TRUE(m.browser->has("Browser.WindowState(minSizeChange,100,80)"));
    EXPECT_TRUE(m.browser->has("Browser.WindowState(maxSizeChange,500,400)"));
    EXPECT_TRUE(m.notifier->has("maxSize:500x400"));

    m.window->setResizable(false);
    EXPECT_TRUE(hintsAre(600, 400, 600, 400));
    m.window->setResizable(true);
    EXPECT_TRUE(hintsAre(200, 160, 1000, 800));  // the host's limits are kept
    EXPECT_TRUE(m.notifier->has("resizable:0"));
    EXPECT_TRUE(m.notifier->has("resizable:1"));
}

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

// ---------------------------------------------------------------------------
// Close decision.

void requestCloseFromWindowManager(GtkWidget* toplevel)
{
    gtk_window_close(GTK_WINDOW(toplevel));
    pumpPending();
}

TEST_F(NativeWindowGui, CustomCloseRunsThePageHookAndKeepsTheWindow)
{
    Made& m = makeLive(600, CefRect(0, 0, 200, 200));
    m.window->getHandler()->setCoustomJsClose(true);
    requestCloseFromWindowManager(m.window->getToplevel());
    EXPECT_TRUE(m.browser->has("js:cefclient.handleWindowClosed('')"));
    EXPECT_NE(m.window->getToplevel(), nullptr);
    EXPECT_FALSE(m.browser->hasPrefix("close:"));
}

TEST_F(NativeWindowGui, CloseListenerSwitchDecides)
{
    struct Row {
        const char* value;
        bool hostDecides;
    };
    const Row rows[] = {{"1", true}, {"0", false}, {"banana", false}, {"", false}};
    int id = 610;
    for (const Row& row : rows) {
        SCOPED_TRACE(row.value);
        std::string sw = std::string("--custom-close-listener-enable=") + row.value;
        const char* args[] = {"native_window_gui_test", sw.c_str()};
        AppInitCommandLine(2, args);
        Made& m = makeLive(id++, CefRect(0, 0, 200, 200));
        requestCloseFromWindowManager(m.window->getToplevel());
        EXPECT_EQ(m.notifier->has("closing"), row.hostDecides);
        // Otherwise the page is asked (its unload handlers run) and the window
        // stays until the engine closes the browser.
        EXPECT_EQ(m.browser->has("close:ask"), !row.hostDecides);
        EXPECT_NE(m.window->getToplevel(), nullptr);
    }
    const char* args[] = {"native_window_gui_test"};
    AppInitCommandLine(1, args);
}

TEST_F(NativeWindowGui, CloseButtonBeforeTheBrowserExistsClosesWhenItArrives)
{
    Made& m = make(615, CefRect(0, 0, 200, 200));
    requestCloseFromWindowManager(m.window->getToplevel());
    // The window waits for its browser instead of leaving it without a window.
    EXPECT_NE(m.window->getToplevel(), nullptr);
    m.window->attach(m.browser);
    m.window->OnBrowserCreated(m.browser.get());
    ASSERT_TRUE(pumpUntil([&] { return m.browser->has("close:force"); }));
    EXPECT_EQ(m.window->getToplevel(), nullptr);
}

TEST_F(NativeWindowGui, SecondCloseAfterTheEngineBeganClosingLetsTheWindowGo)
{
    Made& m = makeLive(620, CefRect(0, 0, 200, 200));
    requestCloseFromWindowManager(m.window->getToplevel());
    EXPECT_TRUE(m.browser->has("close:ask"));
    m.window->getHandler()->isClosing_ = true;  // what DoClose records
    requestCloseFromWindowManager(m.window->getToplevel());
    EXPECT_EQ(m.window->getToplevel(), nullptr);
    // A destroyed window is never touched again.
    m.window->setTitlePerPlatform("gone");
    m.window->bringToFrontPerPlatform();
    m.window->getScreenshotPlatform();
    EXPECT_TRUE(m.notifier->has("screenshot:0x0:0"));
}

TEST_F(NativeWindowGui, ForcedCloseBypassesTheDecisionAndReleasesTheWindow)
{
    CefRefPtr<RecordingNotifier> notifier = new RecordingNotifier();
    CefRefPtr<FakeBrowser> browser = new FakeBrowser();
    scoped_refptr<TestWindow> window = new TestWindow(630, notifier.get());
    window->setOrigin(TopLeft);
    window->newWindow("about:blank", CefRect(0, 0, 100, 100), true, "Standard", "", false);
    ASSERT_TRUE(waitForWindowChanges());
    window->goLive(browser);
    ASSERT_TRUE(waitForWindowChanges());
    scoped_refptr<ClientHandler> handler = window->getHandler();
    window->getHandler()->setCoustomJsClose(true);
    window->closeBrowser();
    EXPECT_TRUE(browser->has("close:force"));
    EXPECT_FALSE(browser->hasPrefix("js:cefclient.handleWindowClosed"));
    EXPECT_EQ(window->getToplevel(), nullptr);
    window->closeBrowser();  // only logged
    int closes = 0;
    for (auto& c : browser->calls())
        closes += c == "close:force";
    EXPECT_EQ(closes, 1);
    // Commands after the close neither crash nor reach the browser.
    window->setVisible(true);
    window->setPosition(CefRect(1, 1, 50, 50));
    window->minimize();
    pumpPending();
    // Nothing but the test holds the window once it is closed: the handler no
    // longer keeps the window's delegates.
    EXPECT_EQ(window->getHandler(), nullptr);
    handler->mainBrowser_ = nullptr;
    handler = nullptr;
    pumpPending();
    EXPECT_TRUE(window->HasOneRef());
}

TEST_F(NativeWindowGui, CloseFromAnotherThreadIsMadeOnTheUiThread)
{
    Made& m = makeLive(640, CefRect(0, 0, 100, 100));
    scoped_refptr<TestWindow> window = m.window;
    std::thread([window] { window->sendCloseRequest(); }).join();
    EXPECT_NE(m.window->getToplevel(), nullptr);  // nothing happens off the UI thread
    ASSERT_TRUE(pumpUntil([&] { return m.browser->has("close:force"); }));
    EXPECT_EQ(m.window->getToplevel(), nullptr);
}

struct DestroyWitness {
    bool destroyed = false;
    std::thread::id thread;
};

TEST_F(NativeWindowGui, LastReferenceDroppedElsewhereDestroysTheWindowOnTheUiThread)
{
    CefRefPtr<RecordingNotifier> notifier = new RecordingNotifier();
    scoped_refptr<TestWindow> window = new TestWindow(650, notifier.get());
    window->setOrigin(TopLeft);
    window->newWindow("about:blank", CefRect(0, 0, 100, 100), true, "Standard", "", false);
    ASSERT_TRUE(waitForWindowChanges());
    DestroyWitness witness;
    g_signal_connect(window->getToplevel(), "destroy", G_CALLBACK(+[](GtkWidget*, gpointer data) {
                         auto* w = static_cast<DestroyWitness*>(data);
                         w->destroyed = true;
                         w->thread = std::this_thread::get_id();
                     }),
                     &witness);
    // As after the browser closed: the handler no longer keeps the window's
    // delegates, so the test's reference is the last one.
    window->getHandler()->ReleaseWindowReferences();
    std::thread([w = std::move(window)]() mutable { w = nullptr; }).join();
    EXPECT_FALSE(witness.destroyed);
    ASSERT_TRUE(pumpUntil([&] { return witness.destroyed; }));
    EXPECT_EQ(witness.thread, std::this_thread::get_id());
}

// ---------------------------------------------------------------------------
// Screenshots.

GdkPixbuf* pixbufFrom(const std::vector<guchar>& rgb, int w, int h, int stride)
{
    guchar* copy = static_cast<guchar*>(g_malloc(rgb.size()));
    std::memcpy(copy, rgb.data(), rgb.size());
    return gdk_pixbuf_new_from_data(
        copy, GDK_COLORSPACE_RGB, FALSE, 8, w, h, stride, [](guchar* p, gpointer) { g_free(p); }, nullptr);
}

TEST(Screenshot, PlanesOfKnownPixels)
{
    GdkPixbuf* two = pixbufFrom({1, 2, 3, 4, 5, 6}, 2, 1, 6);
    std::string bytes;
    int w = 0, h = 0;
    ASSERT_TRUE(NativeWindowGtk::pixbufToPlanes(two, bytes, w, h));
    EXPECT_EQ(bytes, std::string("\x01\x04\x02\x05\x03\x06", 6));
    EXPECT_EQ(w, 2);
    EXPECT_EQ(h, 1);
    g_object_unref(two);

    // Two rows with padding at the end of each row; rows come bottom first.
    GdkPixbuf* padded = pixbufFrom({1, 2, 3, 4, 5, 6, 99, 99, 7, 8, 9, 10, 11, 12, 99, 99}, 2, 2, 8);
    ASSERT_TRUE(NativeWindowGtk::pixbufToPlanes(padded, bytes, w, h));
    EXPECT_EQ(bytes, std::string("\x07\x0a\x01\x04\x08\x0b\x02\x05\x09\x0c\x03\x06", 12));
    g_object_unref(padded);

    EXPECT_FALSE(NativeWindowGtk::pixbufToPlanes(nullptr, bytes, w, h));
}

TEST_F(NativeWindowGui, ScreenshotOfAWindowWithAKnownColour)
{
    GtkCssProvider* css = gtk_css_provider_new();
    gtk_css_provider_load_from_data(css, "window.shot { background: rgb(10,20,30); }", -1, nullptr);
    Made& m = make(700, CefRect(0, 0, 64, 48));
    GtkWidget* top = m.window->getToplevel();
    gtk_style_context_add_class(gtk_widget_get_style_context(top), "shot");
    gtk_style_context_add_provider(gtk_widget_get_style_context(top), GTK_STYLE_PROVIDER(css),
                                   GTK_STYLE_PROVIDER_PRIORITY_USER);
    g_object_unref(css);
    m.window->goLive(m.browser);
    m.window->getScreenshot();
    ASSERT_TRUE(pumpUntil([&] { return !m.notifier->first("screenshot:").empty(); }, 8000));
    EXPECT_EQ(m.notifier->first("screenshot:"), "screenshot:64x48:" + std::to_string(64 * 48 * 3));
    std::string bytes = m.notifier->screenshot();
    ASSERT_EQ(bytes.size(), 64u * 48u * 3u);
    const size_t plane = 64 * 48;
    size_t wrong = 0;
    for (size_t i = 0; i < plane; ++i) {
        wrong += bytes[i] != 10 || bytes[plane + i] != 20 || bytes[2 * plane + i] != 30;
    }
    EXPECT_EQ(wrong, 0u);
}

// ---------------------------------------------------------------------------
// Zoom.

TEST_F(NativeWindowGui, ZoomPercentReachesTheEngineAndComesBack)
{
    struct Row {
        int percent;
        double level;
        int reported;
    };
    const Row rows[] = {{100, 0.0, 100}, {0, -5.0, 20},         {5, -5.0, 20},   {1000, 5.0, 500},
                        {150, 1.5, 150}, {30, -100.0 / 30, 30}, {115, 1.15, 115}};
    Made& m = makeLive(800, CefRect(0, 0, 100, 100), "Standard", TopLeft, 1.0, true);
    for (const Row& row : rows) {
        SCOPED_TRACE(row.percent);
        m.notifier->clear();
        m.window->setZoomLevel(row.percent);
        EXPECT_DOUBLE_EQ(m.browser->host()->zoom_, row.level);
        EXPECT_EQ(m.notifier->last("zoom:"), "zoom:" + std::to_string(row.reported));
        EXPECT_EQ(m.window->getZoomLevel(), row.reported);
        EXPECT_TRUE(m.browser->has("js:cefclient.handleZoomlevel('" + std::to_string(row.reported) + "')"));
    }
}

TEST_F(NativeWindowGui, ZoomFromAnotherThreadTakesEffectOnTheUiThread)
{
    Made& m = makeLive(810, CefRect(0, 0, 100, 100), "Standard", TopLeft, 1.0, true);
    scoped_refptr<TestWindow> window = m.window;
    std::thread([window] { window->setZoomLevel(250); }).join();
    ASSERT_TRUE(pumpUntil([&] { return m.notifier->has("zoom:250"); }));
    EXPECT_DOUBLE_EQ(m.browser->host()->zoom_, 2.5);
}

TEST_F(NativeWindowGui, ZoomIsIgnoredWithoutZoomEnabled)
{
    Made& m = makeLive(820, CefRect(0, 0, 100, 100));
    m.window->setZoomLevel(200);
    EXPECT_DOUBLE_EQ(m.browser->host()->zoom_, 0.0);
    EXPECT_TRUE(m.notifier->first("zoom:").empty());
}

// ---------------------------------------------------------------------------
// PDF.

TEST_F(NativeWindowGui, PdfPageIsTheBrowserAreaInMicrometres)
{
    Made& m = makeLive(900, CefRect(0, 0, 800, 600));
    m.window->printToPDF("/tmp/nw-page.pdf");
    EXPECT_TRUE(m.browser->has("pdf:" + std::to_string(800 * 25400 / 96) + "x" + std::to_string(600 * 25400 / 96) +
                               ":/tmp/nw-page.pdf:margin1:bg1"));
}

TEST_F(NativeWindowGui, PdfOfAWindowWithoutSizeIsRetriedThenReportedFailed)
{
    Made& m = make(910, CefRect(0, 0, 0, 0), "Standard", TopLeft, 0, 1.0, false, false);
    m.window->goLive(m.browser);
    m.window->printToPDF("/tmp/nw-nosize.pdf");
    EXPECT_FALSE(m.notifier->has("pdf:failed"));
    ASSERT_TRUE(pumpUntil([&] { return m.notifier->has("pdf:failed"); },
                          NativeWindow::kPdfRetryLimit * NativeWindow::kPdfRetryDelayMs + 5000));
    EXPECT_FALSE(m.browser->hasPrefix("pdf:"));
}

TEST_F(NativeWindowGui, PdfRetriesStopWhenTheWindowCloses)
{
    Made& m = make(920, CefRect(0, 0, 0, 0), "Standard", TopLeft, 0, 1.0, false, false);
    m.window->goLive(m.browser);
    m.window->printToPDF("/tmp/nw-closing.pdf");
    m.window->closeBrowser();
    ASSERT_TRUE(pumpUntil([&] { return m.notifier->has("pdf:failed"); }, 2000));
    EXPECT_FALSE(m.browser->hasPrefix("pdf:"));
}

// ---------------------------------------------------------------------------
// Events.

TEST_F(NativeWindowGui, StateWordsAreReportedOnceAndRunTheirHooks)
{
    Made& m = makeLive(1000, CefRect(0, 0, 100, 100));
    m.browser->clear();
    m.notifier->clear();
    m.window->sendWindowStateEvent("WindowMinimized");
    m.window->sendWindowStateEvent("WindowMinimized");
    m.window->sendWindowStateEvent("");
    m.window->setVisible(false);
    ASSERT_TRUE(pumpUntil([&] { return m.notifier->has("state:WindowHidden"); }));
    EXPECT_EQ(m.notifier->count("state:WindowMinimized"), 1);
    // A change without a word is reported as the empty word.
    EXPECT_EQ(m.notifier->count("state:"), 1);
    std::vector<std::string> calls = m.browser->calls();
    EXPECT_EQ(calls, (std::vector<std::string>{"js:cefclient.handleWindowState('WindowMinimized')",
                                               "js:cefclient.handleWindowState('')",
                                               "js:cefclient.handleWindowState('WindowHidden')",
                                               "js:cefclient.handleWindowVisibility('WindowHidden')"}));
}

// The window manager's state events as the window's signal handler gets them.
TEST_F(NativeWindowGui, StickyOrAboveAloneSendsTheEmptyStateWord)
{
    Made& m = makeLive(1005, CefRect(0, 0, 100, 100));
    auto emitState = [&](unsigned changed, unsigned state) {
        GdkEvent* event = gdk_event_new(GDK_WINDOW_STATE);
        event->window_state.window = GDK_WINDOW(g_object_ref(gtk_widget_get_window(m.window->getToplevel())));
        event->window_state.changed_mask = static_cast<GdkWindowState>(changed);
        event->window_state.new_window_state = static_cast<GdkWindowState>(state);
        gboolean handled = FALSE;
        g_signal_emit_by_name(m.window->getToplevel(), "window-state-event", event, &handled);
        gdk_event_free(event);
    };
    const NativeWindowGtk::ToolkitWindowState before = m.window->getWindowState();
    m.notifier->clear();
    m.browser->clear();
    emitState(GDK_WINDOW_STATE_STICKY, GDK_WINDOW_STATE_STICKY);
    EXPECT_EQ(m.notifier->count("state:"), 1);
    EXPECT_TRUE(m.browser->has("js:cefclient.handleWindowState('')"));
    EXPECT_EQ(m.window->getWindowState(), before);
    // The same again is no news; focus alone is no state change.
    emitState(GDK_WINDOW_STATE_ABOVE, GDK_WINDOW_STATE_ABOVE | GDK_WINDOW_STATE_STICKY);
    emitState(GDK_WINDOW_STATE_FOCUSED, GDK_WINDOW_STATE_FOCUSED);
    EXPECT_EQ(m.notifier->count("state:"), 1);
    EXPECT_EQ(m.notifier->count("state:WindowRestored"), 0);
}

TEST_F(NativeWindowGui, TitleAndAlwaysOnTop)
{
    Made& m = makeLive(1010, CefRect(0, 0, 100, 100));
    m.window->setTitle("");
    EXPECT_TRUE(m.browser->has("ClientRenderer.SetTitle(NoTitle)"));
    EXPECT_EQ(m.window->getHandler()->windowTitle_, "");
    m.window->setTitlePerPlatform("Shown");
    EXPECT_STREQ(gtk_window_get_title(GTK_WINDOW(m.window->getToplevel())), "Shown");
    EXPECT_TRUE(m.notifier->has("title:Shown"));

    m.window->setWindowOnTop(true);
    EXPECT_TRUE(m.browser->has("Browser.WindowState(windowOnTop,true)"));
    EXPECT_TRUE(m.notifier->has("onTop:1"));
    m.window->disableWindow(true);
    EXPECT_TRUE(m.browser->has("Browser.WindowState(windowActivate,false)"));
    EXPECT_TRUE(m.window->getHandler()->windowDisabled_);
    EXPECT_FALSE(gtk_widget_get_sensitive(m.window->getToplevel()));
}

// ---------------------------------------------------------------------------
// Trace scope.

TEST_F(NativeWindowGui, OperationsAreTracedOnTheFunctionsChannel)
{
    Made& m = makeLive(1100, CefRect(0, 0, 100, 100));
    std::mutex mutex;
    std::vector<std::pair<std::uint32_t, std::string>> records;
    foundation::log::sink_handle sink =
        foundation::log::add_callback_sink([&](const foundation::log::diagnostic_record& r) {
            if (r.channel != "veskarwindow::functions")
                return;
            std::lock_guard<std::mutex> lock(mutex);
            records.emplace_back(r.severity, r.message);
        });
    foundation::log::set_channel_mask("veskarwindow::functions", 96);
    m.window->setZoomLevel(120);  // zoom is off: only the trace remains
    foundation::log::set_channel_mask("veskarwindow::functions", 0);
    foundation::log::remove_sink(sink);
    std::lock_guard<std::mutex> lock(mutex);
    ASSERT_EQ(records.size(), 2u);
    EXPECT_EQ(records[0], std::make_pair(32u, std::string("void NativeWindow::setZoomLevel(int)")));
    EXPECT_EQ(records[1], std::make_pair(64u, std::string("void NativeWindow::setZoomLevel(int)")));
}

}  // namespace

int main(int argc, char** argv)
{
    return runOnOwnDisplay(argc, argv, new EngineEnvironment("native_window_gui_test", false));
}
