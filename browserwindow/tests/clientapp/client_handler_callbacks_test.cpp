// Load, request, download and drag callbacks of the client handler with
// recording doubles of the engine's objects.
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "app_settings.h"
#include "fake_browser.h"
#include "client_handler.h"
#include "include/cef_download_item.h"
#include "include/cef_dialog_handler.h"
#include "include/cef_drag_data.h"
#include "include/cef_engine_layer.h"
#include "names.h"

namespace {

using bwtest::FakeBrowser;
using bwtest::RecordingFileDialogCallback;

// Frame double that records navigations and scripts instead of running them. Its identifier comes
// only from the main flag (1 for main, 2 otherwise), so the handler can tell the main frame from a
// sub-frame by id or by IsMain.
class FakeFrame : public bwtest::StubFrame {
public:
    // The URL is fixed at construction and GetURL returns it unchanged; the load-end test expects
    // this value as the URL reported to the notifier.
    FakeFrame(bool main, const std::string& url) : main_(main), url_(url) {}

    // Each navigation is appended in call order. The tests read this to see whether a pending URL
    // or an error page was loaded into this exact frame.
    void LoadURL(const CefString& url) override { loaded.push_back(url.ToString()); }
    // Code and script URL go into two parallel vectors, so entry i of each describes the same
    // call; the start line is dropped.
    void ExecuteJavaScript(const CefString& code, const CefString& scriptUrl, int startLine) override
    {
        scripts.push_back(code.ToString());
        scriptUrls.push_back(scriptUrl.ToString());
    }
    bool IsMain() override { return main_; }
    int64 GetIdentifier() override { return main_ ? 1 : 2; }
    CefString GetURL() override { return url_; }

    // Public so tests compare them directly; nothing here ever clears them.
    std::vector<std::string> loaded;
    std::vector<std::string> scripts;
    std::vector<std::string> scriptUrls;

private:
    bool main_;
    std::string url_;
    IMPLEMENT_REFCOUNTING(FakeFrame);
};

// Notifier double. Every callback becomes one string in the shared events vector, so a single
// vector comparison checks both the content and the order of mixed event kinds.
class RecordingNotifier : public window_notifier::IVeskarWindowInterface {
public:
    void loadStartedEvent() override { events.push_back("loadStarted"); }
    void loadFinishedEvent(std::string title, std::string url) override
    {
        events.push_back("loadFinished " + title + " " + url);
    }
    void setTitleOnWindow(std::string pageTitle, std::string hostTitle) override
    {
        // Page title first, then host title, split by a bar: "Page" and "Host" give "title
        // Page|Host".
        events.push_back("title " + pageTitle + "|" + hostTitle);
    }
    void downloadEvent(std::string state, std::string file) override
    {
        events.push_back("download " + state + " " + file);
    }
    // Each file gets a trailing ';', so {"/a", "/b"} becomes "dropped /a;/b;" and an empty list
    // becomes "dropped ".
    void droppedFilesEvent(std::vector<std::string> files) override
    {
        std::string joined;
        for (const auto& f : files)
            joined += f + ";";
        events.push_back("dropped " + joined);
    }
    void pdfPrintFinishedEvent(bool success) override
    {
        events.push_back(std::string("pdf ") + (success ? "ok" : "failed"));
    }
    void renderProcessTerminatedEvent(int status) override { events.push_back("terminated " + std::to_string(status)); }
    // Each asked certificate is kept, and the answer comes from allowCertificates, which starts
    // false, so a test must opt in to accepting.
    bool isCertificateAllowed(std::string certificate) override
    {
        certificates.push_back(certificate);
        return allowCertificates;
    }
    // The counter lets a test prove the notifier was never asked. The pair returned is whatever
    // the test stored last; default-constructed, it is two empty strings.
    std::pair<std::string, std::string> getProxyCredentials() override
    {
        ++credentialQueries;
        return credentials;
    }

