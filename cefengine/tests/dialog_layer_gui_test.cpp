// Dialog plumbing of the engine layer against real pages (run under xvfb-run):
// the save dialog of a download is told apart from the page's own file
// dialogs, file dialogs released unanswered count as cancelled, and a
// navigation the application asks for ends the page's pending script dialog;
// a page kept at its before-unload question stays kept and runs the next
// script even when its web process is slow to report the answer.

#include <gtest/gtest.h>
#include <gtk/gtk.h>
#include <signal.h>
#include <unistd.h>

#include <chrono>
#include <string>
#include <vector>

#include "include/cef_app.h"
#include "include/cef_browser.h"
#include "include/cef_client.h"
#include "include/cef_engine_layer.h"
#include "qxtest/gtk_test_window.h"
#include "qxtest/process_tree.h"
#include "tests/test_support.h"

namespace {

using qxtest::Click;
using qxtest::DataUrl;
using cefengine_test::RunUntil;

const int kTimeout = 20000;

class Client : public CefClient,
               public CefLifeSpanHandler,
               public CefDisplayHandler,
               public CefLoadHandler,
               public CefJSDialogHandler,
               public CefDialogHandler,
               public CefDownloadHandler {
public:
    CefRefPtr<CefLifeSpanHandler> GetLifeSpanHandler() override { return this; }
    CefRefPtr<CefDisplayHandler> GetDisplayHandler() override { return this; }
    CefRefPtr<CefLoadHandler> GetLoadHandler() override { return this; }
    CefRefPtr<CefJSDialogHandler> GetJSDialogHandler() override { return this; }
    CefRefPtr<CefDialogHandler> GetDialogHandler() override { return this; }
    CefRefPtr<CefDownloadHandler> GetDownloadHandler() override { return this; }

    void OnAfterCreated(CefRefPtr<CefBrowser> b) override { browser = b; }
    void OnBeforeClose(CefRefPtr<CefBrowser>) override
    {
        ++closed;
        browser = nullptr;
    }
    void OnLoadEnd(CefRefPtr<CefBrowser>, CefRefPtr<CefFrame>, int) override { ++loads; }
    void OnTitleChange(CefRefPtr<CefBrowser>, const CefString& t) override { titles.push_back(t.ToString()); }
    bool hasTitle(const std::string& t) const
    {
        for (const auto& x : titles) {
            if (x == t)
                return true;
        }
        return false;
    }

    bool OnJSDialog(CefRefPtr<CefBrowser>, const CefString&, JSDialogType, const CefString&, const CefString&,
                    CefRefPtr<CefJSDialogCallback> callback, bool&) override
    {
        js_callback = callback;
        return true;
    }
    bool OnBeforeUnloadDialog(CefRefPtr<CefBrowser>, const CefString&, bool,
                              CefRefPtr<CefJSDialogCallback> callback) override
    {
        unload_callback = callback;
        return true;
    }
    void OnResetDialogState(CefRefPtr<CefBrowser>) override
    {
        ++resets;
        js_callback = nullptr;
    }

    bool OnFileDialog(CefRefPtr<CefBrowser>, FileDialogMode mode, const CefString&, const CefString&,
                      const std::vector<CefString>&, int, CefRefPtr<CefFileDialogCallback> callback) override
    {
        file_dialogs.push_back(std::to_string(mode & FILE_DIALOG_TYPE_MASK) +
                               (CefEngineIsDownloadDestinationDialog(callback) ? " download" : " page"));
        // Released unanswered.
        return true;
    }

    void OnBeforeDownload(CefRefPtr<CefBrowser>, CefRefPtr<CefDownloadItem>, const CefString&,
                          CefRefPtr<CefBeforeDownloadCallback> callback) override
    {
        callback->Continue("", true);
    }
    void OnDownloadUpdated(CefRefPtr<CefBrowser>, CefRefPtr<CefDownloadItem> item,
                           CefRefPtr<CefDownloadItemCallback>) override
    {
        if (item->IsCanceled())
            download_cancelled = true;
        if (item->IsComplete())
            download_complete = true;
    }

    CefRefPtr<CefBrowser> browser;
    int closed = 0, loads = 0, resets = 0;
    int engine_close_signals = 0;  // the view's own "close", whatever the layer makes of it
    std::vector<std::string> titles;
    CefRefPtr<CefJSDialogCallback> js_callback, unload_callback;
    std::vector<std::string> file_dialogs;
    bool download_cancelled = false, download_complete = false;

private:
    IMPLEMENT_REFCOUNTING(Client);
};

class Dismissed : public CefRunFileDialogCallback {
public:
    void OnFileDialogDismissed(int, const std::vector<CefString>& paths) override
    {
        ++calls;
        path_count = paths.size();
    }
    int calls = 0;
    size_t path_count = 99;

private:
    IMPLEMENT_REFCOUNTING(Dismissed);
};

CefRefPtr<Client> Open(const std::string& url, unsigned long parent = 0)
{
    CefRefPtr<Client> client = new Client();
    CefWindowInfo info;
    info.SetAsChild(parent, CefRect(0, 0, 320, 240));
    CefBrowserSettings settings;
    EXPECT_TRUE(CefBrowserHost::CreateBrowser(info, client.get(), url, settings, nullptr));
    EXPECT_TRUE(RunUntil([&] { return client->browser != nullptr && client->loads > 0; }, kTimeout));
    return client;
}

void Close(CefRefPtr<Client> client)
{
    if (!client->browser)
        return;
    client->browser->GetHost()->CloseBrowser(true);
    EXPECT_TRUE(RunUntil([&] { return client->closed > 0; }, kTimeout));
}

TEST(DialogLayer, DownloadSaveDialogIsToldApartAndCancelledWhenDropped)
{
    const std::string dir = qxtest::makeTempDir("cefengine-dlg-", g_get_tmp_dir());
    const std::string file = dir + "/data.bin";
    ASSERT_TRUE(g_file_set_contents(file.c_str(), "0123456789", -1, nullptr));
    gchar* uri = g_filename_to_uri(file.c_str(), nullptr, nullptr);
    const std::string file_url = uri;
    g_free(uri);

    CefRefPtr<Client> client = Open(DataUrl("<title>start</title>"));
    ASSERT_TRUE(client->browser);

    // A file dialog the application runs for the page.
    CefRefPtr<Dismissed> dismissed = new Dismissed();
    client->browser->GetHost()->RunFileDialog(FILE_DIALOG_OPEN, "", "", {}, 0, dismissed.get());
    // The handler let the callback go without an answer: a cancel.
    QX_WAIT_FOR(dismissed->calls == 1, kTimeout);
    EXPECT_EQ(dismissed->path_count, 0u);

    // The save dialog of a download.
    client->browser->GetHost()->StartDownload(file_url);
    QX_WAIT_FOR(client->file_dialogs.size() == 2u, kTimeout);
    EXPECT_EQ(client->file_dialogs[0], std::to_string(FILE_DIALOG_OPEN) + " page");
    EXPECT_EQ(client->file_dialogs[1], std::to_string(FILE_DIALOG_SAVE) + " download");
    // Dropped unanswered, the download does not wait forever.
    QX_WAIT_FOR(client->download_cancelled, kTimeout);
    EXPECT_FALSE(client->download_complete);

    // Other callbacks are not download dialogs.
    EXPECT_FALSE(CefEngineIsDownloadDestinationDialog(nullptr));
    Close(client);
    EXPECT_TRUE(qxtest::removeTree(dir));
}

TEST(DialogLayer, NavigationEndsThePendingScriptDialog)
{
    CefRefPtr<Client> client =
        Open(DataUrl("<title>asking</title><script>setTimeout(function() {"
                     " document.title = 'answered ' + confirm('stay?'); }, 0);</script>"));
    ASSERT_TRUE(client->browser);
    QX_WAIT_FOR(client->js_callback != nullptr, kTimeout);
    CefRefPtr<CefJSDialogCallback> late = client->js_callback;

    // The page is blocked in the dialog; the application's navigation ends it.
    const int resets = client->resets;
    client->browser->GetMainFrame()->LoadURL(DataUrl("<title>next page</title>"));
    QX_WAIT_FOR(client->hasTitle("next page"), kTimeout);
    EXPECT_GT(client->resets, resets);
    EXPECT_EQ(client->js_callback, nullptr);
    // An answer that comes too late changes nothing.
    late->Continue(true, "");
    late = nullptr;
    EXPECT_FALSE(client->hasTitle("answered true"));
    Close(client);
}

TEST(DialogLayer, ClosingEndsThePendingScriptDialog)
{
    CefRefPtr<Client> client =
        Open(DataUrl("<title>asking</title><script>setTimeout(function() { alert('wait'); }, 0);</script>"));
    ASSERT_TRUE(client->browser);
    QX_WAIT_FOR(client->js_callback != nullptr, kTimeout);
    // The client keeps the callback; the browser still closes.
    CefRefPtr<CefJSDialogCallback> kept = client->js_callback;
    Close(client);
    EXPECT_EQ(client->closed, 1);
    kept->Continue(true, "");
}

// Counts the view's own "close" signals in |client|.
void CountEngineCloses(CefRefPtr<Client> client)
{
    GtkWidget* view = gtk_bin_get_child(GTK_BIN(CefEngineGetBrowserWidget(client->browser)));
    g_signal_connect(view, "close",
                     G_CALLBACK(+[](GtkWidget*, gpointer c) { ++static_cast<Client*>(c)->engine_close_signals; }),
                     client.get());
}

// A page that asks before it is left, touched by the user (the engine asks
// only such pages).
CefRefPtr<Client> OpenTouchedAskingPage(const qxtest::TestWindow& w)
{
    CefRefPtr<Client> client = Open(DataUrl("<title>leave</title><body style='margin:0'><div style='height:200px'"
                                            " onclick=\"document.title = 'touched'\"></div><script>"
                                            "window.addEventListener('beforeunload', function(e) {"
                                            " e.preventDefault(); e.returnValue = 'x'; });</script></body>"),
                                    w.xid());
    if (!client->browser)
        return client;
    CountEngineCloses(client);
    GtkWidget* view = gtk_bin_get_child(GTK_BIN(CefEngineGetBrowserWidget(client->browser)));
    Click(view, 20, 20);
    EXPECT_TRUE(RunUntil([&] { return client->hasTitle("touched"); }, kTimeout));
    return client;
}

// A normal close of the touched page, up to its question.
void AskToLeave(CefRefPtr<Client> client)
{
    ASSERT_TRUE(client->browser);
    ASSERT_TRUE(client->hasTitle("touched"));
    client->browser->GetHost()->CloseBrowser(false);
    QX_WAIT_FOR(client->unload_callback != nullptr, kTimeout);
}

// After "stay": still open, the page runs a script; a later "leave" closes.
void ExpectKeptThenLeft(CefRefPtr<Client> client)
{
    EXPECT_EQ(client->closed, 0);
    ASSERT_TRUE(client->browser);
    client->browser->GetMainFrame()->ExecuteJavaScript("document.title = 'stayed'", "", 0);
    QX_WAIT_FOR(client->hasTitle("stayed"), kTimeout);
    EXPECT_EQ(client->closed, 0);

    client->browser->GetHost()->CloseBrowser(false);
    QX_WAIT_FOR(client->unload_callback != nullptr, kTimeout);
    client->unload_callback->Continue(true, "");
    client->unload_callback = nullptr;
    QX_WAIT_FOR(client->closed == 1, kTimeout);
}

TEST(DialogLayer, LeavingAfterStayingOnceCloses)
{
    qxtest::TestWindow w;
    CefRefPtr<Client> client = OpenTouchedAskingPage(w);
    ASSERT_NO_FATAL_FAILURE(AskToLeave(client));
    client->unload_callback->Continue(false, "");
    client->unload_callback = nullptr;
    ASSERT_NO_FATAL_FAILURE(ExpectKeptThenLeft(client));
}

// The web processes of this program held still (as on a busy machine), and
// let go again at the latest when this ends. Held only once every thread of
// them has stopped: until then a process can still answer what the test
// sends it next.
class HeldWebProcesses {
public:
    HeldWebProcesses()
    {
        for (int pid : qxtest::descendantsOf(getpid())) {
            // The name as /proc shortens it.
            if (qxtest::processName(pid).rfind("WebKitWebProc", 0) != 0)
                continue;
            const bool stopped = qxtest::stopProcess(pid, std::chrono::milliseconds(kTimeout));
            if (stopped || qxtest::processAlive(pid))
                held_.push_back(pid);  // let go in any case
            if (!stopped && qxtest::processAlive(pid))
                all_stopped_ = false;
        }
    }
    ~HeldWebProcesses() { Release(); }
    HeldWebProcesses(const HeldWebProcesses&) = delete;
    HeldWebProcesses& operator=(const HeldWebProcesses&) = delete;
    void Release()
    {
        for (int pid : held_)
            kill(pid, SIGCONT);
        held_.clear();
    }
    // Held, and every one of them stopped.
    bool held() const { return !held_.empty() && all_stopped_; }
    const std::vector<int>& pids() const { return held_; }

private:
    std::vector<int> held_;
    bool all_stopped_ = true;
};

// No thread of a held web process runs, from the moment the hold returns.
TEST(DialogLayer, HeldWebProcessesRunNothing)
{
    CefRefPtr<Client> client = Open(DataUrl("<title>start</title>"));
    ASSERT_TRUE(client->browser);
    for (int round = 0; round < 20; ++round) {
        HeldWebProcesses held;
        ASSERT_TRUE(held.held());
        for (int pid : held.pids())
            EXPECT_TRUE(qxtest::processStopped(pid)) << "round " << round << ", process " << pid;
    }
    // Let go, the page runs scripts again.
    client->browser->GetMainFrame()->ExecuteJavaScript("document.title = 'again'", "", 0);
    QX_WAIT_FOR(client->hasTitle("again"), kTimeout);
    Close(client);
}

// How the user keeps the page: "stay", or the question let go unanswered.
enum class Stay { Answered, Unanswered };

class StayWhileTheWebProcessLags : public ::testing::TestWithParam<Stay> {};

// The engine waits only briefly for the web process to report "stay" to its
// close request and then emits "close" anyway; a web process held still right
// after the answer makes that certain. The page stays, runs the next script,
// and a later "leave" still closes it.
TEST_P(StayWhileTheWebProcessLags, KeepsThePageAndRunsTheNextScript)
{
    qxtest::TestWindow w;
    CefRefPtr<Client> client = OpenTouchedAskingPage(w);
    ASSERT_NO_FATAL_FAILURE(AskToLeave(client));
    {
        HeldWebProcesses held;
        ASSERT_TRUE(held.held());
        if (GetParam() == Stay::Answered)
            client->unload_callback->Continue(false, "");
        client->unload_callback = nullptr;
        // The engine gave up waiting for the report.
        QX_WAIT_FOR(client->engine_close_signals > 0, kTimeout);
    }
    ASSERT_NO_FATAL_FAILURE(ExpectKeptThenLeft(client));
}

// The engine gives up as quickly when the page has not even started on its
// close request: the page is asked all the same, and one that has nothing to
// ask closes.
// CloseBrowser(false) while the web processes are held still, until the
// engine gave up waiting for the page.
void RequestCloseWhileTheWebProcessLags(CefRefPtr<Client> client)
{
    HeldWebProcesses held;
    ASSERT_TRUE(held.held());
    client->browser->GetHost()->CloseBrowser(false);
    QX_WAIT_FOR(client->engine_close_signals > 0, kTimeout);
}

TEST(DialogLayer, CloseRequestWhileTheWebProcessLagsStillAsksThePage)
{
    qxtest::TestWindow w;
    CefRefPtr<Client> client = OpenTouchedAskingPage(w);
    ASSERT_TRUE(client->browser);
    ASSERT_TRUE(client->hasTitle("touched"));
    ASSERT_NO_FATAL_FAILURE(RequestCloseWhileTheWebProcessLags(client));
    QX_WAIT_FOR(client->unload_callback != nullptr, kTimeout);
    EXPECT_EQ(client->closed, 0);
    client->unload_callback->Continue(false, "");
    client->unload_callback = nullptr;
    ASSERT_NO_FATAL_FAILURE(ExpectKeptThenLeft(client));
}

TEST(DialogLayer, CloseRequestWhileTheWebProcessLagsClosesAPageThatDoesNotAsk)
{
    qxtest::TestWindow w;
    CefRefPtr<Client> client = Open(DataUrl("<title>plain</title>"), w.xid());
    ASSERT_TRUE(client->browser);
    CountEngineCloses(client);
    ASSERT_NO_FATAL_FAILURE(RequestCloseWhileTheWebProcessLags(client));
    QX_WAIT_FOR(client->closed == 1, kTimeout);
    EXPECT_EQ(client->unload_callback, nullptr);
}

INSTANTIATE_TEST_SUITE_P(DialogLayer, StayWhileTheWebProcessLags, ::testing::Values(Stay::Answered, Stay::Unanswered),
                         [](const ::testing::TestParamInfo<Stay>& param) {
                             return std::string(param.param == Stay::Answered ? "Answered" : "Unanswered");
                         });

}  // namespace

int main(int argc, char** argv)
{
    ::testing::InitGoogleTest(&argc, argv);
    ::testing::AddGlobalTestEnvironment(new cefengine_test::EngineEnvironment());
    return RUN_ALL_TESTS();
}
