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

class RecordingNotifier : public window_notifier::IVeskarWindowInterface {
public:
    explicit RecordingNotifier(bool* destroyed = nullptr) : destroyed_(destroyed) {}
    ~RecordingNotifier() override
    {
        if (destroyed_)
            *destroyed_ = true;
    }

    void OnBrowserCreated(CefRefPtr<CefBrowser> browser) override
    {
        created.push_back(browser ? browser->GetIdentifier() : -1);
    }
    void windowClosedEvent() override { ++closed; }
    void userActivityEvent() override { ++activity; }
    void createPopUpWindowEvent(const CefString& targetUrl, const CefPopupFeatures&, CefWindowInfo&,
                                CefRefPtr<CefClient>& client, CefBrowserSettings&) override
    {
        popups.push_back(targetUrl.ToString());
        if (!makesWindows)
            client = nullptr;  // what a host side does when it cannot make the window
        else if (popUpClient)
            client = popUpClient;  // the pop-up window's own handler
    }

    bool makesWindows = true;
    CefRefPtr<CefClient> popUpClient;

    std::vector<int> created;
    int closed = 0;
    int activity = 0;
    std::vector<std::string> popups;

private:
    bool* destroyed_;
    IMPLEMENT_REFCOUNTING(RecordingNotifier);
};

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
        return name == handles_;
    }

    // Stands for the window the real delegates keep alive.
    CefRefPtr<ClientHandler> window;

private:
    std::string handles_;
    std::vector<std::string>* log_;
    bool* destroyed_;
};

CefRefPtr<CefProcessMessage> message(const std::string& name)
{
    return CefProcessMessage::Create(name);
}

class ClientHandlerTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        const char* argv[] = {"browser", "--from-webwindow"};
        AppInitCommandLine(2, argv);
        notifier_ = new RecordingNotifier();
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
    const int countBefore = ClientHandler::browserCount();
    CefRefPtr<FakeBrowser> first = new FakeBrowser(7, true);
    handler_->OnAfterCreated(first);
    EXPECT_EQ(handler_->mainBrowser().get(), first.get());
    EXPECT_EQ(handler_->mainBrowserId(), 7);
    EXPECT_EQ(ClientHandler::browserCount(), countBefore + 1);
    EXPECT_TRUE(handler_->popupBrowsers().empty());
    EXPECT_EQ(notifier_->created, std::vector<int>{7});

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
    handler_->OnAfterCreated(devtools);

    EXPECT_EQ(handler_->mainBrowser().get(), main.get());
    ASSERT_EQ(handler_->popupBrowsers().size(), 1u);
    EXPECT_EQ(handler_->popupBrowsers().front().get(), popup.get());
    // Only the main browser is handed to the window.
    EXPECT_EQ(notifier_->created, std::vector<int>{1});

    // Neither closing a pop-up nor the developer tools closes the window.
    handler_->OnBeforeClose(devtools);
    handler_->OnBeforeClose(popup);
    EXPECT_TRUE(handler_->popupBrowsers().empty());
    EXPECT_EQ(notifier_->closed, 0);
    EXPECT_EQ(handler_->mainBrowser().get(), main.get());

    handler_->OnBeforeClose(main);
    EXPECT_EQ(notifier_->closed, 1);
    EXPECT_FALSE(handler_->mainBrowser());
    EXPECT_EQ(handler_->mainBrowserId(), 1);

    // A browser created after the window closed does not become its browser.
    CefRefPtr<FakeBrowser> late = new FakeBrowser(4, false);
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
    EXPECT_FALSE(handler_->DoClose(popup));
    EXPECT_FALSE(handler_->isClosing());
    EXPECT_FALSE(handler_->DoClose(main));
    EXPECT_TRUE(handler_->isClosing());
}

TEST_F(ClientHandlerTest, DoCloseBeforeAnyBrowserChangesNothing)
{
    CefRefPtr<FakeBrowser> stranger = new FakeBrowser(0, false);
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
    EXPECT_FALSE(handler_->OnProcessMessageReceived(main, PID_RENDERER, message("nobody")));

    std::vector<std::string> log;
    CefRefPtr<RecordingDelegate> first = new RecordingDelegate("first", &log);
    CefRefPtr<RecordingDelegate> second = new RecordingDelegate("second", &log);
    handler_->RegisterProcessMessageDelegates(first.get());
    handler_->RegisterProcessMessageDelegates(first.get());  // no effect
    handler_->RegisterProcessMessageDelegates(second.get());

    EXPECT_TRUE(handler_->OnProcessMessageReceived(main, PID_RENDERER, message("second")));
    EXPECT_FALSE(handler_->OnProcessMessageReceived(main, PID_RENDERER, message("other")));
    int offeredOther = 0;
    for (const auto& entry : log) {
        if (entry.find(":other") != std::string::npos)
            ++offeredOther;
    }
    // Each registered delegate is offered an unhandled message exactly once.
    EXPECT_EQ(offeredOther, 2);
    EXPECT_EQ(notifier_->activity, 1);
}