    std::vector<std::string> events;
    std::vector<std::string> certificates;
    bool allowCertificates = false;
    int credentialQueries = 0;
    std::pair<std::string, std::string> credentials;

private:
    IMPLEMENT_REFCOUNTING(RecordingNotifier);
};

// Turns each decision into "allow", "deny" or "cancel". Tests make a fresh callback per decision,
// so the size of answers shows how many times the handler answered.
class FakeRequestCallback : public CefRequestCallback {
public:
    void Continue(bool allow) override { answers.push_back(allow ? "allow" : "deny"); }
    void Cancel() override { answers.push_back("cancel"); }
    std::vector<std::string> answers;

private:
    IMPLEMENT_REFCOUNTING(FakeRequestCallback);
};

// Serves both as the callback the handler answers and as the engine challenge it inspects; IsRetry
// returns the constructor flag, which lets a test play the engine asking again for the same
// request.
class FakeAuthCallback : public CefAuthCallback, public CefEngineAuthChallenge {
public:
    explicit FakeAuthCallback(bool retry = false) : retry_(retry) {}
    bool IsRetry() const override { return retry_; }
    // Credentials are joined as "user:password"; two empty strings give ":".
    void Continue(const CefString& user, const CefString& password) override
    {
        answers.push_back(user.ToString() + ":" + password.ToString());
    }
    void Cancel() override { answers.push_back("cancel"); }
    std::vector<std::string> answers;

private:
    const bool retry_;
    IMPLEMENT_REFCOUNTING(FakeAuthCallback);
};

// Download double in which only state, path and id carry data; sizes, speed and times are zero and
// all other strings are empty.
class FakeDownloadItem : public CefDownloadItem {
public:
    enum State { kInProgress, kComplete, kCanceled, kInterrupted };
    // The boolean form lets complete win over canceled: (true, true) still gives kComplete and
    // (false, false) gives kInProgress. kInterrupted is reachable only through the State
    // constructor.
    FakeDownloadItem(bool complete, bool canceled, const std::string& path, uint32 id = 1)
        : FakeDownloadItem(complete   ? kComplete
                           : canceled ? kCanceled
                                      : kInProgress,
                           path, id)
    {}
    FakeDownloadItem(State state, const std::string& path, uint32 id) : state_(state), path_(path), id_(id) {}
    bool IsValid() override { return true; }
    bool IsInProgress() override { return state_ == kInProgress; }
    bool IsComplete() override { return state_ == kComplete; }
    bool IsCanceled() override { return state_ == kCanceled; }
    bool IsInterrupted() override { return state_ == kInterrupted; }
    int64 GetCurrentSpeed() override { return 0; }
    // Percent is 100 only in kComplete and 0 in every other state.
    int GetPercentComplete() override { return state_ == kComplete ? 100 : 0; }
    int64 GetTotalBytes() override { return 0; }
    int64 GetReceivedBytes() override { return 0; }
    CefTime GetStartTime() override { return CefTime(); }
    CefTime GetEndTime() override { return CefTime(); }
    CefString GetFullPath() override { return path_; }
    uint32 GetId() override { return id_; }
    CefString GetURL() override { return CefString(); }
    CefString GetOriginalUrl() override { return CefString(); }
    CefString GetSuggestedFileName() override { return CefString(); }
    CefString GetContentDisposition() override { return CefString(); }
    CefString GetMimeType() override { return CefString(); }

private:
    State state_;
    std::string path_;
    uint32 id_;
    IMPLEMENT_REFCOUNTING(FakeDownloadItem);
};

// Records the chosen path plus " dialog" or " silent", e.g. "/tmp/dl/a.pdf dialog"; an empty path
// gives " dialog".
class FakeBeforeDownloadCallback : public CefBeforeDownloadCallback {
public:
    void Continue(const CefString& path, bool showDialog) override
    {
        answers.push_back(path.ToString() + (showDialog ? " dialog" : " silent"));
    }
    std::vector<std::string> answers;

private:
    IMPLEMENT_REFCOUNTING(FakeBeforeDownloadCallback);
};

// Only cancellations are counted; pause and resume are accepted and ignored.
class FakeDownloadItemCallback : public CefDownloadItemCallback {
public:
    void Cancel() override { ++cancels; }
    void Pause() override {}
    void Resume() override {}
    int cancels = 0;

private:
    IMPLEMENT_REFCOUNTING(FakeDownloadItemCallback);
};

// Drag double: the kind alone decides which of IsLink, IsFragment and IsFile is true, and file
// names are its only content. Setters do nothing and Clone returns null.
class FakeDragData : public CefDragData {
public:
    enum Kind { kFragment, kFiles, kLink };
    FakeDragData(Kind kind, std::vector<std::string> files = {}) : kind_(kind), files_(files) {}
    CefRefPtr<CefDragData> Clone() override { return nullptr; }
    bool IsReadOnly() override { return true; }
    bool IsLink() override { return kind_ == kLink; }
    bool IsFragment() override { return kind_ == kFragment; }
    bool IsFile() override { return kind_ == kFiles; }
    CefString GetLinkURL() override { return CefString(); }
    CefString GetLinkTitle() override { return CefString(); }
    CefString GetLinkMetadata() override { return CefString(); }
    CefString GetFragmentText() override { return CefString(); }
    CefString GetFragmentHtml() override { return CefString(); }
    CefString GetFragmentBaseURL() override { return CefString(); }
    CefString GetFileName() override { return CefString(); }
    size_t GetFileContents(CefRefPtr<CefStreamWriter>) override { return 0; }
    // Appends to the caller's vector without clearing it, and returns false when the list is empty
    // even for a files drag.
    bool GetFileNames(std::vector<CefString>& names) override
    {
        for (const auto& f : files_)
            names.push_back(f);
        return !files_.empty();
    }
    void SetLinkURL(const CefString&) override {}
    void SetLinkTitle(const CefString&) override {}
    void SetLinkMetadata(const CefString&) override {}
    void SetFragmentText(const CefString&) override {}
    void SetFragmentHtml(const CefString&) override {}
    void SetFragmentBaseURL(const CefString&) override {}
    void ResetFileContents() override {}
    void AddFile(const CefString&, const CefString&) override {}

private:
    Kind kind_;
    std::vector<std::string> files_;
    IMPLEMENT_REFCOUNTING(FakeDragData);
};

// Fixture: one handler over a recording notifier, with a main browser (id 1) and a popup browser
// (id 2), each with its own main frame and both registered through OnAfterCreated.
class ClientHandlerCallbacksTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // Each test starts from the same two-argument command line, set up before any handler is
        // constructed.
        const char* argv[] = {"browser", "--from-webwindow"};
        AppInitCommandLine(2, argv);
        // The handler gets only the raw pointer. notifier_ is declared before handler_, so it is
        // destroyed after it and outlives the handler for the whole test.
        notifier_ = new RecordingNotifier();
        handler_ = new ClientHandler(notifier_.get());
        mainFrame_ = new FakeFrame(true, "http://page/");
        subFrame_ = new FakeFrame(false, "http://page/sub");
        main_ = new FakeBrowser(1, false, mainFrame_);
        // The host URL is trusted before OnAfterCreated, so what creation sends to the browser
        // already carries the trusted origin; the load-start test clears those records first.
        handler_->trustHostURL("http://page/");
        handler_->OnAfterCreated(main_);
        popupFrame_ = new FakeFrame(true, "http://popup/");
        popup_ = new FakeBrowser(2, true, popupFrame_);
        handler_->OnAfterCreated(popup_);
    }
    // Window references are released after each test; the Veskar scheme test, which builds its own
    // handler, does the same by hand at its end.
    void TearDown() override { handler_->ReleaseWindowReferences(); }

    CefRefPtr<RecordingNotifier> notifier_;
    CefRefPtr<ClientHandler> handler_;
    CefRefPtr<FakeFrame> mainFrame_, subFrame_, popupFrame_;
    CefRefPtr<FakeBrowser> main_, popup_;
};

