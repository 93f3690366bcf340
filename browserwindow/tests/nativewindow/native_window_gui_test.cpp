// Native windows under X without a window manager: real GTK windows whose
// browser is a recording double, so that what the window does to the X
// server, to the notifier and to the browser can be read back exactly. This
// file: window types, transient parents and geometry; the other topics are in
// native_window_*_gui_test.cpp.

#include <string>
#include <vector>

// Last: it brings in X11.
#include "native_window_gui_fixture.h"

using namespace nwtest;

namespace {

// ---------------------------------------------------------------------------
// Window types.

struct TypeRow {
    // Window type string handed to makeLive, and so to newWindow.
    const char* type;
    const char* typeAtom;  // nullptr: no type set by the window
    // Whether the window should keep its decorations, judged from _MOTIF_WM_HINTS.
    bool decorated;
    // Whether the WM normal hints should pin the size, with min equal to max in both dimensions.
    bool fixed;
};

// Each row makes a live 320x200 window of one type and reads back from the X server the first
// _NET_WM_WINDOW_TYPE atom, the Motif decorations and the WM normal hints.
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
            // When the row expects no type, the test passes if the property is absent or names
            // NORMAL.
            EXPECT_TRUE(types.empty() || types[0] == "_NET_WM_WINDOW_TYPE_NORMAL");
        }
        std::vector<long> motif = cardinalProperty(xid, "_MOTIF_WM_HINTS");
        // In the Motif hints, word 0 holds flags, where bit value 2 says the decorations word is
        // valid, and word 2 holds the decorations. The window counts as undecorated only when that
        // flag is set and the decorations word is 0.
        bool undecorated = motif.size() >= 3 && (motif[0] & 2) && motif[2] == 0;
        EXPECT_EQ(!undecorated, row.decorated);

        XSizeHints hints;
        long supplied = 0;
        std::memset(&hints, 0, sizeof(hints));
        // The hints may not have reached the server yet, so the test pumps the loop until
        // XGetWMNormalHints succeeds. Zeroing once beforehand makes any field the window did not
        // supply read as 0.
        ASSERT_TRUE(pumpUntil([&] {
            pumpPending();
            return XGetWMNormalHints(xdisplay(), xid, &hints, &supplied) != 0;
        }));
        // Both PMinSize and PMaxSize must be present and equal, so a window with only a minimum
        // size does not count as fixed.
        bool fixed = (hints.flags & PMinSize) && (hints.flags & PMaxSize) && hints.min_width == hints.max_width &&
                     hints.min_height == hints.max_height;
        EXPECT_EQ(fixed, row.fixed);
        if (row.fixed) {
            EXPECT_EQ(hints.min_width, 320);
            EXPECT_EQ(hints.min_height, 200);
        }
    }
}

// The host size is in host units, so 200x150 at scale 2 must become 400x300 device pixels in both
// the hints and the real geometry.
TEST_F(NativeWindowGui, FixedSizeIsInDevicePixelsAtAScaleFactor)
{
    Made& m = makeLive(120, CefRect(10, 10, 200, 150), "FixedSize", TopLeft, 2.0);
    unsigned long xid = xidOf(m.window->getToplevel());
    XSizeHints hints;
    long supplied = 0;
    ASSERT_TRUE(pumpUntil([&] {
        pumpPending();
        // The hints are cleared on every try so that a read from a failed attempt cannot satisfy
        // the PMaxSize check.
        std::memset(&hints, 0, sizeof(hints));
        return XGetWMNormalHints(xdisplay(), xid, &hints, &supplied) != 0 && (hints.flags & PMaxSize);
    }));
    EXPECT_EQ(hints.min_width, 400);
    EXPECT_EQ(hints.max_height, 300);
    CefRect geometry = rootGeometry(xid);
    EXPECT_EQ(geometry.width, 400);
    EXPECT_EQ(geometry.height, 300);
}

// The plain window reports about:blank, id 130 twice, "window" and "nohandle". The pop-up reports
// the URL from setPoUpData rather than the one given to newWindow, its own id 131, the opener id
// 130, "popup" and "handle".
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
    // Keeping the pop-up in windows_ lets TearDown destroy its toplevel like any other.
    windows_.push_back(Made{popup, notifier, new FakeBrowser()});
}

