// The client handler's browser bookkeeping, message dispatch and release of a
// closed window, driven with recording doubles of the engine's browser.
#include <chrono>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "app_settings.h"
#include "fake_browser.h"
#include "client_handler.h"
#include "names.h"

namespace {

using bwtest::FakeBrowser;

// RecordingNotifier stands in for the host window: it records every callback the handler makes on
// it, so a test can check what was reported, how often and in what order.
class RecordingNotifier : public window_notifier::IVeskarWindowInterface {
public:
    // The optional flag lets a test see when the notifier is destroyed, and so whether the handler
    // has dropped its last reference to it. A null pointer means nobody is watching.
    explicit RecordingNotifier(bool* destroyed = nullptr) : destroyed_(destroyed) {}
    ~RecordingNotifier() override
    {
        if (destroyed_)
            *destroyed_ = true;
    }

    void OnBrowserCreated(CefRefPtr<CefBrowser> browser) override
    {
        // Keeps the id of each browser handed to the window, or -1 for a null browser. Tests
        // compare the whole sequence, for example {1} when only the first of three browsers is
        // reported.
        created.push_back(browser ? browser->GetIdentifier() : -1);
    }
    void windowClosedEvent() override { ++closed; }
    void userActivityEvent() override { ++activity; }
    void createPopUpWindowEvent(const CefString& targetUrl, const CefPopupFeatures&, CefWindowInfo&,
                                CefRefPtr<CefClient>& client, CefBrowserSettings&) override
    {
        // The address is recorded before the outcome is decided, so a request the host then
        // refuses still appears in popups.
        popups.push_back(targetUrl.ToString());
        // When popUpClient is null and windows can be made, client is left untouched, so the
        // opener's own client (as refusesPopup passes it) stays in place.
        if (!makesWindows)
            client = nullptr;  // what a host side does when it cannot make the window
        else if (popUpClient)
            client = popUpClient;  // the pop-up window's own handler
    }

    // Tests set these switches before a request: makesWindows false makes the host fail to create
    // the window, and popUpClient chooses the handler the pop-up gets.
    bool makesWindows = true;
    CefRefPtr<CefClient> popUpClient;

    // These fields are public so that tests read them directly after driving the handler.
    std::vector<int> created;
    int closed = 0;
    int activity = 0;
    std::vector<std::string> popups;

private:
    // Not owned. The flag it points to must outlive the notifier.
    bool* destroyed_;
    // Reference counted like the engine's own objects, so CefRefPtr decides when it dies, and the
    // release tests can observe that.
    IMPLEMENT_REFCOUNTING(RecordingNotifier);
};

// RecordingDelegate claims only the message whose name equals the string it was built with. It
// logs every message it is offered as "handles:name", so a test can count which delegates saw a
// message.
class RecordingDelegate : public CEFProcessMessageDelegate {
public:
    RecordingDelegate(const std::string& handles, std::vector<std::string>* log, bool* destroyed = nullptr)
        : handles_(handles), log_(log), destroyed_(destroyed)
    {}
    ~RecordingDelegate() override
    {
        if (destroyed_)
            *destroyed_ = true;
    }
    bool OnProcessMessageReceived(CefRefPtr<ClientHandler>, CefRefPtr<CefBrowser>, CefProcessId,
                                  CefRefPtr<CefProcessMessage> message) override
    {
        const std::string name = message->GetName().ToString();
        if (log_)
            log_->push_back(handles_ + ":" + name);
        // For example, delegate "second" returns true for message "second" and false for "other",
        // so only an exact name match stops the dispatch.
        return name == handles_;
    }

    // Stands for the window the real delegates keep alive.
    CefRefPtr<ClientHandler> window;

private:
    std::string handles_;
    std::vector<std::string>* log_;
    bool* destroyed_;
};

// Builds a process message that has the given name and no arguments.
CefRefPtr<CefProcessMessage> message(const std::string& name)
{
    return CefProcessMessage::Create(name);
}

class ClientHandlerTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        const char* argv[] = {"browser", "--from-webwindow"};
        // The fixture runs in host mode, "--from-webwindow", in which the pop-up tests below show
        // pop-ups refused until the window enables them. Later tests call AppInitCommandLine again
        // to choose their own mode.
        AppInitCommandLine(2, argv);
        notifier_ = new RecordingNotifier();
        // The handler gets the notifier as a raw pointer. The fixture's CefRefPtr keeps the
        // notifier alive for the whole test.
        handler_ = new ClientHandler(notifier_.get());
    }
    void TearDown() override
    {
        // A window that never closed still lets go of its dialog handler.
        handler_->ReleaseWindowReferences();
    }

    CefRefPtr<RecordingNotifier> notifier_;
    CefRefPtr<ClientHandler> handler_;
};