TEST_F(ClientHandlerCallbacksTest, MainFrameLoadStartSendsExchangeAddress)
{
    // The address is set before the load and is expected back verbatim, percent escapes included.
    handler_->setExchangeURI("local://path=%2Ftmp%2FCEF_1/protocol/exchange");
    // What creation sent (the trusted origin) is not the load's.
    for (auto browser : {main_, popup_}) {
        // Both browsers' records are cleared so only messages caused by the loads below are
        // compared.
        browser->sentNames.clear();
        browser->sentFirstArgs.clear();
    }
    // The main frame of the main browser: the one combination that reports a load start and sends
    // messages.
    handler_->OnLoadStart(main_, mainFrame_, TT_LINK);
    EXPECT_TRUE(handler_->isLoading());
    EXPECT_EQ(notifier_->events, std::vector<std::string>{"loadStarted"});
    // First whether the host's load of about:blank made the top (for the
    // renderer's trust in an opaque top), then the exchange address.
    ASSERT_EQ(main_->sentNames,
              (std::vector<std::string>{process_messages::kWindowState, process_messages::kSetExchangeURI}));
    // The window-state message's first argument is the key naming what it reports; the exchange
    // message's first argument is the address itself.
    EXPECT_EQ(main_->sentFirstArgs.front(), window_state_keys::kHostBlankTop);
    EXPECT_EQ(main_->sentFirstArgs.back(), "local://path=%2Ftmp%2FCEF_1/protocol/exchange");

    // Sub-frames and other browsers of the handler report nothing.
    handler_->OnLoadStart(main_, subFrame_, TT_LINK);
    handler_->OnLoadStart(popup_, popupFrame_, TT_LINK);
    // Still just the single event from the main frame's load.
    EXPECT_EQ(notifier_->events.size(), 1u);
    EXPECT_TRUE(popup_->sentNames.empty());
}

TEST_F(ClientHandlerCallbacksTest, MainFrameLoadEndReportsAndLoadsPendingUrl)
{
    // The loading flag is set by hand, so the test sees OnLoadEnd clear it without any preceding
    // load start.
    handler_->setWindowTitle("Host title");
    handler_->setPendingURL("http://later/");
    handler_->setIsLoading(true);
    // On the main frame's end: the notifier gets the host title and the frame's URL, the pending
    // URL is loaded into that same frame, and then it is emptied.
    handler_->OnLoadEnd(main_, mainFrame_, 200);
    EXPECT_FALSE(handler_->isLoading());
    EXPECT_EQ(notifier_->events, std::vector<std::string>{"loadFinished Host title http://page/"});
    EXPECT_EQ(mainFrame_->loaded, std::vector<std::string>{"http://later/"});
    EXPECT_TRUE(handler_->pendingURL().empty());

    // A popup's main frame and a sub-frame of the main browser add no events.
    handler_->OnLoadEnd(popup_, popupFrame_, 200);
    handler_->OnLoadEnd(main_, subFrame_, 200);
    EXPECT_EQ(notifier_->events.size(), 1u);
}

TEST_F(ClientHandlerCallbacksTest, LoadEndWhileClosingDoesNothing)
{
    // After DoClose, a load end neither reports nor loads the pending URL, even though one was set
    // after closing began.
    handler_->DoClose(main_);
    handler_->setPendingURL("http://later/");
    handler_->OnLoadEnd(main_, mainFrame_, 200);
    EXPECT_TRUE(notifier_->events.empty());
    EXPECT_TRUE(mainFrame_->loaded.empty());
}

TEST_F(ClientHandlerCallbacksTest, LoadErrorShowsErrorPageUnlessAborted)
{
    // A sub-frame failure: the console log goes into the main frame with the failing URL as script
    // URL. The quote in the URL is escaped as \" and line breaks as \n, and the error code is
    // printed as a number, -105 here.
    handler_->OnLoadError(main_, subFrame_, ERR_NAME_NOT_RESOLVED, "ERR NAME", "http://bad\"host/");
    ASSERT_EQ(mainFrame_->scripts.size(), 1u);
    EXPECT_EQ(mainFrame_->scripts[0],
              "console.log(\"Failure loading url: http://bad\\\"host/\\nError code: "
              "-105\\nError text: ERR NAME\");");
    // The script URL keeps the raw URL with its quote unescaped.
    EXPECT_EQ(mainFrame_->scriptUrls[0], "http://bad\"host/");
    // The error page goes into the failing frame itself.
    EXPECT_EQ(subFrame_->loaded, std::vector<std::string>{"error://localhost/errorPage?-105&ERR+NAME"});

    // An aborted load is logged (two scripts now) but no error page is loaded.
    handler_->OnLoadError(main_, mainFrame_, ERR_ABORTED, "aborted", "http://x/");
    EXPECT_EQ(mainFrame_->scripts.size(), 2u);
    EXPECT_TRUE(mainFrame_->loaded.empty());

    // The error page failing itself is only reported: no loop.
    handler_->OnLoadError(main_, mainFrame_, ERR_FAILED, "ERR_FAILED", "error://localhost/errorPage?-105&ERR+NAME");
    EXPECT_EQ(mainFrame_->scripts.size(), 3u);
    EXPECT_TRUE(mainFrame_->loaded.empty());
}

// Checks ErrorPageQueryText. Letters, digits and '_' stay as they are; a space becomes '+'; '%',
// '&', '#', '+', '/', '?' and '=' become uppercase %XX; each byte above ASCII is encoded on its
// own; empty stays empty. Trace: "50% & more#x+y" gives "50%25+%26+more%23x%2By".
TEST(ErrorPageAddress, TextIsPercentEncodedWithSpacesAsPlus)
{
    const struct {
        const char* text;
        const char* query;
    } cases[] = {
        {"ERR_NAME_NOT_RESOLVED", "ERR_NAME_NOT_RESOLVED"},
        {"ERR NAME", "ERR+NAME"},
        {"50% & more#x+y", "50%25+%26+more%23x%2By"},
        {"a/b?c=d", "a%2Fb%3Fc%3Dd"},
        {"\xc3\xa9t\xc3\xa9", "%C3%A9t%C3%A9"},
        {"", ""},
    };
    // On failure the streamed input names the case.
    for (const auto& c : cases)
        EXPECT_EQ(client_handler_detail::ErrorPageQueryText(c.text), c.query) << c.text;
}

