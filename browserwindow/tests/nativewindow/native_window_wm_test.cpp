// Native windows under a real window manager (openbox, started on the test's
// display): minimize, maximize, restore and full screen as the window manager
// reports them, frames and clamped sizes.

#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <string>

#include "app_settings.h"
#include "include/cef_app.h"
// Last: it brings in X11.
#include "native_window_test_support.h"

using namespace nwtest;

namespace {

pid_t g_wmPid = 0;

bool windowManagerRunning()
{
    Display* d = xdisplay();
    Atom check = XInternAtom(d, "_NET_SUPPORTING_WM_CHECK", False);
    Atom type = 0;
    int format = 0;
    unsigned long n = 0, after = 0;
    unsigned char* data = nullptr;
    bool running = XGetWindowProperty(d, DefaultRootWindow(d), check, 0, 1, False, XA_WINDOW, &type, &format, &n,
                                      &after, &data) == Success &&
                   data && n == 1;
    if (data)
        XFree(data);
    return running;
}

class WindowManagerEnvironment : public ::testing::Environment {
public:
    void SetUp() override
    {
        const char* args[] = {"native_window_wm_test"};
        AppInitCommandLine(1, args);
        CefMainArgs mainArgs(g_testArgc, g_testArgv);
        CefSettings settings;
        ASSERT_TRUE(CefInitialize(mainArgs, settings, nullptr, nullptr));
        ASSERT_FALSE(windowManagerRunning()) << "the display already has a window manager";
        char openbox[] = "openbox";
        char smDisable[] = "--sm-disable";
        char* wmArgs[] = {openbox, smDisable, nullptr};
        ASSERT_EQ(posix_spawnp(&g_wmPid, "openbox", nullptr, nullptr, wmArgs, environ), 0);
        ASSERT_TRUE(pumpUntil(windowManagerRunning, 10000)) << "openbox did not start";
    }
    void TearDown() override
    {
        if (g_wmPid > 0) {
            kill(g_wmPid, SIGTERM);
            int status = 0;
            waitpid(g_wmPid, &status, 0);
            g_wmPid = 0;
        }
        CefShutdown();
    }
};

class NativeWindowWm : public ::testing::Test {
protected:
    void SetUp() override
    {
        notifier_ = new RecordingNotifier();
        browser_ = new FakeBrowser();
        window_ = new TestWindow(id_++, notifier_.get());
    }
    void TearDown() override
    {
        if (window_->getToplevel())
            gtk_widget_destroy(window_->getToplevel());
        pumpPending();
        window_ = nullptr;
        NativeWindow::windowUpdatePerformed();
    }

    void makeLive(const CefRect& rect, const std::string& type = "Standard")
    {
        window_->setOrigin(TopLeft);
        window_->newWindow("about:blank", rect, true, type, "", false);
        window_->goLive(browser_);
        ASSERT_TRUE(pumpUntil([&] { return notifier_->has("state:WindowVisible"); }));
        // Mapped and framed by the window manager.
        ASSERT_TRUE(
            pumpUntil([&] { return !cardinalProperty(xidOf(window_->getToplevel()), "_NET_FRAME_EXTENTS").empty(); }));
        settle();
    }

    void settle()
    {
        ASSERT_TRUE(pumpUntil([&] { return !window_->isResizeInProgress() && !window_->isMovePending(); }));
        XSync(xdisplay(), False);
        pumpPending();
        ASSERT_TRUE(pumpUntil([&] { return !window_->isResizeInProgress(); }));
    }

    bool waitState(const std::string& word, int times = 1)
    {
        return pumpUntil([&] { return notifier_->count("state:" + word) >= times; }, 8000);
    }