TEST_F(ClientHandlerTest, FirstBrowserBecomesMainEvenAsPopup)
{
    // browserCount is shared by all handlers, so the test compares against the count taken before
    // it starts, not against zero.
    const int countBefore = ClientHandler::browserCount();
    // The second argument marks a pop-up: browser 2 in the next test, built with true, ends up in
    // popupBrowsers. The very first browser still becomes the main browser.
    CefRefPtr<FakeBrowser> first = new FakeBrowser(7, true);
    handler_->OnAfterCreated(first);
    EXPECT_EQ(handler_->mainBrowser().get(), first.get());
    EXPECT_EQ(handler_->mainBrowserId(), 7);
    EXPECT_EQ(ClientHandler::browserCount(), countBefore + 1);
    EXPECT_TRUE(handler_->popupBrowsers().empty());
    EXPECT_EQ(notifier_->created, std::vector<int>{7});

    // Closing the browser brings the shared count back, so nothing carries over into other tests.
    handler_->OnBeforeClose(first);
    EXPECT_EQ(ClientHandler::browserCount(), countBefore);
}

TEST_F(ClientHandlerTest, LaterBrowsersNeverReplaceTheMainBrowser)
{
    CefRefPtr<FakeBrowser> main = new FakeBrowser(1, false);
    CefRefPtr<FakeBrowser> popup = new FakeBrowser(2, true);
    CefRefPtr<FakeBrowser> devtools = new FakeBrowser(3, false);
    handler_->OnAfterCreated(main);
    handler_->OnAfterCreated(popup);
    // Order matters: only the first browser becomes main. Later browsers built with the flag go
    // into popupBrowsers, and those without it are tracked in neither place.
    handler_->OnAfterCreated(devtools);

    EXPECT_EQ(handler_->mainBrowser().get(), main.get());
    ASSERT_EQ(handler_->popupBrowsers().size(), 1u);
    EXPECT_EQ(handler_->popupBrowsers().front().get(), popup.get());
    // Only the main browser is handed to the window.
    EXPECT_EQ(notifier_->created, std::vector<int>{1});

    // Neither closing a pop-up nor the developer tools closes the window.
    handler_->OnBeforeClose(devtools);
    // Closing the pop-up removes it from the list. Neither close counts as the window closing.
    handler_->OnBeforeClose(popup);
    EXPECT_TRUE(handler_->popupBrowsers().empty());
    EXPECT_EQ(notifier_->closed, 0);
    EXPECT_EQ(handler_->mainBrowser().get(), main.get());

    // Only the main browser's close reports the window closed. mainBrowser is then cleared, but
    // mainBrowserId still answers 1.
    handler_->OnBeforeClose(main);
    EXPECT_EQ(notifier_->closed, 1);
    EXPECT_FALSE(handler_->mainBrowser());
    EXPECT_EQ(handler_->mainBrowserId(), 1);

    // A browser created after the window closed does not become its browser.
    CefRefPtr<FakeBrowser> late = new FakeBrowser(4, false);
    // Once the window has closed, a new browser is neither made main nor reported to the window.
    handler_->OnAfterCreated(late);
    EXPECT_FALSE(handler_->mainBrowser());
    EXPECT_EQ(notifier_->created, std::vector<int>{1});
    handler_->OnBeforeClose(late);
    EXPECT_EQ(notifier_->closed, 1);
}

TEST_F(ClientHandlerTest, WindowClosedIsReportedOnce)
{
    CefRefPtr<FakeBrowser> main = new FakeBrowser(5, false);
    handler_->OnAfterCreated(main);
    handler_->OnBeforeClose(main);
    // A second close of the same main browser must not report the window closed again; closed
    // stays at 1.
    handler_->OnBeforeClose(main);
    EXPECT_EQ(notifier_->closed, 1);
}

TEST_F(ClientHandlerTest, UnknownPopupCloseChangesNothing)
{
    CefRefPtr<FakeBrowser> main = new FakeBrowser(1, false);
    CefRefPtr<FakeBrowser> popup = new FakeBrowser(2, true);
    CefRefPtr<FakeBrowser> stranger = new FakeBrowser(9, true);
    handler_->OnAfterCreated(main);
    handler_->OnAfterCreated(popup);
    // A browser the handler never saw, with id 9, is not matched against the pop-up list, so that
    // list keeps its one entry.
    handler_->OnBeforeClose(stranger);
    EXPECT_EQ(handler_->popupBrowsers().size(), 1u);
    EXPECT_EQ(notifier_->closed, 0);
}