TEST_F(ClientHandlerCallbacksTest, TitleGoesToTheNotifierWithTheHostTitle)
{
    // The notifier gets the page title and the host title; see the format in the double above.
    handler_->setWindowTitle("Host");
    handler_->OnTitleChange(main_, "Page");
    EXPECT_EQ(notifier_->events, std::vector<std::string>{"title Page|Host"});
}

TEST_F(ClientHandlerCallbacksTest, NavigationBlockedWhileDisabled)
{
    // Returning true cancels the navigation. A disabled window blocks it and re-enabling restores
    // it; a null request is accepted here.
    EXPECT_FALSE(handler_->OnBeforeBrowse(main_, mainFrame_, nullptr, false));
    handler_->setWindowDisabled(true);
    EXPECT_TRUE(handler_->OnBeforeBrowse(main_, mainFrame_, nullptr, false));
    handler_->setWindowDisabled(false);
    EXPECT_FALSE(handler_->OnBeforeBrowse(main_, mainFrame_, nullptr, false));
}

// 20971520 is 20 × 1024 × 1024 and is the largest size allowed; 20971521 is denied and 0 is
// allowed. The handler returns true for all three, so it always answers through the callback.
TEST_F(ClientHandlerCallbacksTest, QuotaUpToTwentyMebibytes)
{
    const struct {
        int64 size;
        const char* answer;
    } cases[] = {{0, "allow"}, {20971520, "allow"}, {20971521, "deny"}};
    for (const auto& c : cases) {
        // A fresh callback per case, so answers holds exactly that case's single answer.
        CefRefPtr<FakeRequestCallback> callback = new FakeRequestCallback();
        EXPECT_TRUE(handler_->OnQuotaRequest(main_, "http://page/", c.size, callback));
        EXPECT_EQ(callback->answers, std::vector<std::string>{c.answer}) << c.size;
    }
}

TEST_F(ClientHandlerCallbacksTest, OnlyProxyChallengesGetCredentials)
{
    CefRefPtr<FakeAuthCallback> server = new FakeAuthCallback();
    // A server challenge (isProxy false) gets false, no answer and no notifier query.
    EXPECT_FALSE(handler_->GetAuthCredentials(main_, mainFrame_, false, "h", 80, "r", "basic", server));
    EXPECT_TRUE(server->answers.empty());
    EXPECT_EQ(notifier_->credentialQueries, 0);

    // No stored credentials: the proxy gets two empty strings.
    CefRefPtr<FakeAuthCallback> none = new FakeAuthCallback();
    // A proxy challenge asks the notifier; its empty pair is still offered, as ":", and the call
    // returns true.
    EXPECT_TRUE(handler_->GetAuthCredentials(main_, mainFrame_, true, "p", 3128, "r", "basic", none));
    EXPECT_EQ(none->answers, std::vector<std::string>{":"});
    // Asked again for that request: refused, not offered in a loop.
    CefRefPtr<FakeAuthCallback> noneAgain = new FakeAuthCallback(true);
    // Same proxy, same empty credentials, marked as a retry: refused with false and no answer.
    EXPECT_FALSE(handler_->GetAuthCredentials(main_, mainFrame_, true, "p", 3128, "r", "basic", noneAgain));
    EXPECT_TRUE(noneAgain->answers.empty());
}

TEST_F(ClientHandlerCallbacksTest, RefusedProxyCredentialsAreNotOfferedTwiceToARequest)
{
    // The first password has a non-ASCII letter, which must reach the callback unchanged.
    const std::pair<std::string, std::string> first{"user", "pässword"}, fixed{"user", "fixed"};
    // This request and the 200 response serve only to tell the handler, through
    // OnResourceResponse, that a response got through.
    CefRefPtr<CefRequest> request = CefRequest::Create();
    request->SetURL("http://page/doc");
    CefRefPtr<CefResponse> through = CefResponse::Create();
    through->SetStatus(200);
    through->SetError(ERR_NONE);
    struct {
        const char* host;
        std::pair<std::string, std::string> credentials;
        bool retry;           // the engine asks again for the same request
        bool responseBefore;  // a response got through before this challenge
        const char* answer;   // nullptr: refused
    } cases[] = {
        {"p", first, false, false, "user:pässword"},
        // Asked again for that request: those credentials failed.
        {"p", first, true, false, nullptr},
        // Another request retrying them in parallel: refused as well.
        {"p", first, true, false, nullptr},
        // A request's first challenge is always answered.
        {"p", first, false, false, "user:pässword"},
        // New credentials after a failure are tried.
        {"p", fixed, true, false, "user:fixed"},
        // Another proxy has its own record.
        {"q", first, true, false, "user:pässword"},
        // After a response got through, a proxy that asks again is answered.
        {"p", fixed, true, true, "user:fixed"},
        {"p", fixed, true, false, nullptr},
    };
    // Trace of the table: "p" answers with first; first on a retry is refused, even twice; first
    // on a new challenge is answered again; fixed, on a retry, is new and answered; "q" has its
    // own record; after a response got through, fixed on a retry is answered once and its next
    // retry is refused.
    for (const auto& c : cases) {
        // The response is fed before the challenge, only for cases marked responseBefore.
        if (c.responseBefore)
            handler_->OnResourceResponse(main_, mainFrame_, request, through);
        notifier_->credentials = c.credentials;
        CefRefPtr<FakeAuthCallback> proxy = new FakeAuthCallback(c.retry);
        // Port, realm and scheme stay fixed, so only the host, the stored credentials and the
        // retry flag vary between cases.
        const bool answered = handler_->GetAuthCredentials(main_, mainFrame_, true, c.host, 3128, "r", "basic", proxy);
        EXPECT_EQ(answered, c.answer != nullptr) << c.host << " " << c.credentials.second;
        EXPECT_EQ(proxy->answers, c.answer ? std::vector<std::string>{c.answer} : std::vector<std::string>{});
    }
}