TEST_F(ClientHandlerTest, ActivityReportsReachTheHostAtMostOnceAnInterval)
{
    CefRefPtr<FakeBrowser> main = new FakeBrowser(1, false);
    handler_->OnAfterCreated(main);
    const auto start = std::chrono::steady_clock::now();
    const int reports = 10000;
    for (int i = 0; i < reports; ++i)
        EXPECT_TRUE(handler_->OnProcessMessageReceived(main, PID_RENDERER, message("reportUserActivity")));
    const auto intervals = (std::chrono::steady_clock::now() - start) / ClientHandler::kUserActivityInterval;
    EXPECT_GE(notifier_->activity, 1);
    EXPECT_LE(notifier_->activity, 1 + intervals);
}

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
        delegate->window = handler;  // the window <-> delegate cycle
        handler->RegisterProcessMessageDelegates(delegate.get());
    }
    CefRefPtr<FakeBrowser> main = new FakeBrowser(11, false);
    handler->OnAfterCreated(main);
    EXPECT_FALSE(delegateDestroyed);
    EXPECT_TRUE(handler->GetDialogHandler());

    handler->OnBeforeClose(main);
    EXPECT_EQ(notifier->closed, 1);
    EXPECT_TRUE(delegateDestroyed);
    EXPECT_FALSE(handler->GetDialogHandler());
    EXPECT_FALSE(handler->GetJSDialogHandler());
    EXPECT_TRUE(handler->windowReferencesReleased());

    // A delegate registered after the release is not kept.
    bool lateDestroyed = false;
    handler->RegisterProcessMessageDelegates(new RecordingDelegate("y", nullptr, &lateDestroyed));
    EXPECT_TRUE(lateDestroyed);

    // Nothing keeps the handler alive any more: dropping the last outside
    // references destroys it and with it its notifier reference.
    notifier = nullptr;
    main = nullptr;
    EXPECT_FALSE(notifierDestroyed);
    handler = nullptr;
    EXPECT_TRUE(notifierDestroyed);
}

// Asks |handler| for a pop-up of |url| the way the engine does (with the
// opener's client); true when the pop-up is refused.
bool refusesPopup(CefRefPtr<ClientHandler> handler, const std::string& url)
{
    CefPopupFeatures features;
    CefWindowInfo info;
    CefRefPtr<CefClient> client = handler.get();
    CefBrowserSettings settings;
    bool noJs = false;
    return handler->OnBeforePopup(nullptr, nullptr, url, "", WOD_NEW_POPUP, true, features, info, client, settings,
                                  &noJs);
}

TEST(ClientHandlerPopups, StandAloneAllowsEveryPopup)
{
    const char* argv[] = {"browser"};
    AppInitCommandLine(1, argv);
    CefRefPtr<RecordingNotifier> notifier = new RecordingNotifier();
    CefRefPtr<ClientHandler> handler = new ClientHandler(notifier.get());
    EXPECT_FALSE(refusesPopup(handler, "http://a/"));
    EXPECT_TRUE(handler->popupsEnabled());
    EXPECT_EQ(notifier->popups, std::vector<std::string>{"http://a/"});
    handler->ReleaseWindowReferences();
}

TEST(ClientHandlerPopups, HostModeRefusesUntilEnabled)
{
    const char* argv[] = {"browser", "--from-webwindow"};
    AppInitCommandLine(2, argv);
    CefRefPtr<RecordingNotifier> notifier = new RecordingNotifier();
    CefRefPtr<ClientHandler> handler = new ClientHandler(notifier.get());
    EXPECT_TRUE(refusesPopup(handler, "http://a/"));
    EXPECT_TRUE(notifier->popups.empty());
    handler->setPopupsEnabled(true);  // NativeWindow::enablePopUpWindow
    EXPECT_FALSE(refusesPopup(handler, "http://b/"));
    EXPECT_EQ(notifier->popups, std::vector<std::string>{"http://b/"});
    handler->ReleaseWindowReferences();
}

