// Native windows under X: the close decision (page hook, listener switch,
// forced close) and closing from other threads.
// (The fixture is in native_window_gui_fixture.h, main in native_window_gui_test.cpp.)

#include <thread>

// Last: it brings in X11.
#include "native_window_gui_fixture.h"

using namespace nwtest;

namespace {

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
    m.window->getHandler()->setIsClosing(true);  // what DoClose records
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
    handler->setMainBrowser(nullptr);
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

class DestroyWitnessedWindow : public TestWindow {
public:
    DestroyWitnessedWindow(int id, scoped_refptr<window_notifier::IVeskarWindowInterface> notifier,
                           DestroyWitness* witness)
        : TestWindow(id, notifier), witness_(witness)
    {}
    ~DestroyWitnessedWindow() override
    {
        witness_->destroyed = true;
        witness_->thread = std::this_thread::get_id();
    }

private:
    DestroyWitness* witness_;
};

TEST_F(NativeWindowGui, AClosedWindowDroppedElsewhereIsDestroyedOnTheUiThread)
{
    // Its toolkit window is gone, but it still holds what its browser was
    // made with (the request context among them).
    CefRefPtr<RecordingNotifier> notifier = new RecordingNotifier();
    CefRefPtr<FakeBrowser> browser = new FakeBrowser();
    DestroyWitness witness;
    scoped_refptr<TestWindow> window = new DestroyWitnessedWindow(660, notifier.get(), &witness);
    window->setOrigin(TopLeft);
    window->newWindow("about:blank", CefRect(0, 0, 100, 100), true, "Standard", "", false);
    ASSERT_TRUE(waitForWindowChanges());
    window->goLive(browser);
    ASSERT_TRUE(waitForWindowChanges());
    scoped_refptr<ClientHandler> handler = window->getHandler();
    window->closeBrowser();
    ASSERT_EQ(window->getToplevel(), nullptr);
    handler->setMainBrowser(nullptr);
    handler = nullptr;
    pumpPending();
    ASSERT_TRUE(window->HasOneRef());
    std::thread([w = std::move(window)]() mutable { w = nullptr; }).join();
    EXPECT_FALSE(witness.destroyed);
    ASSERT_TRUE(pumpUntil([&] { return witness.destroyed; }));
    EXPECT_EQ(witness.thread, std::this_thread::get_id());
}

}  // namespace