TEST_F(ClientHandlerCallbacksTest, CertificateErrorsAskTheNotifier)
{
    // With the notifier refusing, the handler returns false and leaves the callback unanswered.
    // With no certificate object passed, the notifier is still asked once, with the fixed text the
    // test expects.
    CefRefPtr<FakeRequestCallback> first = new FakeRequestCallback();
    EXPECT_FALSE(
        handler_->OnCertificateError(main_, ERR_CERT_AUTHORITY_INVALID, "https://example.com/", nullptr, first));
    EXPECT_TRUE(first->answers.empty());
    EXPECT_EQ(notifier_->certificates, std::vector<std::string>{"&nbsp;"});
    // The first error writes no console warning; the second does.
    EXPECT_TRUE(mainFrame_->scripts.empty());

    // Now allowed: true, "allow", and one console warning in the main frame. The count includes
    // the refused first error, giving 2.
    notifier_->allowCertificates = true;
    CefRefPtr<FakeRequestCallback> second = new FakeRequestCallback();
    EXPECT_TRUE(
        handler_->OnCertificateError(main_, ERR_CERT_AUTHORITY_INVALID, "https://example.com/", nullptr, second));
    EXPECT_EQ(second->answers, std::vector<std::string>{"allow"});
    EXPECT_EQ(mainFrame_->scripts, std::vector<std::string>{"console.warn(\"OnCertificateError called\")"});
    EXPECT_EQ(handler_->certificateErrorCount(), 2u);
}

TEST_F(ClientHandlerCallbacksTest, ProtocolExecutionOnlyForSpotify)
{
    bool allow = false;
    // The same flag is reused; mailto: leaves it false, so the second call's true shows that the
    // handler set it.
    handler_->OnProtocolExecution(main_, "mailto:a@b", allow);
    EXPECT_FALSE(allow);
    handler_->OnProtocolExecution(main_, "spotify:track:1", allow);
    EXPECT_TRUE(allow);
}

TEST_F(ClientHandlerCallbacksTest, FailedResourcesAreReportedInTheConsole)
{
    // A 200 with no error logs nothing; false is returned for both responses in this test.
    CefRefPtr<CefRequest> request = CefRequest::Create();
    request->SetURL("http://page/img.png");
    CefRefPtr<CefResponse> ok = CefResponse::Create();
    ok->SetStatus(200);
    ok->SetError(ERR_NONE);
    EXPECT_FALSE(handler_->OnResourceResponse(main_, mainFrame_, request, ok));
    EXPECT_TRUE(mainFrame_->scripts.empty());

    // A 304 with no error code is still logged: error code 0, status 304, and the status text with
    // its quotes escaped.
    CefRefPtr<CefResponse> notModified = CefResponse::Create();
    notModified->SetStatus(304);
    notModified->SetError(ERR_NONE);
    notModified->SetStatusText("Not \"Modified\"");
    EXPECT_FALSE(handler_->OnResourceResponse(main_, mainFrame_, request, notModified));
    EXPECT_EQ(mainFrame_->scripts,
              std::vector<std::string>{"console.log(\"Failure loading resouce: http://page/img.png\\nError "
                                       "code: 0\\nStatus code: 304\\nStatus text: Not \\\"Modified\\\"\");"});
}

TEST_F(ClientHandlerCallbacksTest, DownloadsProposeTheHostFolderAndReportTheirStates)
{
    // With a folder set, the suggested name is joined to it with '/'; the item's path is still
    // empty at this point.
    handler_->setDownloadDirectory("/tmp/dl");
    CefRefPtr<FakeBeforeDownloadCallback> before = new FakeBeforeDownloadCallback();
    // The save dialog is still requested even though a folder is known.
    handler_->OnBeforeDownload(main_, new FakeDownloadItem(false, false, ""), "a.pdf", before);
    // A host folder is proposed in the save dialog; the start carries the
    // item's path as it is then (none yet).
    EXPECT_EQ(before->answers, std::vector<std::string>{"/tmp/dl/a.pdf dialog"});

    // One callback is shared by all updates, so cancels totals across them.
    CefRefPtr<FakeDownloadItemCallback> updates = new FakeDownloadItemCallback();
    // The in-progress update adds no event; the complete one reports downloadFinished with the
    // item's path.
    handler_->OnDownloadUpdated(main_, new FakeDownloadItem(false, false, "/tmp/dl/a.pdf"), updates);
    handler_->OnDownloadUpdated(main_, new FakeDownloadItem(true, false, "/tmp/dl/a.pdf"), updates);
    // Updates after the end change nothing; a finished file is never cancelled.
    handler_->setStopDownload(true);
    handler_->OnDownloadUpdated(main_, new FakeDownloadItem(true, false, "/tmp/dl/a.pdf"), updates);
    EXPECT_EQ(updates->cancels, 0);
    // The starting event has an empty file, the item's path at before-download time.
    EXPECT_EQ(notifier_->events,
              (std::vector<std::string>{"download downloadStarting ", "download downloadFinished /tmp/dl/a.pdf"}));
    // The page hook is run in the main frame.
    ASSERT_EQ(mainFrame_->scripts.size(), 2u);
    EXPECT_EQ(mainFrame_->scripts[1], "cefclient.handleDownload('downloadFinished,/tmp/dl/a.pdf')");
}