TEST_F(ClientHandlerTest, DoCloseMarksOnlyTheMainBrowser)
{
    CefRefPtr<FakeBrowser> main = new FakeBrowser(1, false);
    CefRefPtr<FakeBrowser> popup = new FakeBrowser(2, true);
    handler_->OnAfterCreated(main);
    handler_->OnAfterCreated(popup);
    // DoClose returns false for both browsers, which lets the engine go on closing them. Only the
    // main browser's call sets isClosing.
    EXPECT_FALSE(handler_->DoClose(popup));
    EXPECT_FALSE(handler_->isClosing());
    EXPECT_FALSE(handler_->DoClose(main));
    EXPECT_TRUE(handler_->isClosing());
}

TEST_F(ClientHandlerTest, DoCloseBeforeAnyBrowserChangesNothing)
{
    CefRefPtr<FakeBrowser> stranger = new FakeBrowser(0, false);
    // With no main browser recorded yet, even a browser with id 0 is not taken as the main
    // browser.
    EXPECT_FALSE(handler_->DoClose(stranger));
    EXPECT_FALSE(handler_->isClosing());
}

TEST_F(ClientHandlerTest, RendererMessagesAreDispatched)
{
    CefRefPtr<FakeBrowser> main = new FakeBrowser(1, false);
    handler_->OnAfterCreated(main);

    // Handled by the handler itself, with or without delegates.
    EXPECT_TRUE(handler_->OnProcessMessageReceived(main, PID_RENDERER, message("reportUserActivity")));
    EXPECT_EQ(notifier_->activity, 1);
    EXPECT_TRUE(handler_->OnProcessMessageReceived(main, PID_RENDERER, message(process_messages::kFocusedNodeChanged)));
    // A name that neither the handler nor any delegate claims makes the call return false.
    EXPECT_FALSE(handler_->OnProcessMessageReceived(main, PID_RENDERER, message("nobody")));

    std::vector<std::string> log;
    CefRefPtr<RecordingDelegate> first = new RecordingDelegate("first", &log);
    CefRefPtr<RecordingDelegate> second = new RecordingDelegate("second", &log);
    handler_->RegisterProcessMessageDelegates(first.get());
    // Registering the same delegate twice keeps one entry. The count of 2 below, one offer for
    // each distinct delegate, depends on this.
    handler_->RegisterProcessMessageDelegates(first.get());  // no effect
    handler_->RegisterProcessMessageDelegates(second.get());

    // True because the delegate named "second" claims the message.
    EXPECT_TRUE(handler_->OnProcessMessageReceived(main, PID_RENDERER, message("second")));
    // No delegate claims "other", so each one is offered it, declines it, and the call returns
    // false.
    EXPECT_FALSE(handler_->OnProcessMessageReceived(main, PID_RENDERER, message("other")));
    int offeredOther = 0;
    for (const auto& entry : log) {
        if (entry.find(":other") != std::string::npos)
            ++offeredOther;
    }
    // Each registered delegate is offered an unhandled message exactly once.
    EXPECT_EQ(offeredOther, 2);
    // Messages handled by delegates never count as user activity.
    EXPECT_EQ(notifier_->activity, 1);
}

TEST_F(ClientHandlerTest, ActivityReportsReachTheHostAtMostOnceAnInterval)
{
    CefRefPtr<FakeBrowser> main = new FakeBrowser(1, false);
    handler_->OnAfterCreated(main);
    const auto start = std::chrono::steady_clock::now();
    // 10000 back-to-back reports take far less time than many intervals, so most of them must be
    // swallowed.
    const int reports = 10000;
    for (int i = 0; i < reports; ++i)
        EXPECT_TRUE(handler_->OnProcessMessageReceived(main, PID_RENDERER, message("reportUserActivity")));
    // Dividing one duration by another gives a truncated whole count. If the loop took 2.5
    // intervals, intervals is 2, and at most 3 reports may reach the notifier.
    const auto intervals = (std::chrono::steady_clock::now() - start) / ClientHandler::kUserActivityInterval;
    EXPECT_GE(notifier_->activity, 1);
    EXPECT_LE(notifier_->activity, 1 + intervals);
}