TEST(ClientHandlerPopups, APopUpIsTrustedOnlyWhenAPageOfTheTrustedOriginOpenedIt)
{
    const char* argv[] = {"browser"};
    AppInitCommandLine(1, argv);
    // A window.open call starts (true) and returns (false).
    auto said = [](bool opening, const std::string& origin) {
        CefRefPtr<CefProcessMessage> m = CefProcessMessage::Create(process_messages::kPageOpensPopUp);
        m->GetArgumentList()->SetBool(0, opening);
        m->GetArgumentList()->SetString(1, origin);
        return m;
    };
    // A click or submit: the link's or form's address and target (none: a
    // click that opens no window).
    auto clicked = [](const std::string& origin, const std::string& url, const std::string& target) {
        CefRefPtr<CefProcessMessage> m = CefProcessMessage::Create(process_messages::kPageOpensPopUp);
        m->GetArgumentList()->SetBool(0, true);
        m->GetArgumentList()->SetString(1, origin);
        m->GetArgumentList()->SetString(2, url);
        m->GetArgumentList()->SetString(3, target);
        return m;
    };
    CefRefPtr<CefProcessMessage> trustedOpens = said(true, "http://page");
    CefRefPtr<CefProcessMessage> trustedReturns = said(false, "http://page");
    CefRefPtr<CefProcessMessage> otherOpens = said(true, "http://other");
    CefRefPtr<CefProcessMessage> otherReturns = said(false, "http://other");
    CefRefPtr<CefProcessMessage> trustedLink = clicked("http://page", "http://x/", "_blank");
    CefRefPtr<CefProcessMessage> trustedForm = clicked("http://page", "http://x/f", "w");
    CefRefPtr<CefProcessMessage> otherClick = clicked("http://other", "", "");
    CefRefPtr<CefProcessMessage> otherLink = clicked("http://other", "http://x/", "_blank");
    const std::string x = "http://x/", refused = "refused";
    const struct {
        std::vector<CefRefPtr<CefProcessMessage>> said;  // by the renderer before the pop-ups
        bool gesture;
        std::string url, name;              // the pop-ups' address and frame name
        std::vector<std::string> outcomes;  // of each pop-up: refused, or its trusted origin
    } cases[] = {
        {{trustedOpens}, false, x, "", {"http://page", refused}},
        {{trustedOpens}, true, x, "", {"http://page", ""}},
        {{}, true, x, "", {""}},
        {{}, false, x, "", {refused}},
        {{trustedOpens, trustedReturns}, false, x, "", {refused}},
        {{otherOpens}, false, x, "", {refused}},
        {{otherOpens}, true, x, "", {""}},
        // A call inside the trusted one (an event handler it set off).
        {{trustedOpens, otherOpens}, false, x, "", {refused}},
        {{trustedOpens, otherOpens, otherReturns}, false, x, "", {"http://page"}},
        // A pop-up while a call runs is the call's, whatever link came before.
        {{trustedLink, otherOpens}, false, x, "", {refused}},
        {{trustedLink}, false, x, "", {"http://page", refused}},
        {{trustedLink}, true, x, "", {"http://page", ""}},
        {{trustedForm}, false, "http://x/f?q=1", "w", {"http://page"}},
        // Another address or name, a later click, another origin's link.
        {{trustedLink}, false, "http://y/", "", {refused}},
        {{trustedLink}, true, x, "content", {""}},
        {{trustedLink, otherClick}, false, x, "", {refused}},
        {{trustedLink, otherLink}, false, x, "", {refused}},
        {{trustedLink, trustedOpens, trustedReturns}, false, x, "", {"http://page"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(&c - cases);
        CefRefPtr<RecordingNotifier> notifier = new RecordingNotifier();
        CefRefPtr<ClientHandler> opener = new ClientHandler(notifier.get());
        opener->trustHostURL("http://page/start");
        for (const auto& message : c.said)
            EXPECT_TRUE(opener->OnProcessMessageReceived(nullptr, PID_RENDERER, message));
        for (const std::string& outcome : c.outcomes) {
            CefRefPtr<RecordingNotifier> popUpNotifier = new RecordingNotifier();
            CefRefPtr<ClientHandler> popUp = new ClientHandler(popUpNotifier.get());
            notifier->popUpClient = popUp.get();
            CefPopupFeatures features;
            CefWindowInfo info;
            CefRefPtr<CefClient> client = opener.get();
            CefBrowserSettings settings;
            bool noJs = false;
            EXPECT_EQ(opener->OnBeforePopup(nullptr, nullptr, c.url, c.name, WOD_NEW_POPUP, c.gesture, features, info,
                                            client, settings, &noJs),
                      outcome == refused);
            if (outcome != refused) {
                EXPECT_EQ(popUp->trustedOrigin(), outcome);
                // A page command of the pop-up's page: refused when untrusted,
                // otherwise offered to the window's delegates (none here).
                CefRefPtr<CefProcessMessage> title = CefProcessMessage::Create("setTitle");
                EXPECT_EQ(popUp->OnProcessMessageReceived(nullptr, PID_RENDERER, title), outcome.empty());
            }
            notifier->popUpClient = nullptr;
            popUp->ReleaseWindowReferences();
        }
        opener->ReleaseWindowReferences();
    }
}

TEST(ClientHandlerPopups, RefusedWhenNoWindowIsMadeForIt)
{
    const char* argv[] = {"browser"};
    AppInitCommandLine(1, argv);
    CefRefPtr<RecordingNotifier> notifier = new RecordingNotifier();
    notifier->makesWindows = false;  // e.g. no pop-up id is free
    CefRefPtr<ClientHandler> handler = new ClientHandler(notifier.get());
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