TEST_F(ClientHandlerCallbacksTest, ServerNamesStayInsideTheDownloadFolder)
{
    // Only the last path component of the server's name is kept. A trailing '/', "..", "." or an
    // empty name fall back to "download"; a backslash is an ordinary character on POSIX, and a
    // leading dot is kept.
    handler_->setDownloadDirectory("/tmp/dl");
    const struct {
        const char* suggested;
        const char* path;
    } cases[] = {
        {"report.pdf", "/tmp/dl/report.pdf"},
        {"../../etc/passwd", "/tmp/dl/passwd"},
        {"/etc/passwd", "/tmp/dl/passwd"},
        {"dir/", "/tmp/dl/download"},
        {"..", "/tmp/dl/download"},
        {".", "/tmp/dl/download"},
        {"", "/tmp/dl/download"},
        {"a\\b.txt", "/tmp/dl/a\\b.txt"},  // a plain POSIX name
        {".hidden", "/tmp/dl/.hidden"},
    };
    // A fresh callback per case, so each answer list holds one entry.
    for (const auto& c : cases) {
        CefRefPtr<FakeBeforeDownloadCallback> before = new FakeBeforeDownloadCallback();
        handler_->OnBeforeDownload(main_, new FakeDownloadItem(false, false, ""), c.suggested, before);
        EXPECT_EQ(before->answers, std::vector<std::string>{std::string(c.path) + " dialog"}) << c.suggested;
    }
}

TEST_F(ClientHandlerCallbacksTest, WithoutAFolderTheUserPicksThePlace)
{
    // Without a folder the path is empty and the dialog chooses; the start event carries the
    // item's own path.
    CefRefPtr<FakeBeforeDownloadCallback> before = new FakeBeforeDownloadCallback();
    handler_->OnBeforeDownload(main_, new FakeDownloadItem(false, false, "/home/u/b.zip"), "b.zip", before);
    EXPECT_EQ(before->answers, std::vector<std::string>{" dialog"});
    EXPECT_EQ(notifier_->events, std::vector<std::string>{"download downloadStarting /home/u/b.zip"});
}

TEST_F(ClientHandlerCallbacksTest, FailedDownloadIsReportedOnceWithItsFile)
{
    // Two interrupted updates for the same id 7 give one downloadCancelled event with the path and
    // no cancel call.
    CefRefPtr<FakeDownloadItemCallback> updates = new FakeDownloadItemCallback();
    for (int i = 0; i < 2; ++i) {
        handler_->OnDownloadUpdated(main_, new FakeDownloadItem(FakeDownloadItem::kInterrupted, "/tmp/dl/c.iso", 7),
                                    updates);
    }
    EXPECT_EQ(updates->cancels, 0);
    EXPECT_EQ(notifier_->events, std::vector<std::string>{"download downloadCancelled /tmp/dl/c.iso"});
}

TEST_F(ClientHandlerCallbacksTest, StoppedDownloadsAreCancelledOnce)
{
    // The stop flag is set before the download starts; with no folder set, before-download still
    // answers " dialog".
    handler_->setStopDownload(true);
    CefRefPtr<FakeBeforeDownloadCallback> before = new FakeBeforeDownloadCallback();
    handler_->OnBeforeDownload(main_, new FakeDownloadItem(false, false, ""), "b.zip", before);
    EXPECT_EQ(before->answers, std::vector<std::string>{" dialog"});
    CefRefPtr<FakeDownloadItemCallback> updates = new FakeDownloadItemCallback();
    // The first in-progress update cancels once and reports downloadCancelled with an empty file
    // rather than the item's path; the second update adds nothing.
    handler_->OnDownloadUpdated(main_, new FakeDownloadItem(false, false, "/x/b.zip"), updates);
    handler_->OnDownloadUpdated(main_, new FakeDownloadItem(false, false, "/x/b.zip"), updates);
    EXPECT_EQ(updates->cancels, 1);
    EXPECT_EQ(notifier_->events,
              (std::vector<std::string>{"download downloadStarting ", "download downloadCancelled "}));
}

// OnDragEnter returning true refuses the drag.
TEST_F(ClientHandlerCallbacksTest, DragAndDropFollowsTheWindowFlags)
{
    // Nothing enabled: every drag is refused.
    EXPECT_TRUE(handler_->OnDragEnter(main_, new FakeDragData(FakeDragData::kFragment), DRAG_OPERATION_COPY));
    EXPECT_TRUE(handler_->OnDragEnter(main_, new FakeDragData(FakeDragData::kFiles, {"/a"}), DRAG_OPERATION_COPY));
    // Page content only.
    handler_->setDragDropEnabled(true);
    EXPECT_FALSE(handler_->OnDragEnter(main_, new FakeDragData(FakeDragData::kFragment), DRAG_OPERATION_COPY));
    EXPECT_TRUE(handler_->OnDragEnter(main_, new FakeDragData(FakeDragData::kLink), DRAG_OPERATION_COPY));
    EXPECT_TRUE(handler_->OnDragEnter(main_, new FakeDragData(FakeDragData::kFiles, {"/a"}), DRAG_OPERATION_COPY));
    EXPECT_TRUE(notifier_->events.empty());

    // Files: handed to the page and the host; POSIX names as they are.
    handler_->setDragDropEnabled(false);
    handler_->setFileDragDropEnabled(true);
    EXPECT_FALSE(handler_->OnDragEnter(main_, new FakeDragData(FakeDragData::kFiles, {"C:\\dir\\it's.txt", "/b"}),
                                       DRAG_OPERATION_COPY));
    EXPECT_EQ(notifier_->events, std::vector<std::string>{"dropped C:\\dir\\it's.txt;/b;"});
    EXPECT_EQ(mainFrame_->scripts,
              std::vector<std::string>{"cefclient.handleFileDragDrop('C:\\\\dir\\\\it\\'s.txt,/b')"});
    // Fragments are accepted in this mode too.
    EXPECT_FALSE(handler_->OnDragEnter(main_, new FakeDragData(FakeDragData::kFragment), DRAG_OPERATION_COPY));
}

TEST_F(ClientHandlerCallbacksTest, PdfAndRendererEndsReachTheNotifier)
{
    // The PDF path is not part of the event; success becomes "ok". The terminated event carries
    // the status as its integer value.
    handler_->OnPdfPrintFinished("/tmp/x.pdf", true);
    handler_->OnRenderProcessTerminated(main_, TS_PROCESS_CRASHED);
    EXPECT_EQ(notifier_->events,
              (std::vector<std::string>{"pdf ok", "terminated " + std::to_string(TS_PROCESS_CRASHED)}));
}

}  // namespace

