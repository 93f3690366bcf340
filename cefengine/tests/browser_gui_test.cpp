/*
 * End-to-end tests that drive the engine through its CEF-style interfaces. Browsers are opened
 * with a RecordingClient, which fills counters and event lists; tests wait on those with
 * QX_WAIT_FOR while the loop runs, then check order, values and cleanup. Pages come from data
 * URLs, a local PageServer or a registered custom scheme. Some tests host the browser in a
 * TestWindow and act on its GTK widgets. main points the engine at the renderer module beside the
 * executable and installs the engine environment before any test runs.
 */
#include <gtest/gtest.h>
// After gtest: X11's macros (None) clash with its names.
#include <gdk/gdkx.h>
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <signal.h>
#include <sys/stat.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstring>
#include <fstream>
#include <memory>
#include <regex>
#include <sstream>
#include <thread>

#include "include/cef_app.h"
#include "include/cef_download_handler.h"
#include "include/cef_browser.h"
#include "include/cef_engine_layer.h"
#include "include/cef_request_context.h"
#include "include/cef_scheme.h"
#include "include/wrapper/cef_closure_task.h"
#include "tests/recording_client.h"
#include "qxtest/gtk_test_window.h"
#include "tests/test_support.h"

namespace {

using qxtest::DataUrl;
using qxtest::TestWindow;

using qxtest::PageServer;
using cefengine_test::CloseAndWait;
using cefengine_test::Open;
using cefengine_test::RecordingClient;
using cefengine_test::RunUntil;

// In milliseconds. It serves both as the QX_WAIT_FOR limit and as the g_timeout_add interval of
// the loop guard.
const int kTimeout = 20000;

TEST(BrowserLoad, CallbacksComeInCefOrder)
{
    TestWindow w;
    CefRefPtr<RecordingClient> client = new RecordingClient();
    Open(client, DataUrl("<title>Hello</title><p>x</p>"), w.xid());
    QX_WAIT_FOR(client->loads_done >= 1, kTimeout);
    // IndexOf gives the position of the first matching event, or -1 when the event is absent (the
    // failed-load test relies on this), so the comparisons below check order.
    int created = client->IndexOf("created");
    int loading = client->IndexOf("loading");
    int start = client->IndexOf("start");
    int end = client->IndexOf("end:200");
    int idle = client->IndexOf("idle");
    // created must be the very first event, ahead of every load callback.
    ASSERT_EQ(0, created);
    EXPECT_LT(created, loading);
    EXPECT_LT(loading, start);
    EXPECT_LT(start, end);
    EXPECT_LT(end, idle);
    QX_WAIT_FOR(client->last_title == "Hello", kTimeout);
    EXPECT_EQ(0, client->errors);
    // The browser lives in the window's box and has a window of its own.
    GtkWidget* widget = CefEngineGetBrowserWidget(client->browser);
    ASSERT_NE(nullptr, widget);
    EXPECT_EQ(w.box, gtk_widget_get_parent(widget));
    // The handle is nonzero and differs from the parent window's xid.
    unsigned long handle = client->browser->GetHost()->GetWindowHandle();
    EXPECT_NE(0u, handle);
    EXPECT_NE(w.xid(), handle);
    // The engine's lookup from that handle leads back to the same browser.
    EXPECT_TRUE(CefEngineGetBrowserForWindow(handle)->IsSame(client->browser));
    CloseAndWait(client);
}

TEST(BrowserLoad, HttpPageReportsStatusAndAddress)
{
    PageServer server;
    server.AddPage("/page", "text/html", "<title>Served</title>ok");
    CefRefPtr<RecordingClient> client = new RecordingClient();
    Open(client, server.Url("/page"));
    QX_WAIT_FOR(client->load_ends >= 1, kTimeout);
    EXPECT_EQ("end:200", client->events[client->IndexOf("end:200")]);
    // The address callback, the URL seen at load end, and the first URL passed to the browse
    // callback all match the served URL.
    EXPECT_EQ(server.Url("/page"), client->last_address);
    EXPECT_EQ(server.Url("/page"), client->last_url);
    ASSERT_FALSE(client->browsed.empty());
    EXPECT_EQ(server.Url("/page"), client->browsed.front());
    CloseAndWait(client);
}

struct ErrorCase {
    std::string url;
    int code;
};

TEST(BrowserLoad, FailedLoadsGiveCefErrorCodes)
{
    // Each URL is paired with the code the engine must report. The first URL uses a port that
    // PageServer reports as unused; the second uses a host under the reserved .invalid domain.
    const ErrorCase cases[] = {
        {"http://127.0.0.1:" + std::to_string(PageServer::UnusedPort()) + "/", -102},
        {"http://no-such-host.invalid/", -105},
    };
    for (const auto& c : cases) {
        CefRefPtr<RecordingClient> client = new RecordingClient();
        Open(client, c.url);
        // The test waits for both the error and the end of loading, so last_error is final before
        // the check.
        QX_WAIT_FOR(client->errors >= 1 && client->loads_done >= 1, kTimeout);
        EXPECT_EQ(c.code, client->last_error) << c.url;
        // A load that never committed has no start and no end.
        EXPECT_EQ(-1, client->IndexOf("start")) << c.url;
        CloseAndWait(client);
    }
}

TEST(BrowserLoad, ResourceResponsesReachTheRequestHandlerOnIo)
{
    PageServer server;
    server.AddPage("/page", "text/html", "<img src='/missing.png'>page");
    CefRefPtr<RecordingClient> client = new RecordingClient();
    Open(client, server.Url("/page"));
    // responses is read under the client's mutex, because the entries are added from the IO
    // thread.
    auto has = [&](const std::string& s) {
        std::lock_guard<std::mutex> lock(client->mutex);
        for (auto& r : client->responses)
            if (r == s)
                return true;
        return false;
    };
    // Each entry holds the URL, the status, a number and the thread name. The missing image must
    // reach the handler with its 404, just as the page does with 200.
    QX_WAIT_FOR(has(server.Url("/page") + " 200 0 io"), kTimeout);
    QX_WAIT_FOR(has(server.Url("/missing.png") + " 404 0 io"), kTimeout);
    CloseAndWait(client);
}

TEST(BrowserLoad, OnBeforeBrowseCanCancelNavigation)
{
    CefRefPtr<RecordingClient> client = new RecordingClient();
    Open(client, DataUrl("<p>first</p>"));
    QX_WAIT_FOR(client->load_ends >= 1, kTimeout);
    // From this point the client's browse callback refuses navigations.
    client->block_navigation = true;
    size_t browsed = client->browsed.size();
    client->browser->GetMainFrame()->LoadURL(DataUrl("<p>second</p>"));
    // Waiting until the browse callback has seen the second URL shows that the refusal came from
    // that callback.
    QX_WAIT_FOR(client->browsed.size() > browsed, kTimeout);
    QX_WAIT_FOR(client->errors >= 1 || client->load_ends >= 2, kTimeout);
    // Only the first load ended; the refused load reports its error code instead of an end.
    EXPECT_EQ(1, client->load_ends);
    EXPECT_EQ(-3, client->last_error);
    CloseAndWait(client);
}

TEST(BrowserZoom, LevelMapsToFactorPowersOfOnePointTwo)
{
    CefRefPtr<RecordingClient> client = new RecordingClient();
    Open(client, DataUrl("<p>zoom</p>"));
    QX_WAIT_FOR(client->load_ends >= 1, kTimeout);
    CefRefPtr<CefBrowserHost> host = client->browser->GetHost();
    const double levels[] = {0.0, 1.0, -2.0, 2.5};
    for (double level : levels) {
        host->SetZoomLevel(level);
        // Each level reads back unchanged after being set.
        EXPECT_NEAR(level, host->GetZoomLevel(), 1e-9);
    }
    // Out-of-range levels are kept to 25 %..500 %; non-numbers change nothing.
    host->SetZoomLevel(100);
    // 500 % is the ceiling, so the level becomes log(5)/log(1.2), about 8.83.
    EXPECT_NEAR(std::log(5.0) / std::log(1.2), host->GetZoomLevel(), 1e-9);
    host->SetZoomLevel(-100);
    // -100 is raised to the 25 % floor, giving log(0.25)/log(1.2), about -7.60.
    EXPECT_NEAR(std::log(0.25) / std::log(1.2), host->GetZoomLevel(), 1e-9);
    host->SetZoomLevel(std::nan(""));
    // After NaN the level stays at the previous -7.60.
    EXPECT_NEAR(std::log(0.25) / std::log(1.2), host->GetZoomLevel(), 1e-9);
    CloseAndWait(client);
}

// Records the single completion call. The test polls done from the UI loop, and the path argument
// is not used.
class PdfCallback : public CefPdfPrintCallback {
public:
    void OnPdfPrintFinished(const CefString& path, bool ok) override
    {
        done = true;
        this->ok = ok;
    }
    bool done = false;
    bool ok = false;
    IMPLEMENT_REFCOUNTING(PdfCallback);
};

TEST(BrowserPrint, PrintToPdfWritesTheAskedPageSize)
{
    CefRefPtr<RecordingClient> client = new RecordingClient();
    Open(client, DataUrl("<h1>Printed</h1>"));
    QX_WAIT_FOR(client->load_ends >= 1, kTimeout);
    std::string dir = qxtest::makeTempDir("cefengine-pdf-", g_get_tmp_dir());
    std::string path = dir + "/out.pdf";
    CefPdfPrintSettings settings;
    settings.page_width = 100000;   // 100 mm
    settings.page_height = 150000;  // 150 mm
    settings.margin_type = PDF_PRINT_MARGIN_NONE;
    CefRefPtr<PdfCallback> cb = new PdfCallback();
    client->browser->GetHost()->PrintToPDF(path, settings, cb.get());
    QX_WAIT_FOR(cb->done, kTimeout);
    ASSERT_TRUE(cb->ok);
    std::ifstream in(path, std::ios::binary);
    std::stringstream ss;
    ss << in.rdbuf();
    std::string pdf = ss.str();
    // The file must begin with the PDF header, so the search must find it at position 0.
    ASSERT_EQ(0u, pdf.find("%PDF"));
    std::smatch m;
    std::regex box("/MediaBox\\s*\\[\\s*([-0-9.]+)\\s+([-0-9.]+)\\s+([-0-9.]+)\\s+([-0-9.]+)\\s*\\]");
    ASSERT_TRUE(std::regex_search(pdf, m, box));
    // MediaBox is [x0 y0 x1 y1] in points, so the width is x1 - x0 and the height is y1 - y0.
    double w = std::stod(m[3]) - std::stod(m[1]);
    double h = std::stod(m[4]) - std::stod(m[2]);
    // 100 mm / 25.4 * 72 gives about 283.5 points, and 150 mm about 425.2; each must be within one
    // point.
    EXPECT_NEAR(100.0 / 25.4 * 72.0, w, 1.0);
    EXPECT_NEAR(150.0 / 25.4 * 72.0, h, 1.0);
    CloseAndWait(client);
    remove(path.c_str());
    rmdir(dir.c_str());
}

TEST(BrowserPrint, EmptyPathFailsThroughTheCallback)
{
    CefRefPtr<RecordingClient> client = new RecordingClient();
    Open(client, DataUrl("<p>x</p>"));
    CefRefPtr<PdfCallback> cb = new PdfCallback();
    CefPdfPrintSettings settings;
    // PrintToPDF has no return value, so the empty path can only be reported as ok = false through
    // the callback.
    client->browser->GetHost()->PrintToPDF("", settings, cb.get());
    QX_WAIT_FOR(cb->done, kTimeout);
    EXPECT_FALSE(cb->ok);
    CloseAndWait(client);
}

TEST(BrowserPopup, AllowedPopupBecomesABrowser)
{
    CefRefPtr<RecordingClient> client = new RecordingClient();
    CefRefPtr<RecordingClient> popup = new RecordingClient();
    // Names the client that the popup's browser should use, so the popup's own events are recorded
    // in popup rather than in client.
    client->popup_client = popup.get();
    PageServer server;
    server.AddPage("/child", "text/html", "<title>Child</title>child");
    std::string html = "<script>window.open('" + server.Url("/child") + "', 'c', 'width=320,height=240');</script>";
    server.AddPage("/opener", "text/html", html);
    Open(client, server.Url("/opener"));
    QX_WAIT_FOR(client->IndexOf("popup:" + server.Url("/child")) >= 0, kTimeout);
    // The width and height from the window.open features string reach the opener's popup callback.
    EXPECT_TRUE(client->popup_features.widthSet);
    EXPECT_EQ(320, client->popup_features.width);
    EXPECT_EQ(240, client->popup_features.height);
    QX_WAIT_FOR(popup->browser != nullptr, kTimeout);
    EXPECT_TRUE(popup->browser->IsPopup());
    EXPECT_FALSE(client->browser->IsPopup());
    QX_WAIT_FOR(popup->load_ends >= 1, kTimeout);
    // The popup browser's record also starts with created, and it loads the child URL.
    EXPECT_EQ(0, popup->IndexOf("created"));
    EXPECT_EQ(server.Url("/child"), popup->last_url);
    CloseAndWait(popup);
    CloseAndWait(client);
}

TEST(BrowserPopup, OnlyTheSizeThePageAskedForIsReported)
{
    // Without a size in the features the engine still gives the new window a
    // frame (the opener's, or a toolkit default): that is not the page's.
    struct Case {
        const char* features;
        bool sizeSet;
        int width;
        int height;
    };
    // With no features, both size flags stay false and width and height stay 0. With features, the
    // flags are set and the page's numbers are reported.
    for (const Case& c : {Case{"", false, 0, 0}, Case{"width=300,height=200", true, 300, 200}}) {
        SCOPED_TRACE(c.features);
        CefRefPtr<RecordingClient> client = new RecordingClient();
        // Cancelling means no popup browser has to be closed; the features are recorded either
        // way.
        client->cancel_popups = true;
        PageServer server;
        server.AddPage("/child", "text/html", "child");
        server.AddPage("/opener", "text/html",
                       std::string("<script>window.open('/child', 'c', '") + c.features + "');</script>");
        Open(client, server.Url("/opener"));
        QX_WAIT_FOR(client->IndexOf("popup:" + server.Url("/child")) >= 0, kTimeout);
        EXPECT_EQ(c.sizeSet, client->popup_features.widthSet);
        EXPECT_EQ(c.sizeSet, client->popup_features.heightSet);
        EXPECT_EQ(c.width, client->popup_features.width);
        EXPECT_EQ(c.height, client->popup_features.height);
        CloseAndWait(client);
    }
}

TEST(BrowserPopup, CancelledPopupMakesNoBrowser)
{
    CefRefPtr<RecordingClient> client = new RecordingClient();
    client->cancel_popups = true;
    PageServer server;
    server.AddPage("/child", "text/html", "child");
    // The page sees its pop-up go once the engine has dropped it.
    server.AddPage("/opener", "text/html",
                   "<script>var w = window.open('/child');"
                   "var t = setInterval(function() { if (w.closed) {"
                   " clearInterval(t); document.title = 'pop-up gone'; } }, 10);</script>");
    Open(client, server.Url("/opener"));
    QX_WAIT_FOR(client->IndexOf("popup:" + server.Url("/child")) >= 0, kTimeout);
    QX_WAIT_FOR(client->load_ends >= 1, kTimeout);
    QX_WAIT_FOR(client->last_title == "pop-up gone", kTimeout);
    // Only the opener's browser exists, and it was created once, so the cancelled popup never
    // became a browser.
    EXPECT_EQ(1u, client->browsers.size());
    EXPECT_EQ(1, std::count(client->events.begin(), client->events.end(), "created"));
    CloseAndWait(client);
}

// What the page says after asking for a pop-up reaches the client after the
// client's decision about it, as the page said it.
TEST(BrowserPopup, ThePageSaysNothingAheadOfItsPopUp)
{
    // Adds console messages to the same event list as the popup events, so they keep their order
    // of arrival.
    class Client : public RecordingClient {
    public:
        bool OnConsoleMessage(CefRefPtr<CefBrowser> browser, const CefString& message, const CefString& source,
                              int line) override
        {
            events.push_back("console:" + message.ToString());
            return RecordingClient::OnConsoleMessage(browser, message, source, line);
        }
    };
    CefRefPtr<Client> client = new Client();
    client->cancel_popups = true;
    PageServer server;
    server.AddPage("/child", "text/html", "child");
    server.AddPage("/opener", "text/html",
                   "<script>console.log('before'); window.open('/child?1'); console.log('between');"
                   "window.open('/child?2'); console.log('after');</script>");
    Open(client, server.Url("/opener"));
    QX_WAIT_FOR(client->IndexOf("console:after") >= 0, kTimeout);
    const std::vector<std::string> expected = {"console:before", "popup:" + server.Url("/child?1"), "console:between",
                                               "popup:" + server.Url("/child?2"), "console:after"};
    std::vector<std::string> seen;
    // Keeps only console and popup events; rfind from position 0 tests for a prefix.
    for (const std::string& e : client->events) {
        if (e.rfind("console:", 0) == 0 || e.rfind("popup:", 0) == 0)
            seen.push_back(e);
    }
    EXPECT_EQ(seen, expected);
    CloseAndWait(client);
}

TEST(BrowserClose, UnloadHandlerRunsUnlessForced)
{
    const struct {
        const char* name;
        bool force;
        bool handled;  // the client answers the page's question at once, or leaves it to the layer
    } cases[] = {
        {"answered at once", false, true},
        {"not handled", false, false},
        {"forced", true, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        PageServer server;
        server.AddPage("/unloaded", "text/plain", "seen");
        // The page asks before it is left, and the user has touched it: the
        // engine asks the client whenever the handler runs.
        server.AddPage("/page", "text/html",
                       "<body style='margin:0'><div style='height:200px' onclick=\"document.title = 'touched'\">"
                       "</div><script>window.addEventListener('beforeunload', function(e) {"
                       " navigator.sendBeacon('/unloaded', 'x'); e.preventDefault(); e.returnValue = 'x'; });"
                       "</script></body>");
        TestWindow w;
        CefRefPtr<RecordingClient> client = new RecordingClient();
        // When true, the client answers the beforeunload question itself; when false, the question
        // is left to the layer.
        client->handle_unload_dialogs = c.handled;
        Open(client, server.Url("/page"), w.xid());
        QX_WAIT_FOR(client->load_ends >= 1, kTimeout);
        // The click goes to the child of the browser widget at (20, 20), which is inside the 200
        // px div whose handler sets the title.
        GtkWidget* view = gtk_bin_get_child(GTK_BIN(CefEngineGetBrowserWidget(client->browser)));
        qxtest::Click(view, 20, 20);
        QX_WAIT_FOR(client->last_title == "touched", kTimeout);
        client->browser->GetHost()->CloseBrowser(c.force);
        QX_WAIT_FOR(client->closed == 1, kTimeout);
        // DoClose, then the top-level window closes, then OnBeforeClose.
        EXPECT_LT(client->IndexOf("doclose"), client->IndexOf("beforeclose"));
        // The top-level TestWindow was closed as part of closing the browser, so its window
        // pointer is now null.
        EXPECT_EQ(nullptr, w.window);
        // The question comes before the close it may hold back; unanswered,
        // leaving is allowed.
        if (!c.force) {
            EXPECT_EQ(1, client->unload_dialogs);
            // The beacon sent from the handler shows that the handler ran, and that it ran once.
            QX_WAIT_FOR(server.requests_for("/unloaded") == 1, kTimeout);
        } else {
            EXPECT_EQ(0, client->unload_dialogs);
            // A forced close skips the handler, so no question is asked and no beacon is sent.
            EXPECT_EQ(0, server.requests_for("/unloaded"));
        }
    }
}

// Dialogs that showed up while the page ran; each is cancelled, so that a
// page that got one goes on.
struct DialogWatch {
    // Polls every 50 ms on the default main context for as long as the object lives. The
    // destructor removes the source, so Poll never runs with a dead this.
    DialogWatch() { source = g_timeout_add(50, Poll, this); }
    ~DialogWatch() { g_source_remove(source); }
    static gboolean Poll(gpointer data)
    {
        auto* self = static_cast<DialogWatch*>(data);
        GList* tops = gtk_window_list_toplevels();
        for (GList* t = tops; t; t = t->next) {
            if (GTK_IS_DIALOG(t->data) && gtk_widget_get_visible(GTK_WIDGET(t->data))) {
                ++self->seen;
                // Each visible dialog is counted and cancelled, so a modal dialog cannot keep the
                // page waiting.
                gtk_dialog_response(GTK_DIALOG(t->data), GTK_RESPONSE_CANCEL);
            }
        }
        g_list_free(tops);
        // Keeps the source running; only the destructor stops it.
        return G_SOURCE_CONTINUE;
    }
    guint source = 0;
    int seen = 0;
};

TEST(BrowserClose, APagesPrintRequestShowsNoDialogAndDoesNotHoldTheClose)
{
    DialogWatch dialogs;
    TestWindow w;
    CefRefPtr<RecordingClient> client = new RecordingClient();
    Open(client, DataUrl("<script>window.print(); document.title = 'printed';</script>"), w.xid());
    QX_WAIT_FOR(client->last_title == "printed", kTimeout);
    // The page went on past print() without any dialog appearing.
    EXPECT_EQ(0, dialogs.seen);
    client->browser->GetHost()->CloseBrowser(true);
    // The forced close must finish within 5 seconds, still with no dialog.
    QX_WAIT_FOR(client->closed == 1, 5000);
    EXPECT_EQ(0, dialogs.seen);
}

TEST(BrowserClose, DestroyingTheParentClosesTheBrowser)
{
    auto* w = new TestWindow();
    CefRefPtr<RecordingClient> client = new RecordingClient();
    Open(client, DataUrl("<p>x</p>"), w->xid());
    // Destroying the parent window is the only action taken; no CloseBrowser call is made.
    delete w;
    QX_WAIT_FOR(client->closed == 1, kTimeout);
    EXPECT_LT(client->IndexOf("doclose"), client->IndexOf("beforeclose"));
}

TEST(BrowserReparent, MovesIntoAnotherContainer)
{
    CefRefPtr<RecordingClient> client = new RecordingClient();
    Open(client, DataUrl("<p>x</p>"));  // no parent: a hidden holder
    QX_WAIT_FOR(client->load_ends >= 1, kTimeout);
    TestWindow w;
    // Reparenting moves the browser widget into the window's box, and the browser can then be
    // resized and has a window handle.
    EXPECT_TRUE(CefEngineReparentBrowser(client->browser, w.box));
    EXPECT_EQ(w.box, gtk_widget_get_parent(CefEngineGetBrowserWidget(client->browser)));
    EXPECT_TRUE(CefEngineSetBrowserSize(client->browser, 300, 200));
    EXPECT_NE(0u, client->browser->GetHost()->GetWindowHandle());
    CloseAndWait(client);
}

TEST(RequestContext, OwnCacheFolderAndPreferences)
{
    std::string dir = qxtest::makeTempDir("cefengine-ctx-", g_get_tmp_dir());
    CefRequestContextSettings s;
    // Gives the context a folder of its own, apart from the global context's.
    CefString(&s.cache_path) = dir + "/cache";
    CefRefPtr<CefRequestContext> ctx = CefRequestContext::CreateContext(s, nullptr);
    ASSERT_TRUE(ctx);
    EXPECT_FALSE(ctx->IsGlobal());
    EXPECT_FALSE(ctx->IsSharingWith(CefRequestContext::GetGlobalContext()));
    EXPECT_EQ(dir + "/cache", ctx->GetCachePath().ToString());
    CefRefPtr<CefValue> off = CefValue::Create();
    off->SetBool(false);
    CefString error;
    EXPECT_TRUE(ctx->SetPreference("browser.enable_spellchecking", off, error));
    EXPECT_FALSE(ctx->GetPreference("browser.enable_spellchecking")->GetBool());
    CefRefPtr<CefValue> wrong = CefValue::Create();
    wrong->SetInt(3);
    // An integer for a boolean preference is refused, and an error text is filled in.
    EXPECT_FALSE(ctx->SetPreference("browser.enable_spellchecking", wrong, error));
    EXPECT_FALSE(error.empty());
    // An unknown preference name is refused as well.
    EXPECT_FALSE(ctx->SetPreference("no.such.preference", off, error));

    PageServer server;
    server.AddPage("/store", "text/html", "<script>localStorage.setItem('k', 'v');</script>stored");
    CefRefPtr<RecordingClient> client = new RecordingClient();
    // The third argument 0 means no parent window; ctx makes the browser use this context.
    Open(client, server.Url("/store"), 0, ctx);
    QX_WAIT_FOR(client->load_ends >= 1, kTimeout);
    EXPECT_TRUE(client->browser->GetHost()->GetRequestContext()->IsSame(ctx));
    CloseAndWait(client);
    // The context keeps its storage under its own folder.
    QX_WAIT_FOR(g_file_test((dir + "/cache").c_str(), G_FILE_TEST_IS_DIR), kTimeout);
    // A second context on the same folder shares the storage.
    CefRefPtr<CefRequestContext> same = CefRequestContext::CreateContext(s, nullptr);
    EXPECT_TRUE(same->IsSharingWith(ctx));
    EXPECT_FALSE(same->IsSame(ctx));
    // Both contexts are released before the folder's removal is scheduled for shutdown.
    same = nullptr;
    ctx = nullptr;
    cefengine_test::RemoveAtShutdown(dir);
}

// Where and whether an object ended.
struct EndWitness {
    bool ended = false;
    std::thread::id thread;
    void End()
    {
        thread = std::this_thread::get_id();
        ended = true;
    }
};

class WitnessClient : public RecordingClient {
public:
    explicit WitnessClient(EndWitness* witness) : witness_(witness) {}
    // Records the thread the client ended on, which shows whether the engine released it on the UI
    // thread.
    ~WitnessClient() override { witness_->End(); }

private:
    EndWitness* witness_;
};

class WitnessContextHandler : public CefRequestContextHandler {
public:
    explicit WitnessContextHandler(EndWitness* witness) : witness_(witness) {}
    ~WitnessContextHandler() override { witness_->End(); }
    void OnRequestContextInitialized(CefRefPtr<CefRequestContext>) override { initialized = true; }
    bool initialized = false;

private:
    EndWitness* witness_;
    IMPLEMENT_REFCOUNTING(WitnessContextHandler);
};

TEST(Lifetime, LastReferencesDroppedOnAnotherThreadAreLetGoOnTheUiThread)
{
    // A closed browser and a request context with a browser prepared in it
    // (its view running): the application drops their last references on a
    // thread of its own. What they hold (the browser's client, the context's
    // handler) ends with them.
    EndWitness clientEnd;
    CefRefPtr<CefBrowser> browser;
    {
        CefRefPtr<RecordingClient> client = new WitnessClient(&clientEnd);
        // Open returns the browser, so a reference outlives the client variable's scope.
        browser = Open(client, DataUrl("<p>closed</p>"));
        QX_WAIT_FOR(client->load_ends >= 1, kTimeout);
        CloseAndWait(client);
    }
    EndWitness contextEnd;
    std::string dir = qxtest::makeTempDir("cefengine-lifetime-", g_get_tmp_dir());
    CefRequestContextSettings s;
    CefString(&s.cache_path) = dir + "/cache";
    CefRefPtr<CefRequestContext> ctx;
    {
        CefRefPtr<WitnessContextHandler> handler = new WitnessContextHandler(&contextEnd);
        ctx = CefRequestContext::CreateContext(s, handler.get());
        ASSERT_TRUE(ctx);
        QX_WAIT_FOR(handler->initialized, kTimeout);
    }
    // Gives the context a prepared browser with a running view, so releasing the context also has
    // that view to release.
    ASSERT_TRUE(CefEnginePrepareBrowser(ctx));

    // The lambda owns the moved references and drops them on a new thread; join waits until both
    // have been dropped.
    std::thread([b = std::move(browser), c = std::move(ctx)]() mutable {
        b = nullptr;
        c = nullptr;
    }).join();
    // Right after the join nothing has ended yet, so nothing was destroyed on the other thread;
    // the destruction comes later, on this thread.
    EXPECT_FALSE(clientEnd.ended);
    EXPECT_FALSE(contextEnd.ended);
    QX_WAIT_FOR(clientEnd.ended && contextEnd.ended, kTimeout);
    EXPECT_EQ(std::this_thread::get_id(), clientEnd.thread);
    EXPECT_EQ(std::this_thread::get_id(), contextEnd.thread);
    cefengine_test::RemoveAtShutdown(dir);
}

TEST(PreparedBrowser, TakesOverItsProcessesWithEverythingTheRendererSaid)
{
    std::string dir = qxtest::makeTempDir("cefengine-prepared-", g_get_tmp_dir());
    CefRequestContextSettings s;
    CefString(&s.cache_path) = dir + "/cache";
    CefRefPtr<CefRequestContext> ctx = CefRequestContext::CreateContext(s, nullptr);
    ASSERT_TRUE(ctx);
    bool page_announced = false;
    // Watches the user-message signal of every web view. params[1] holds the message, and its name
    // shows when the prepared page has announced itself.
    auto announcements = std::make_unique<cefengine_test::EmissionWatch>(
        WEBKIT_TYPE_WEB_VIEW, "user-message-received", [&](guint, const GValue* params) {
            const char* name = webkit_user_message_get_name(WEBKIT_USER_MESSAGE(g_value_get_object(&params[1])));
            if (name && std::string(name) == "__cef:page-ready")
                page_announced = true;
        });
    EXPECT_TRUE(CefEnginePrepareBrowser(ctx));
    EXPECT_FALSE(CefEnginePrepareBrowser(ctx));  // one per context
    // The web process comes up and announces its page before any browser
    // exists.
    QX_WAIT_FOR(page_announced, kTimeout);
    // Disconnects the watch, so messages from later views no longer reach the lambda.
    announcements.reset();

    CefRefPtr<RecordingClient> client = new RecordingClient();
    Open(client, DataUrl("<title>prepared</title><p>x</p>"), 0, ctx);
    QX_WAIT_FOR(client->loads_done >= 1, kTimeout);
    // created is still the first event, even though the view existed before the browser.
    EXPECT_EQ(0, client->IndexOf("created"));
    // The prepared view carries no history.
    EXPECT_FALSE(client->browser->CanGoBack());
    // The browser took the prepared view: the context can be prepared again.
    EXPECT_TRUE(CefEnginePrepareBrowser(ctx));
    // The renderer's OnBrowserCreated, sent while the view waited, arrives;
    // messages to the page go through and come back.
    CefRefPtr<CefProcessMessage> m = CefProcessMessage::Create("ping");
    ASSERT_TRUE(client->browser->SendProcessMessage(PID_RENDERER, m));
    auto has = [&](const std::string& name) {
        for (auto& msg : client->messages)
            if (msg->GetName() == name)
                return true;
        return false;
    };
    QX_WAIT_FOR(has("echo:ping"), kTimeout);
    EXPECT_TRUE(has("created"));
    CloseAndWait(client);
    ctx = nullptr;  // lets the second prepared view go
    cefengine_test::RemoveAtShutdown(dir);
}

TEST(ProcessMessages, ReachTheRendererInOrderAndComeBack)
{
    CefRefPtr<RecordingClient> client = new RecordingClient();
    CefWindowInfo info;
    CefBrowserSettings settings;
    // Made directly rather than through Open, so the messages below go out immediately after
    // creation.
    CefRefPtr<CefBrowser> browser =
        CefBrowserHost::CreateBrowserSync(info, client.get(), DataUrl("<p>messages</p>"), settings, nullptr);
    ASSERT_TRUE(browser);
    // Sent before the page exists: held back, then delivered in order.
    for (int i = 0; i < 5; ++i) {
        CefRefPtr<CefProcessMessage> m = CefProcessMessage::Create("m" + std::to_string(i));
        m->GetArgumentList()->SetInt(0, i);
        m->GetArgumentList()->SetString(1, "text");
        ASSERT_TRUE(browser->SendProcessMessage(PID_RENDERER, m));
        // Changing the message after sending does not change what was sent.
        m->GetArgumentList()->SetInt(0, 100);
    }
    // Sending to the browser process from the browser itself is refused.
    EXPECT_FALSE(browser->SendProcessMessage(PID_BROWSER, CefProcessMessage::Create("x")));
    auto echoes = [&] {
        int n = 0;
        for (auto& m : client->messages)
            n += m->GetName().ToString().compare(0, 5, "echo:") == 0;
        return n;
    };
    QX_WAIT_FOR(echoes() == 5, kTimeout);
    int expected = 0;
    for (auto& m : client->messages) {
        std::string name = m->GetName().ToString();
        if (name.compare(0, 5, "echo:") != 0)
            continue;
        EXPECT_EQ("echo:m" + std::to_string(expected), name);
        // Received messages are read-only, and argument 0 holds the value i that was sent, not the
        // 100 written afterwards.
        EXPECT_TRUE(m->IsReadOnly());
        EXPECT_EQ(expected, m->GetArgumentList()->GetInt(0));
        EXPECT_EQ("text", m->GetArgumentList()->GetString(1).ToString());
        ++expected;
    }
    // The renderer's OnBrowserCreated ran for this browser.
    bool created = false;
    for (auto& m : client->messages)
        created |= m->GetName() == "created";
    EXPECT_TRUE(created);
    CloseAndWait(client);
}

TEST(ProcessMessages, ConsoleMessagesReachTheDisplayHandler)
{
    CefRefPtr<RecordingClient> client = new RecordingClient();
    Open(client, DataUrl("<script>console.log('hello from page');</script>"));
    QX_WAIT_FOR(!client->console.empty(), kTimeout);
    EXPECT_EQ("hello from page", client->console.front());
    // ExecuteJavaScript from the browser runs in the page.
    client->browser->GetMainFrame()->ExecuteJavaScript("console.log('run ' + (1 + 2));", "about:test", 1);
    auto seen = [&](const std::string& text) {
        int n = 0;
        for (auto& c : client->console)
            n += c == text;
        return n;
    };
    QX_WAIT_FOR(seen("run 3") >= 1, kTimeout);
    // Messages arrive in order, so a duplicate of the first would be here by now.
    EXPECT_EQ(seen("hello from page"), 1);
    EXPECT_EQ(seen("run 3"), 1);
    CloseAndWait(client);
}

// Acts as both the client and its own download handler; GetDownloadHandler returns this object.
class DownloadClient : public RecordingClient, public CefDownloadHandler {
public:
    CefRefPtr<CefDownloadHandler> GetDownloadHandler() override { return this; }
    void OnBeforeDownload(CefRefPtr<CefBrowser> browser, CefRefPtr<CefDownloadItem> item,
                          const CefString& suggested_name, CefRefPtr<CefBeforeDownloadCallback> callback) override
    {
        suggested = suggested_name.ToString();
        // Only a non-empty target continues the download; with an empty target the callback is
        // never answered.
        if (!target.empty())
            callback->Continue(target, false);
    }
    void OnDownloadUpdated(CefRefPtr<CefBrowser> browser, CefRefPtr<CefDownloadItem> item,
                           CefRefPtr<CefDownloadItemCallback> callback) override
    {
        // Keeps the received size and the final path once the item reports itself complete.
        if (item->IsComplete()) {
            complete = true;
            received = item->GetReceivedBytes();
            full_path = item->GetFullPath().ToString();
        }
        if (item->IsCanceled())
            canceled = true;
    }
    std::string target, suggested, full_path;
    bool complete = false, canceled = false;
    int64 received = 0;
    IMPLEMENT_REFCOUNTING(DownloadClient);
};

TEST(BrowserDownload, DownloadGoesToThePathTheHandlerGives)
{
    PageServer server;
    server.AddPage("/file.bin", "application/octet-stream", std::string(5000, 'z'));
    server.AddPage("/page", "text/html", "page");
    std::string dir = qxtest::makeTempDir("cefengine-dl-", g_get_tmp_dir());
    CefRefPtr<DownloadClient> client = new DownloadClient();
    client->target = dir + "/saved.bin";
    CefWindowInfo info;
    CefBrowserSettings settings;
    CefRefPtr<CefBrowser> browser =
        CefBrowserHost::CreateBrowserSync(info, client.get(), server.Url("/page"), settings, nullptr);
    ASSERT_TRUE(browser);
    QX_WAIT_FOR(client->load_ends >= 1, kTimeout);
    browser->GetHost()->StartDownload(server.Url("/file.bin"));
    QX_WAIT_FOR(client->complete || client->canceled, kTimeout);
    EXPECT_TRUE(client->complete);
    EXPECT_EQ("file.bin", client->suggested);
    // All 5000 bytes arrived, and the file on disk has the same size.
    EXPECT_EQ(5000, client->received);
    EXPECT_EQ(client->target, client->full_path);
    struct stat st;
    ASSERT_EQ(0, stat(client->target.c_str(), &st));
    EXPECT_EQ(5000, st.st_size);
    // Without a Continue the download is cancelled.
    client->target.clear();
    // Clears complete so the outcome of the second download is not confused with the first.
    client->complete = false;
    browser->GetHost()->StartDownload(server.Url("/file.bin"));
    QX_WAIT_FOR(client->canceled, kTimeout);
    EXPECT_FALSE(client->complete);
    browser->GetHost()->CloseBrowser(true);
    QX_WAIT_FOR(client->closed == 1, kTimeout);
    EXPECT_TRUE(qxtest::removeTree(dir));
}

// Runs the loop; a guard ends it after a while and marks the run failed.
bool RunLoopWithGuard()
{
    // The guard writes through its pointer into guard_fired, which lives until the loop returns.
    // When the guard fires, it quits the loop and removes itself by returning G_SOURCE_REMOVE.
    bool guard_fired = false;
    guint guard = g_timeout_add(
        kTimeout,
        [](gpointer d) -> gboolean {
            *static_cast<bool*>(d) = true;
            CefQuitMessageLoop();
            return G_SOURCE_REMOVE;
        },
        &guard_fired);
    CefRunMessageLoop();
    // If the loop ended on its own, the guard is still pending and must be removed; otherwise it
    // would fire during a later run and write to a local that no longer exists.
    if (!guard_fired)
        g_source_remove(guard);
    return !guard_fired;
}

TEST(MessageLoop, QuitFromAnotherThreadAndFromASignalHandler)
{
    // From the IO thread.
    CefPostDelayedTask(TID_IO, base::Bind([] { CefQuitMessageLoop(); }), 50);
    EXPECT_TRUE(RunLoopWithGuard());
    // From a signal handler (as a termination signal would).
    struct sigaction sa = {}, old = {};
    // A lambda with no captures converts to the plain function pointer that sigaction needs.
    sa.sa_handler = [](int) { CefQuitMessageLoop(); };
    sigaction(SIGUSR1, &sa, &old);
    // raise runs the handler synchronously on the UI thread, inside the running loop.
    CefPostDelayedTask(TID_UI, base::Bind([] { raise(SIGUSR1); }), 50);
    EXPECT_TRUE(RunLoopWithGuard());
    sigaction(SIGUSR1, &old, nullptr);
    // A quit before the loop runs ends the next run at once.
    CefQuitMessageLoop();
    qxtest::pumpPending();  // the request is taken while no loop runs
    // The stored quit makes this run return at once rather than waiting for the guard.
    EXPECT_TRUE(RunLoopWithGuard());
}

// Serves a fixed page; answers the headers later (from another task) to
// exercise the asynchronous path.
class PageHandler : public CefResourceHandler {
public:
    explicit PageHandler(std::string body) : body_(std::move(body)) {}
    bool ProcessRequest(CefRefPtr<CefRequest> request, CefRefPtr<CefCallback> callback) override
    {
        // The factory's handlers are always driven on the IO thread.
        EXPECT_TRUE(CefCurrentlyOn(TID_IO));
        url_ = request->GetURL().ToString();
        // Returns true at once and continues 10 ms later on the IO thread; the bound callback
        // reference keeps cb alive until then.
        CefPostDelayedTask(TID_IO, base::Bind([](CefRefPtr<CefCallback> cb) { cb->Continue(); }, callback), 10);
        return true;
    }
    void GetResponseHeaders(CefRefPtr<CefResponse> response, int64& length, CefString& redirect) override
    {
        response->SetStatus(200);
        response->SetMimeType("text/html");
        // Announces the exact body length ahead of reading.
        length = static_cast<int64>(body_.size());
    }
    bool ReadResponse(void* out, int to_read, int& read, CefRefPtr<CefCallback>) override
    {
        // Copies up to to_read bytes from offset_. Once all of body_ has been sent, n is 0, and
        // returning false ends the response. For example, the 47-byte body with to_read 32 goes
        // out as 32 bytes, then 15, then false.
        size_t n = std::min<size_t>(to_read, body_.size() - offset_);
        if (n == 0)
            return false;
        memcpy(out, body_.data() + offset_, n);
        offset_ += n;
        read = static_cast<int>(n);
        return true;
    }
    void Cancel() override {}

private:
    std::string body_, url_;
    size_t offset_ = 0;
    IMPLEMENT_REFCOUNTING(PageHandler);
};

class PageFactory : public CefSchemeHandlerFactory {
public:
    CefRefPtr<CefResourceHandler> Create(CefRefPtr<CefBrowser> browser, CefRefPtr<CefFrame> frame,
                                         const CefString& scheme, CefRefPtr<CefRequest> request) override
    {
        // Counts every request, including those that get no handler.
        ++created;
        // A URL containing /none gets no handler, which makes that load fail.
        if (request->GetURL().ToString().find("/none") != std::string::npos)
            return nullptr;
        return new PageHandler("<title>From scheme</title>served by the factory");
    }
    std::atomic<int> created{0};
    IMPLEMENT_REFCOUNTING(PageFactory);
};

TEST(Schemes, FactoryServesCustomSchemePages)
{
    CefRefPtr<PageFactory> factory = new PageFactory();
    // An empty domain registers the factory for every host of the scheme.
    ASSERT_TRUE(CefRegisterSchemeHandlerFactory("qxtest", "", factory.get()));
    CefRefPtr<RecordingClient> client = new RecordingClient();
    Open(client, "qxtest://host/page");
    QX_WAIT_FOR(client->load_ends >= 1 || client->errors >= 1, kTimeout);
    EXPECT_EQ(0, client->errors);
    QX_WAIT_FOR(client->last_title == "From scheme", kTimeout);
    // A factory that gives no handler makes the load fail.
    client->browser->GetMainFrame()->LoadURL("qxtest://host/none");
    QX_WAIT_FOR(client->errors >= 1, kTimeout);
    EXPECT_NE(0, client->last_error);
    // Two loads were made, and each asked the factory once.
    EXPECT_EQ(2, factory->created.load());
    CloseAndWait(client);
    // Unregisters the factory so later tests run without it.
    CefClearSchemeHandlerFactories();
}

TEST(JSDialogs, HandlerAnswersLater)
{
    CefRefPtr<RecordingClient> client = new RecordingClient();
    Open(client, DataUrl("<script>setTimeout(function() {"
                         "var c = confirm('sure?');"
                         "var p = prompt('name?', 'def');"
                         "document.title = 'answers:' + c + ':' + p; }, 0);</script>"));
    // The client keeps the dialog callback instead of answering, so the page waits on confirm.
    QX_WAIT_FOR(client->pending_dialog != nullptr, kTimeout);
    // dialogs records type:message:default text; confirm has no default text, so the entry ends in
    // a colon.
    EXPECT_EQ(std::to_string(JSDIALOGTYPE_CONFIRM) + ":sure?:", client->dialogs.back());
    CefRefPtr<CefJSDialogCallback> cb = client->pending_dialog;
    // Cleared before answering, so the next wait succeeds only once the prompt arrives.
    client->pending_dialog = nullptr;
    cb->Continue(true, CefString());
    QX_WAIT_FOR(client->pending_dialog != nullptr, kTimeout);
    EXPECT_EQ(std::to_string(JSDIALOGTYPE_PROMPT) + ":name?:def", client->dialogs.back());
    cb = client->pending_dialog;
    client->pending_dialog = nullptr;
    cb->Continue(true, "typed");
    // confirm returned true, and prompt returned the typed text.
    QX_WAIT_FOR(client->last_title == "answers:true:typed", kTimeout);
    CloseAndWait(client);
}

}  // namespace

int main(int argc, char** argv)
{
    ::testing::InitGoogleTest(&argc, argv);
    // The renderer side of these tests lives in a module beside the program.
    char exe[4096];
    // readlink does not terminate the buffer, so n is used as the length, and one byte is kept
    // spare.
    ssize_t n = readlink("/proc/self/exe", exe, sizeof(exe) - 1);
    std::string dir = n > 0 ? std::string(exe, n) : std::string();
    // Removes the file name and keeps the executable's folder. If readlink failed, dir is empty,
    // rfind gives npos, and the module path starts at the root.
    dir = dir.substr(0, dir.rfind('/'));
    // Set before the environment is added and before any test starts the engine.
    CefEngineSetRendererApp(dir + "/libcefengine_echo_renderer_app.so", "QxEngineTestRendererApp");
    ::testing::AddGlobalTestEnvironment(new cefengine_test::EngineEnvironment());
    return RUN_ALL_TESTS();
}