    static int id_;
    CefRefPtr<RecordingNotifier> notifier_;
    CefRefPtr<FakeBrowser> browser_;
    scoped_refptr<TestWindow> window_;
};
int NativeWindowWm::id_ = 1;

// The window manager has the last word on where a window is: after the user
// moved it, and after a minimize or a maximize was undone, the position query
// and the settled report both say where the window is shown.
TEST_F(NativeWindowWm, PositionFollowsTheWindowManagerThroughMovesAndStates)
{
    makeLive(CefRect(100, 100, 300, 200));
    unsigned long xid = xidOf(window_->getToplevel());
    auto expectReportsWhereShown = [&](const char* when) {
        ASSERT_TRUE(waitForWindowChanges()) << when;
        settle();
        CefRect shown = rootGeometry(xid);
        std::string text = std::to_string(shown.x) + "," + std::to_string(shown.y) + "," + std::to_string(shown.width) +
                           "," + std::to_string(shown.height);
        // The window manager's own notice of a move may come after the move.
        EXPECT_TRUE(pumpUntil([&] { return notifier_->last("moved+resized:") == "moved+resized:" + text; }))
            << when << ": " << notifier_->last("moved+resized:") << " shown at " << text;
        window_->getPositionForVeskar();
        EXPECT_EQ(notifier_->last("position:"), "position:" + text) << when;
    };
    // As a user's drag would: the window manager decides where it lands.
    XMoveWindow(xdisplay(), xid, 500, 400);
    XSync(xdisplay(), False);
    ASSERT_TRUE(pumpUntil([&] { return rootGeometry(xid).x > 300; }));
    expectReportsWhereShown("moved by the user");

    window_->minimize();
    ASSERT_TRUE(waitState("WindowMinimized"));
    window_->restore();
    ASSERT_TRUE(waitState("WindowRestored"));
    expectReportsWhereShown("restored from minimized");

    window_->maximize();
    ASSERT_TRUE(waitState("WindowMaximized"));
    ASSERT_TRUE(pumpUntil([&] { return rootGeometry(xid).width > 300; }));
    expectReportsWhereShown("maximized");
    window_->restore();
    ASSERT_TRUE(waitState("WindowRestored", 2));
    ASSERT_TRUE(pumpUntil([&] { return rootGeometry(xid).width == 300; }));
    expectReportsWhereShown("restored from maximized");
}

TEST_F(NativeWindowWm, MinimizeAndRestore)
{
    makeLive(CefRect(100, 100, 300, 200));
    window_->minimize();
    ASSERT_TRUE(waitState("WindowMinimized"));
    EXPECT_EQ(window_->getWindowState(), NativeWindowGtk::Minimized);
    EXPECT_TRUE(browser_->has("js:cefclient.handleWindowState('WindowMinimized')"));

    window_->restore();
    ASSERT_TRUE(waitState("WindowRestored"));
    EXPECT_EQ(window_->getWindowState(), NativeWindowGtk::Restored);
    // Never an empty state word.
    EXPECT_EQ(notifier_->count("state:"), 0);
}

TEST_F(NativeWindowWm, MaximizeReportsAUsablePosition)
{
    makeLive(CefRect(100, 100, 300, 200));
    window_->maximize();
    ASSERT_TRUE(waitState("WindowMaximized"));
    // The state change cleared the requested rectangle; the answer falls back
    // to where the window is, never to nothing.
    notifier_->clear();
    window_->getPositionForVeskar();
    std::string answer = notifier_->last("position:");
    EXPECT_NE(answer, "position:0,0,0,0");
    // The state word can arrive before the window manager's new size does.
    ASSERT_TRUE(pumpUntil([&] { return rootGeometry(xidOf(window_->getToplevel())).width > 300; }));
    settle();
    // The window manager's notice of the new position may trail the new size.
    CefRect shown;
    std::string expected;
    EXPECT_TRUE(pumpUntil([&] {
        notifier_->clear();
        window_->getPositionForVeskar();
        shown = rootGeometry(xidOf(window_->getToplevel()));
        expected = "position:" + std::to_string(shown.x) + "," + std::to_string(shown.y) + "," +
                   std::to_string(shown.width) + "," + std::to_string(shown.height);
        return notifier_->last("position:") == expected;
    })) << notifier_->last("position:")
        << " shown at " << expected;
    EXPECT_GT(shown.width, 300);
}

TEST_F(NativeWindowWm, FullScreenFromMaximizedTakesTwoStepsAndRestoresToMaximized)
{
    makeLive(CefRect(100, 100, 300, 200));
    window_->maximize();
    ASSERT_TRUE(waitState("WindowMaximized"));
    settle();
    window_->fullscreen();
    ASSERT_TRUE(waitState("WindowFullscreen"));
    EXPECT_TRUE(window_->isFullScreen());
    settle();
    window_->restore();
    ASSERT_TRUE(waitState("WindowMaximized", 2));
    EXPECT_FALSE(window_->isFullScreen());
    EXPECT_EQ(window_->getWindowState(), NativeWindowGtk::Maximized);
}

TEST_F(NativeWindowWm, MaximizeInFullScreenLeavesFullScreenFirst)
{
    makeLive(CefRect(100, 100, 300, 200));
    window_->fullscreen();
    ASSERT_TRUE(waitState("WindowFullscreen"));
    settle();
    window_->maximize();
    ASSERT_TRUE(waitState("WindowMaximized"));
    EXPECT_FALSE(window_->isFullScreen());
}

TEST_F(NativeWindowWm, NonStandardWindowsIgnoreMaximizeAndFullScreen)
{
    makeLive(CefRect(100, 100, 300, 200), "Dialog");
    window_->maximize();
    window_->fullscreen();
    window_->minimize();
    pumpPending();
    settle();
    EXPECT_EQ(notifier_->first("state:WindowM"), "");
    EXPECT_FALSE(window_->isFullScreen());
}

TEST_F(NativeWindowWm, BrowserAreaLandsWhereTheHostAskedDespiteTheFrame)
{
    makeLive(CefRect(50, 50, 200, 150));
    window_->setPosition(CefRect(120, 140, 320, 240));
    settle();
    native_window_logic::FrameExtents frame = window_->getFrameExtents();
    EXPECT_GT(frame.top, 0);
    EXPECT_EQ(rootGeometry(xidOf(window_->getToplevel())), CefRect(120, 140, 320, 240));
    notifier_->clear();
    window_->getOuterPositionForVeskar();
    EXPECT_EQ(notifier_->last("outerPosition:"), "outerPosition:" + std::to_string(120 - frame.left) + "," +
                                                     std::to_string(140 - frame.top) + "," +
                                                     std::to_string(320 + frame.left + frame.right) + "," +
                                                     std::to_string(240 + frame.top + frame.bottom));
}

TEST_F(NativeWindowWm, MoveHappensEvenWhenTheSizeIsClamped)
{
    makeLive(CefRect(50, 50, 200, 150));
    // A maximum size the window manager enforces: the requested size is never
    // reached, the move must still be made.
    window_->setMaxSize(CefSize(250, 200));
    pumpPending();
    window_->setPosition(CefRect(300, 200, 600, 500));
    settle();
    EXPECT_FALSE(window_->isMovePending());
    // The window manager answers the move in its own time.
    CefRect shown;
    EXPECT_TRUE(pumpUntil([&] {
        shown = rootGeometry(xidOf(window_->getToplevel()));
        return shown.x == 300 && shown.y == 200;
    })) << "at "
        << shown.x << "," << shown.y;
    EXPECT_LE(shown.width, 250);
}

}  // namespace

int main(int argc, char** argv)
{
    return runOnOwnDisplay(argc, argv, new WindowManagerEnvironment());
}