namespace {

// Builds a file-dialog preset message: argument 0 is a list holding the list of paths, argument 1
// the filter, argument 2 the sending page's origin. The default origin is the trusted host's,
// without the trailing slash.
CefRefPtr<CefProcessMessage> presetMessage(const std::vector<std::string>& paths, int filter,
                                           const std::string& origin = "http://page")
{
    CefRefPtr<CefProcessMessage> message = CefProcessMessage::Create(process_messages::kSetFileDialogState);
    CefRefPtr<CefListValue> inner = CefListValue::Create();
    // Each path keeps its index, so empty strings still take slots in the list.
    for (size_t i = 0; i < paths.size(); ++i)
        inner->SetString(i, paths[i]);
    CefRefPtr<CefListValue> outer = CefListValue::Create();
    outer->SetList(0, inner);
    message->GetArgumentList()->SetList(0, outer);
    message->GetArgumentList()->SetInt(1, filter);
    message->GetArgumentList()->SetString(2, origin);
    return message;
}

TEST_F(ClientHandlerCallbacksTest, PagePresetAnswersFileDialogs)
{
    // The dialog handler is reached through the client handler, and presets sent to the client
    // handler change its answers.
    CefRefPtr<CefDialogHandler> dialogs = handler_->GetDialogHandler();
    ASSERT_TRUE(dialogs);
    std::vector<CefString> filters;

    // Without a preset the engine's own dialog is used.
    CefRefPtr<RecordingFileDialogCallback> none = new RecordingFileDialogCallback();
    // false leaves the dialog to the engine, and the callback stays untouched.
    EXPECT_FALSE(dialogs->OnFileDialog(main_, FILE_DIALOG_OPEN, "t", "", filters, 0, none));
    EXPECT_TRUE(none->answers.empty());

    // A preset from a page of another origin than the window's is ignored.
    EXPECT_TRUE(handler_->OnProcessMessageReceived(main_, PID_RENDERER, presetMessage({"/tmp/x"}, 0, "http://other")));
    CefRefPtr<RecordingFileDialogCallback> refused = new RecordingFileDialogCallback();
    EXPECT_FALSE(dialogs->OnFileDialog(main_, FILE_DIALOG_OPEN, "t", "", filters, 0, refused));
    EXPECT_TRUE(refused->answers.empty());

    // Three paths with an empty middle and filter 2; the recorded answer lists 2 and then the two
    // non-empty paths.
    EXPECT_TRUE(handler_->OnProcessMessageReceived(main_, PID_RENDERER, presetMessage({"/tmp/a", "", "/tmp/b"}, 2)));
    // The preset answers every dialog until cleared; empty paths are skipped.
    for (int i = 0; i < 2; ++i) {
        CefRefPtr<RecordingFileDialogCallback> answer = new RecordingFileDialogCallback();
        EXPECT_TRUE(dialogs->OnFileDialog(main_, FILE_DIALOG_OPEN_MULTIPLE, "t", "", filters, 0, answer));
        EXPECT_EQ(answer->answers, std::vector<std::string>{"2 /tmp/a /tmp/b"});
    }

    // Clearing only switches the preset off and is left to other delegates
    // too; a clear from a page of another origin changes nothing.
    auto clearMessage = [](const std::string& origin) {
        CefRefPtr<CefProcessMessage> message = CefProcessMessage::Create(process_messages::kClearFileDialogState);
        message->GetArgumentList()->SetString(0, origin);
        return message;
    };
    // A clear always returns false so other handlers see it too; from another origin it leaves the
    // preset in place.
    EXPECT_FALSE(handler_->OnProcessMessageReceived(main_, PID_RENDERER, clearMessage("http://other")));
    CefRefPtr<RecordingFileDialogCallback> kept = new RecordingFileDialogCallback();
    EXPECT_TRUE(dialogs->OnFileDialog(main_, FILE_DIALOG_OPEN_MULTIPLE, "t", "", filters, 0, kept));
    EXPECT_EQ(kept->answers, std::vector<std::string>{"2 /tmp/a /tmp/b"});
    // From the window's own origin the preset is switched off, and the next dialog falls back to
    // the engine.
    EXPECT_FALSE(handler_->OnProcessMessageReceived(main_, PID_RENDERER, clearMessage("http://page")));
    CefRefPtr<RecordingFileDialogCallback> after = new RecordingFileDialogCallback();
    EXPECT_FALSE(dialogs->OnFileDialog(main_, FILE_DIALOG_OPEN, "t", "", filters, 0, after));
    EXPECT_TRUE(after->answers.empty());
}

}  // namespace

#include "client_app_schemes.h"