// Runs without the fixture so the test itself holds every reference and can watch each object die.
TEST(ClientHandlerRelease, ClosedWindowLetsGoOfItsDelegatesAndItself)
{
    const char* argv[] = {"browser", "--from-webwindow"};
    AppInitCommandLine(2, argv);
    bool notifierDestroyed = false;
    bool delegateDestroyed = false;
    CefRefPtr<ClientHandler> handler;
    CefRefPtr<RecordingNotifier> notifier;
    {
        notifier = new RecordingNotifier(&notifierDestroyed);
        handler = new ClientHandler(notifier.get());
        CefRefPtr<RecordingDelegate> delegate = new RecordingDelegate("x", nullptr, &delegateDestroyed);
        // The handler and the delegate now own each other, so reference counting alone would never
        // free either of them.
        delegate->window = handler;  // the window <-> delegate cycle
        handler->RegisterProcessMessageDelegates(delegate.get());
    }
    CefRefPtr<FakeBrowser> main = new FakeBrowser(11, false);
    handler->OnAfterCreated(main);
    // The handler's registration alone keeps the delegate alive.
    EXPECT_FALSE(delegateDestroyed);
    EXPECT_TRUE(handler->GetDialogHandler());

    // Closing the main browser breaks the cycle. The delegates are released, the dialog handlers
    // are dropped, and the handler records that it has released its references.
    handler->OnBeforeClose(main);
    EXPECT_EQ(notifier->closed, 1);
    EXPECT_TRUE(delegateDestroyed);
    EXPECT_FALSE(handler->GetDialogHandler());
    EXPECT_FALSE(handler->GetJSDialogHandler());
    EXPECT_TRUE(handler->windowReferencesReleased());

    // A delegate registered after the release is not kept.
    bool lateDestroyed = false;
    // The delegate is created here with no other owner, so its immediate destruction shows that
    // the released handler did not keep it.
    handler->RegisterProcessMessageDelegates(new RecordingDelegate("y", nullptr, &lateDestroyed));
    EXPECT_TRUE(lateDestroyed);

    // Nothing keeps the handler alive any more: dropping the last outside
    // references destroys it and with it its notifier reference.
    notifier = nullptr;
    main = nullptr;
    // The notifier survives even with the test's reference gone, because the handler still holds
    // it.
    EXPECT_FALSE(notifierDestroyed);
    handler = nullptr;
    // Dropping the handler destroys it, and its notifier reference goes with it.
    EXPECT_TRUE(notifierDestroyed);
}

// Asks |handler| for a pop-up of |url| the way the engine does (with the
// opener's client); true when the pop-up is refused.
bool refusesPopup(CefRefPtr<ClientHandler> handler, const std::string& url)
{
    CefPopupFeatures features;
    CefWindowInfo info;
    // The opener's own handler is passed as the client, as the engine does. The notifier may then
    // replace it or clear it.
    CefRefPtr<CefClient> client = handler.get();
    CefBrowserSettings settings;
    bool noJs = false;
    // The arguments give no frame name, a new pop-up disposition and a user gesture. A true result
    // means the engine cancels the pop-up.
    return handler->OnBeforePopup(nullptr, nullptr, url, "", WOD_NEW_POPUP, true, features, info, client, settings,
                                  &noJs);
}

TEST(ClientHandlerPopups, StandAloneAllowsEveryPopup)
{
    const char* argv[] = {"browser"};
    AppInitCommandLine(1, argv);
    CefRefPtr<RecordingNotifier> notifier = new RecordingNotifier();
    CefRefPtr<ClientHandler> handler = new ClientHandler(notifier.get());
    // Without the host flag, the pop-up is allowed and the host is asked to make its window.
    EXPECT_FALSE(refusesPopup(handler, "http://a/"));
    EXPECT_TRUE(handler->popupsEnabled());
    EXPECT_EQ(notifier->popups, std::vector<std::string>{"http://a/"});
    // No browser was ever closed, so the handler's references are released by hand.
    handler->ReleaseWindowReferences();
}

TEST(ClientHandlerPopups, HostModeRefusesUntilEnabled)
{
    const char* argv[] = {"browser", "--from-webwindow"};
    AppInitCommandLine(2, argv);
    CefRefPtr<RecordingNotifier> notifier = new RecordingNotifier();
    CefRefPtr<ClientHandler> handler = new ClientHandler(notifier.get());
    // In host mode the handler refuses on its own, before asking the host; the popups list stays
    // empty.
    EXPECT_TRUE(refusesPopup(handler, "http://a/"));
    EXPECT_TRUE(notifier->popups.empty());
    handler->setPopupsEnabled(true);  // NativeWindow::enablePopUpWindow
    EXPECT_FALSE(refusesPopup(handler, "http://b/"));
    EXPECT_EQ(notifier->popups, std::vector<std::string>{"http://b/"});
    handler->ReleaseWindowReferences();
}