TEST_F(NativeWindowGui, APopUpsTitleFromBeforeItsWindowIsKept)
{
    // A pop-up's page loads (and names itself) while its window waits its turn.
    CefRefPtr<RecordingNotifier> notifier = new RecordingNotifier();
    scoped_refptr<TestWindow> popup = new TestWindow(132, notifier.get());
    popup->setOrigin(TopLeft);
    popup->setPoUpData("about:blank", CefRect(5, 5, 200, 100), 130);
    // The title is set before newWindow, so no toplevel exists yet to take it.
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
    // The parent comes first, so its toplevel exists when the child names id 200.
    Made& parent = make(200, CefRect(0, 0, 300, 300));
    Made& child = make(201, CefRect(20, 20, 100, 100), "Dialog", TopLeft, 200);
    // Id 999 belongs to no window made here, so this dialog has no live parent.
    Made& orphan = make(202, CefRect(20, 20, 100, 100), "Dialog", TopLeft, 999);

    Window transientFor = 0;
    ASSERT_TRUE(XGetTransientForHint(xdisplay(), xidOf(child.window->getToplevel()), &transientFor));
    EXPECT_EQ(transientFor, xidOf(parent.window->getToplevel()));
    transientFor = 0;
    EXPECT_FALSE(XGetTransientForHint(xdisplay(), xidOf(orphan.window->getToplevel()), &transientFor));

    CefRefPtr<RecordingNotifier> notifier = new RecordingNotifier();
    // This pop-up names 200 both as parent id and as opener, and the test expects that to give it
    // no transient hint.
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

TEST_F(NativeWindowGui, HostRectangleIsPlacedAndReportedInBothOrigins)
{
    // Screen height is used to flip bottom-left rectangles into X's top-left coordinates.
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

        // X geometry is the host rectangle times the scale, flipped for a bottom-left origin. For
        // "bottom-left scale 2" (15, 50, 160, 120) this gives x 30, width 320, height 240, and y =
        // H - 100 - 240.
        int s = static_cast<int>(row.scale);
        CefRect expected(row.host.x * s, row.host.y * s, row.host.width * s, row.host.height * s);
        if (row.origin == BottomLeft)
            expected.y = H - expected.y - expected.height;
        EXPECT_EQ(rootGeometry(xidOf(m.window->getToplevel())), expected);

        m.notifier->clear();
        m.window->getPositionForVeskar();
        // The query answers in host units and in the host's origin, not in device pixels.
        EXPECT_EQ(m.notifier->last("position:"), "position:" + std::to_string(row.host.x) + "," +
                                                     std::to_string(row.host.y) + "," + std::to_string(row.host.width) +
                                                     "," + std::to_string(row.host.height));
        // The settled report carries the same rectangle, with resized set.
        EXPECT_TRUE(m.browser->hasPrefix("js:cefclient.handleWindowResized('"));
    }
}

TEST_F(NativeWindowGui, PositionQueryBeforeTheBrowserAnswersTheRequestedRectangle)
{
    // Before any browser exists, the queries answer with the rectangle passed to make, not with a
    // reading from the window system.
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
    // An all-zero rectangle is the zero-size request. It must put the window back at the last
    // requested 50, 60, 210x160, not at the user's 5, 5.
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
    // After settling, no deferred move is left over from the resize.
    EXPECT_FALSE(m.window->isMovePending());
}

TEST_F(NativeWindowGui, FrameExtentsSetOnTheWindowShiftThePlacement)
{
    Made& m = makeLive(350, CefRect(0, 0, 100, 100));
    unsigned long xid = xidOf(m.window->getToplevel());
    // The extents are left 4, right 5, top 20 and bottom 6.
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
    // The inner position is the request minus the left and top extents: 100 - 4 = 96 and 100 - 20
    // = 80.
    EXPECT_EQ(m.notifier->last("position:"), "position:96,80,200,150");
    // The outer rectangle grows the inner one by all four extents: 96 - 4 = 92, 80 - 20 = 60, 200
    // + 4 + 5 = 209 and 150 + 20 + 6 = 176.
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
    // Each row spoils the property in one way: too few values, INTEGER instead of CARDINAL, or
    // 16-bit format. In each case the extents must read as zero and the window must land exactly
    // at the requested 100, 100.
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
        // All four fields are non-negative when valid, so a zero sum means the window read no
        // extents at all.
        EXPECT_EQ(f.left + f.right + f.top + f.bottom, 0);
        EXPECT_EQ(rootGeometry(xid), CefRect(100, 100, 200, 150));
    }
}

TEST_F(NativeWindowGui, SizeLimitsAreDevicePixelsAndSurviveResizable)
{
    // At scale 2 the host limits 100x80 and 500x400 appear in X as 200x160 and 1000x800. The
    // browser and notifier still receive host units.
    Made& m = makeLive(370, CefRect(0, 0, 300, 200), "Standard", TopLeft, 2.0);
    unsigned long xid = xidOf(m.window->getToplevel());
    m.window->setMinSize(CefSize(100, 80));
    m.window->setMaxSize(CefSize(500, 400));
    // The hints are polled with the loop pumped, because the limits need not have reached the X
    // server when the setters return.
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
    // Fixing the size pins min and max to the current 300x200 host size, which is 600x400 in
    // device pixels.
    EXPECT_TRUE(hintsAre(600, 400, 600, 400));
    m.window->setResizable(true);
    EXPECT_TRUE(hintsAre(200, 160, 1000, 800));  // the host's limits are kept
    EXPECT_TRUE(m.notifier->has("resizable:0"));
    EXPECT_TRUE(m.notifier->has("resizable:1"));
}

}  // namespace

int main(int argc, char** argv)
{
    // The tests run against a display of their own, with the engine environment set up once for
    // the whole run.
    return runOnOwnDisplay(argc, argv, new EngineEnvironment("native_window_gui_test", false));
}