namespace {

TEST(ErrorScheme, PageIsServedByteByByteThenEnds)
{
    // The handler accepts even an empty request and a null callback, returning true from
    // ProcessRequest.
    CefRefPtr<ErrorSchemeHandler> handler = new ErrorSchemeHandler(nullptr);
    EXPECT_TRUE(handler->ProcessRequest(CefRequest::Create(), nullptr));
    CefRefPtr<CefResponse> response = CefResponse::Create();
    int64 length = -1;
    CefString redirect;
    // Status 200, text/html and no redirect, with the length set to the exact size of the page.
    handler->GetResponseHeaders(response, length, redirect);
    EXPECT_EQ(response->GetStatus(), 200);
    EXPECT_EQ(response->GetMimeType().ToString(), "text/html");
    EXPECT_TRUE(redirect.empty());
    const std::string page = ErrorSchemeHandler::kErrorPage;
    EXPECT_EQ(length, static_cast<int64>(page.size()));

    std::string read;
    char byte = 0;
    int got = -1;
    // Reading one byte per call: each call returns true with got 1 until the page is used up, then
    // false with got 0. The bytes read must equal the page.
    while (handler->ReadResponse(&byte, 1, got, nullptr)) {
        ASSERT_EQ(got, 1);
        read.push_back(byte);
    }
    EXPECT_EQ(got, 0);
    EXPECT_EQ(read, page);
    // The page holds this message and the two element ids for the code and the text.
    EXPECT_NE(page.find("Unable to open the requested feature."), std::string::npos);
    EXPECT_NE(page.find("id=\"errorCode\""), std::string::npos);
    EXPECT_NE(page.find("id=\"errorMessage\""), std::string::npos);
}

// A request of |type|, as the engine hands it to a scheme.
class TypedRequest : public CefRequest {
public:
    // Wraps a real request and forwards every call to it, except GetResourceType, which returns
    // the type fixed here.
    TypedRequest(const std::string& url, ResourceType type) : inner_(CefRequest::Create()), type_(type)
    {
        inner_->SetURL(url);
    }
    bool IsReadOnly() override { return inner_->IsReadOnly(); }
    CefString GetURL() override { return inner_->GetURL(); }
    void SetURL(const CefString& url) override { inner_->SetURL(url); }
    CefString GetMethod() override { return inner_->GetMethod(); }
    void SetMethod(const CefString& method) override { inner_->SetMethod(method); }
    void SetReferrer(const CefString& url, ReferrerPolicy policy) override { inner_->SetReferrer(url, policy); }
    CefString GetReferrerURL() override { return inner_->GetReferrerURL(); }
    ReferrerPolicy GetReferrerPolicy() override { return inner_->GetReferrerPolicy(); }
    CefRefPtr<CefPostData> GetPostData() override { return inner_->GetPostData(); }
    void SetPostData(CefRefPtr<CefPostData> data) override { inner_->SetPostData(data); }
    void GetHeaderMap(HeaderMap& headers) override { inner_->GetHeaderMap(headers); }
    void SetHeaderMap(const HeaderMap& headers) override { inner_->SetHeaderMap(headers); }
    void Set(const CefString& url, const CefString& method, CefRefPtr<CefPostData> data,
             const HeaderMap& headers) override
    {
        inner_->Set(url, method, data, headers);
    }
    int GetFlags() override { return inner_->GetFlags(); }
    void SetFlags(int flags) override { inner_->SetFlags(flags); }
    CefString GetFirstPartyForCookies() override { return inner_->GetFirstPartyForCookies(); }
    void SetFirstPartyForCookies(const CefString& url) override { inner_->SetFirstPartyForCookies(url); }
    // Fixed at construction, regardless of URL or flags.
    ResourceType GetResourceType() override { return type_; }
    TransitionType GetTransitionType() override { return inner_->GetTransitionType(); }
    uint64 GetIdentifier() override { return inner_->GetIdentifier(); }

private:
    // The wrapped request is held by reference count for the wrapper's lifetime.
    CefRefPtr<CefRequest> inner_;
    const ResourceType type_;
    IMPLEMENT_REFCOUNTING(TypedRequest);
};

TEST(VeskarScheme, OnlyTheMainFramesNavigationsThatATrustedDocumentStartedGoToThePageAndNothingLoads)
{
    // Not a fixture test, so the same command line is set up here before the handler is built.
    const char* argv[] = {"browser", "--from-webwindow"};
    AppInitCommandLine(2, argv);
    CefRefPtr<RecordingNotifier> notifier = new RecordingNotifier();
    CefRefPtr<ClientHandler> client = new ClientHandler(notifier.get());
    // The trusted URL is set, but browser 3 never passes through OnAfterCreated.
    client->trustHostURL("http://page/");
    CefRefPtr<FakeFrame> frame = new FakeFrame(true, "http://page/");
    CefRefPtr<FakeBrowser> browser = new FakeBrowser(3, false, frame);

    // Whatever the request, the scheme loads nothing.
    CefRefPtr<VeskarSchemeHandlerFactory> factory = new VeskarSchemeHandlerFactory();
    for (cef_resource_type_t type : {RT_MAIN_FRAME, RT_SUB_FRAME, RT_SUB_RESOURCE}) {
        CefRefPtr<CefRequest> r = new TypedRequest("veskar:open?x=1", type);
        r->SetReferrer("http://page/", REFERRER_POLICY_DEFAULT);
        CefRefPtr<CefResourceHandler> handler = factory->Create(browser, frame, "veskar", r);
        ASSERT_TRUE(handler);
        EXPECT_FALSE(handler->ProcessRequest(r, nullptr));
    }
    EXPECT_TRUE(frame->loaded.empty());

    // The page hears of a navigation of its main frame that a document of the
    // trusted origin started; not of one started by a document of another
    // origin or by one the engine does not name, nor of a subresource or
    // another frame's navigation, nor in a window without a client handler.
    const struct {
        const ClientHandler* handler;
        const char* origin;
        bool mainFrame;
        bool delivered;
    } cases[] = {
        {client.get(), "http://page", true, true},
        {client.get(), "http://other", true, false},
        {client.get(), "", true, false},
        {client.get(), "null", true, false},
        {client.get(), "http://page", false, false},
        {nullptr, "http://page", true, false},
        {client.get(), "http://page:8080", true, false},
    };
    // sent counts delivered cases. After each case the browser's sent names must be exactly that
    // many "veskarHREFClicked" entries, so a refused case must send nothing. The origin must match
    // exactly: a different port, an empty origin or "null" are refused, as is a null handler.
    size_t sent = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.origin) + (c.mainFrame ? " main" : " sub"));
        EXPECT_EQ(VeskarSchemeHandler::Deliver(c.handler, browser, "veskar:open?x=1", c.origin, c.mainFrame),
                  c.delivered);
        sent += c.delivered ? 1 : 0;
        EXPECT_EQ(browser->sentNames, std::vector<std::string>(sent, "veskarHREFClicked"));
    }
    // Releases the references this handler took, as the fixture's TearDown does for its own.
    client->ReleaseWindowReferences();
}

}  // namespace