// Without a gesture only the window's own top page opens a pop-up, of its
// origin or without an address; with one any page does (the engine says
// which request came with one).
TEST(ClientHandlerPopups, WithoutAGestureOnlyTheTrustedTopOpensPopUpsOfItsOrigin)
{
    const struct {
        const char* trusted;
        const char* top;
        const char* url;
        bool allowed;
    } cases[] = {
        {"http://page", "http://page", "http://page/p", true},
        {"http://page", "http://page", "", true},
        {"http://page", "http://page", "about:blank", true},
        {"http://page", "http://page", "http://page:8080/p", false},
        {"http://page", "http://page", "http://other/p", false},
        {"http://page", "http://page", "data:text/html,x", false},
        {"http://page", "http://other", "http://page/p", false},
        {"http://page", "http://other", "", false},
        {"http://page", "null (sandboxed)", "http://page/p", false},
        {"", "", "", false},
        // A window given a data: address: its own page writes pop-ups.
        {"null", "null", "about:blank", true},
        {"null", "null", "data:text/html,x", true},
        {"null", "null", "http://page/p", false},
        {"null", "null (sandboxed)", "", false},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(client_handler_detail::PopUpWithoutGestureAllowed(c.trusted, c.top, c.url), c.allowed)
            << c.trusted << " " << c.top << " " << c.url;
    }
}

// A window's pages (with those of its pop-ups) keep at most kMaxOpenPopUps
// pop-ups open: no page takes every pop-up id, and another window still
// opens its own. A pop-up's window has the application's origin, whoever
// opened it; its pages are judged by their own.
TEST(ClientHandlerPopups, AWindowsPagesKeepABoundedNumberOfPopUpsOpen)
{
    const char* argv[] = {"browser"};
    AppInitCommandLine(1, argv);
    // open makes a fresh handler to be the pop-up's client and asks for the pop-up through the
    // opener. It clears popUpClient again so later requests are unaffected. It returns the new
    // handler if the pop-up is allowed, or releases it and returns null if not.
    auto open = [](CefRefPtr<ClientHandler> opener, CefRefPtr<RecordingNotifier> notifier) {
        CefRefPtr<ClientHandler> popUp = new ClientHandler(new RecordingNotifier());
        notifier->popUpClient = popUp.get();
        const bool refused = refusesPopup(opener, "http://other/p");
        notifier->popUpClient = nullptr;
        if (!refused)
            return popUp;
        popUp->ReleaseWindowReferences();  // its window was never made
        return CefRefPtr<ClientHandler>();
    };
    CefRefPtr<RecordingNotifier> notifier = new RecordingNotifier();
    CefRefPtr<ClientHandler> window = new ClientHandler(notifier.get());
    window->trustHostURL("http://page/start");
    std::vector<CefRefPtr<ClientHandler>> popUps;
    // The window is filled to one short of the limit, leaving one place for the nested pop-up.
    for (int i = 0; i < ClientHandler::kMaxOpenPopUps - 1; ++i) {
        CefRefPtr<ClientHandler> popUp = open(window, notifier);
        ASSERT_TRUE(popUp) << i;
        EXPECT_EQ(popUp->trustedOrigin(), "http://page");
        popUps.push_back(popUp);
    }
    // A pop-up's own pop-up counts for the window too.
    CefRefPtr<RecordingNotifier> popUpNotifier = new RecordingNotifier();
    CefRefPtr<ClientHandler> nested = new ClientHandler(popUpNotifier.get());
    notifier->popUpClient = nested.get();
    // This pop-up's handler, nested, opens one of its own below. That request is charged to the
    // same window.
    ASSERT_FALSE(refusesPopup(window, "http://other/n"));
    notifier->popUpClient = nullptr;
    EXPECT_TRUE(open(window, notifier) == nullptr);
    EXPECT_TRUE(open(nested, popUpNotifier) == nullptr);
    // The window has now reached kMaxOpenPopUps, so both the window and the nested pop-up are
    // refused above.
    EXPECT_EQ(window->openPopUps(), ClientHandler::kMaxOpenPopUps);

    // Another window opens its own.
    CefRefPtr<RecordingNotifier> otherNotifier = new RecordingNotifier();
    CefRefPtr<ClientHandler> other = new ClientHandler(otherNotifier.get());
    other->trustHostURL("http://page/start");
    // The other window has its own count, so it opens a pop-up although the first window is full.
    CefRefPtr<ClientHandler> othersPopUp = open(other, otherNotifier);
    EXPECT_TRUE(othersPopUp);

    // A pop-up that is gone gives its place back.
    popUps.back()->ReleaseWindowReferences();
    popUps.pop_back();
    EXPECT_EQ(window->openPopUps(), ClientHandler::kMaxOpenPopUps - 1);
    CefRefPtr<ClientHandler> again = open(window, notifier);
    EXPECT_TRUE(again);

    for (auto& p : popUps)
        p->ReleaseWindowReferences();
    // Every remaining handler is released so that no reference cycle outlives the test. Null
    // entries, from refused opens, are skipped.
    for (CefRefPtr<ClientHandler> h : {nested, other, othersPopUp, again, window}) {
        if (h)
            h->ReleaseWindowReferences();
    }
}

TEST(ClientHandlerPopups, RefusedWhenNoWindowIsMadeForIt)
{
    const char* argv[] = {"browser"};
    AppInitCommandLine(1, argv);
    CefRefPtr<RecordingNotifier> notifier = new RecordingNotifier();
    notifier->makesWindows = false;  // e.g. no pop-up id is free
    CefRefPtr<ClientHandler> handler = new ClientHandler(notifier.get());
    // The handler asked the host, but the host left the client null, so the pop-up is refused.
    EXPECT_TRUE(refusesPopup(handler, "http://a/"));
    EXPECT_EQ(notifier->popups, std::vector<std::string>{"http://a/"});
    handler->ReleaseWindowReferences();
}

TEST(ClientHandlerDownloads, PathFromFolderAndName)
{
    const char* argv[] = {"browser"};
    AppInitCommandLine(1, argv);
    CefRefPtr<ClientHandler> handler = new ClientHandler(new RecordingNotifier());
    const struct {
        const char* folder;
        const char* name;
        const char* expected;
    } cases[] = {
        {"", "a.pdf", ""},
        {"/tmp/dl", "a.pdf", "/tmp/dl/a.pdf"},
        {"/tmp/dl/", "a.pdf", "/tmp/dl//a.pdf"},
    };
    for (const auto& c : cases) {
        handler->setDownloadDirectory(c.folder);
        EXPECT_EQ(handler->GetDownloadPath(c.name), c.expected) << c.folder;
    }
    handler->ReleaseWindowReferences();
}

TEST(PageHooks, ConstructJSCommand)
{
    const struct {
        const char* hook;
        std::vector<std::string> args;
        const char* expected;
    } cases[] = {
        {"handleWindowResized", {"10", "20", "800", "600", "1"}, "cefclient.handleWindowResized('10,20,800,600,1')"},
        {"handleWindowClosed", {}, "cefclient.handleWindowClosed('')"},
        {"handleFileDragDrop", {"/tmp/it's", "C:/a\\b"}, "cefclient.handleFileDragDrop('/tmp/it\\'s,C:/a\\\\b')"},
        {"handleDownload",
         {"line\nbreak\r", "x\xE2\x80\xA8y\xE2\x80\xA9z"},
         "cefclient.handleDownload('line\\nbreak\\r,x\\u2028y\\u2029z')"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(javascript_commands::constructJSCommand(c.hook, c.args), c.expected);
}

TEST(PageHooks, DroppedWithoutMainBrowser)
{
    // Must not crash; nothing to run the script in.
    javascript_commands::executeJSCommand(nullptr, "cefclient.x('')");
}

TEST(Certificates, LocalHosts)
{
    const struct {
        const char* url;
        bool local;
    } cases[] = {
        {"https://localhost/", true},         {"https://LOCALHOST:8443/x", true},
        {"https://app.localhost/", true},     {"https://localhost.example.com/", false},
        {"https://127.0.0.1:9000/", true},    {"https://127.255.3.4/", true},
        {"https://128.0.0.1/", false},        {"https://127.0.0/", false},
        {"https://[::1]:8443/", true},        {"https://[::2]/", false},
        {"https://user:pw@localhost/", true}, {"https://example.com/", false},
    };
    for (const auto& c : cases)
        EXPECT_EQ(client_handler_detail::IsLocalHost(c.url), c.local) << c.url;
}

}  // namespace
