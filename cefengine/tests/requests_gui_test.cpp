// Request, download, dialog, scheme and input callbacks of the engine layer
// against real pages and small loopback servers (run under xvfb-run).

#include <gtest/gtest.h>
// After gtest: X11's macros (None) clash with its names.
#include <gdk/gdkkeysyms.h>
#include <gdk/gdkx.h>
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <sys/stat.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <string>
#include <vector>

#include "include/cef_app.h"
#include "include/cef_browser.h"
#include "include/cef_client.h"
#include "include/cef_engine_layer.h"
#include "include/cef_parser.h"
#include "include/cef_request_context.h"
#include "include/cef_scheme.h"
#include "include/wrapper/cef_closure_task.h"
#include "qxtest/scripted_server.h"
#include "tests/gtk_test_window.h"
#include "tests/test_support.h"

namespace {

using cefengine_test::DataUrl;
using cefengine_test::Click;
using cefengine_test::TestWindow;

using cefengine_test::RunUntil;
using qxtest::ScriptedServer;

// Milliseconds, about 20 seconds, for every wait: RunUntil, QX_WAIT_FOR and the drag's MoveUntil
// deadline.
const int kTimeout = 20000;

std::string Base64(const std::string& s)
{
    // GLib allocates the encoded string, so it is copied out and freed before returning.
    gchar* b = g_base64_encode(reinterpret_cast<const guchar*>(s.data()), s.size());
    std::string r = b;
    g_free(b);
    return r;
}

std::string Page(const std::string& title, const std::string& body = "")
{
    // The title is what the engine reports through OnTitleChange, which most tests wait on; the
    // body goes in as raw markup, so scripts pass through unescaped.
    return "<html><head><title>" + title + "</title></head><body>" + body + "</body></html>";
}

// PEM text without line breaks, for comparing encodings.
std::string Squash(const std::string& pem)
{
    // Drops both CR and LF, so PEM text wrapped at any width or with either line ending compares
    // equal.
    std::string r;
    for (char c : pem) {
        if (c != '\n' && c != '\r')
            r += c;
    }
    return r;
}

// Records every callback the tests look at; behaviour set per test.
class Client : public CefClient,
               public CefLifeSpanHandler,
               public CefLoadHandler,
               public CefDisplayHandler,
               public CefRequestHandler,
               public CefJSDialogHandler,
               public CefDialogHandler,
               public CefDownloadHandler,
               public CefContextMenuHandler,
               public CefKeyboardHandler,
               public CefDragHandler {
public:
    // Every handler getter returns this object, so all callbacks of a browser land in the same
    // fields.
    CefRefPtr<CefLifeSpanHandler> GetLifeSpanHandler() override { return this; }
    CefRefPtr<CefLoadHandler> GetLoadHandler() override { return this; }
    CefRefPtr<CefDisplayHandler> GetDisplayHandler() override { return this; }
    CefRefPtr<CefRequestHandler> GetRequestHandler() override { return this; }
    CefRefPtr<CefJSDialogHandler> GetJSDialogHandler() override { return this; }
    CefRefPtr<CefDialogHandler> GetDialogHandler() override { return this; }
    CefRefPtr<CefDownloadHandler> GetDownloadHandler() override { return this; }
    CefRefPtr<CefContextMenuHandler> GetContextMenuHandler() override { return this; }
    CefRefPtr<CefKeyboardHandler> GetKeyboardHandler() override { return this; }
    CefRefPtr<CefDragHandler> GetDragHandler() override { return this; }

    // Life span and loading.
    void OnAfterCreated(CefRefPtr<CefBrowser> b) override
    {
        // Keeps the first browser only, so a later browser created with this same client, as
        // ShowDevTools may be, does not replace the one the test drives.
        if (!browser)
            browser = b;
    }
    void OnBeforeClose(CefRefPtr<CefBrowser> b) override
    {
        ++closed;
        // Each close is counted; browser is cleared only when the one that closed is the tracked
        // one, so CloseAndWait then has nothing left to close.
        if (browser && browser->IsSame(b))
            browser = nullptr;
    }
    void OnLoadEnd(CefRefPtr<CefBrowser>, CefRefPtr<CefFrame>, int status) override
    {
        // Counts every load end, of any frame, so tests wait for at least a number and not an
        // exact one.
        ++load_ends;
        last_status = status;
    }
    void OnLoadError(CefRefPtr<CefBrowser>, CefRefPtr<CefFrame>, ErrorCode code, const CefString& text,
                     const CefString& url) override
    {
        ++errors;
        last_error = code;
        last_error_text = text.ToString();
    }
    void OnTitleChange(CefRefPtr<CefBrowser>, const CefString& t) override { title = t.ToString(); }

    // Requests.
    bool OnBeforeBrowse(CefRefPtr<CefBrowser>, CefRefPtr<CefFrame>, CefRefPtr<CefRequest> request, bool) override
    {
        browsed.push_back(request->GetURL().ToString());
        // Every navigation is recorded before the decision. Returning true cancels it: that
        // happens when the URL starts with block_url, and an empty block_url cancels nothing.
        return block_url.empty() ? false : request->GetURL().ToString().find(block_url) == 0;
    }
    ReturnValue OnBeforeResourceLoad(CefRefPtr<CefBrowser>, CefRefPtr<CefFrame>, CefRefPtr<CefRequest> request,
                                     CefRefPtr<CefRequestCallback>) override
    {
        // Called on a network thread while the test thread reads, so the list is guarded; each
        // entry ends in io or not-io for the thread it came on.
        std::lock_guard<std::mutex> lock(mutex);
        before_loads.push_back(request->GetURL().ToString() + (CefCurrentlyOn(TID_IO) ? " io" : " not-io"));
        return RV_CONTINUE;
    }
    CefRefPtr<CefResourceHandler> GetResourceHandler(CefRefPtr<CefBrowser>, CefRefPtr<CefFrame>,
                                                     CefRefPtr<CefRequest> request) override
    {
        std::lock_guard<std::mutex> lock(mutex);
        // Gives the override handler only when one is set and the URL contains /override;
        // otherwise null lets the scheme factories serve the request.
        if (!resource_override || request->GetURL().ToString().find("/override") == std::string::npos)
            return nullptr;
        resource_handler_io = CefCurrentlyOn(TID_IO);
        return resource_override;
    }
    void OnProtocolExecution(CefRefPtr<CefBrowser>, const CefString& url, bool& allow) override
    {
        protocol_urls.push_back(url.ToString());
        // The URL is only recorded; allow stays false, so no external program is asked to open it.
        allow = false;
    }
    bool OnCertificateError(CefRefPtr<CefBrowser>, cef_errorcode_t code, const CefString& url,
                            CefRefPtr<CefSSLInfo> info, CefRefPtr<CefRequestCallback> callback) override
    {
        // Every detail is recorded before deciding, so the refused and the allowed paths both
        // leave it for the test to check.
        ++cert_errors;
        cert_code = code;
        cert_url = url.ToString();
        cert_on_ui = CefCurrentlyOn(TID_UI);
        cert_status = info ? info->GetCertStatus() : 0;
        CefRefPtr<CefX509Certificate> cert = info ? info->GetX509Certificate() : nullptr;
        CefRefPtr<CefBinaryValue> pem = cert ? cert->GetPEMEncoded() : nullptr;
        if (pem && pem->GetSize() > 0) {
            // The PEM bytes are copied into a string of exactly their size; with no certificate or
            // an empty encoding cert_pem keeps its old value.
            std::string s(pem->GetSize(), '\0');
            pem->GetData(&s[0], s.size(), 0);
            cert_pem = s;
        }
        if (cert)
            cert_subject = cert->GetSubject()->GetCommonName().ToString();
        // Returning false refuses the certificate at once and fails the load; returning true keeps
        // the callback for the test to answer later.
        if (!decide_certificates)
            return false;
        cert_callback = callback;
        return true;
    }
    bool GetAuthCredentials(CefRefPtr<CefBrowser>, CefRefPtr<CefFrame>, bool is_proxy, const CefString& host, int port,
                            const CefString& realm, const CefString& scheme,
                            CefRefPtr<CefAuthCallback> callback) override
    {
        std::lock_guard<std::mutex> lock(mutex);
        auth.push_back(std::string(is_proxy ? "proxy " : "server ") + host.ToString() + ":" + std::to_string(port) +
                       " " + realm.ToString() + " " + scheme.ToString() + (CefCurrentlyOn(TID_IO) ? " io" : " not-io"));
        // Returning false cancels the challenge at once; otherwise the callback is kept, under the
        // mutex, for TakeAuthCallback.
        if (!answer_auth)
            return false;
        auth_callback = callback;
        return true;
    }
    void OnRenderProcessTerminated(CefRefPtr<CefBrowser>, TerminationStatus status) override
    {
        terminations.push_back(status);
    }

    // JavaScript dialogs.
    bool OnJSDialog(CefRefPtr<CefBrowser>, const CefString& origin, JSDialogType type, const CefString& message,
                    const CefString& default_text, CefRefPtr<CefJSDialogCallback> callback, bool&) override
    {
        dialogs.push_back(std::to_string(type) + "|" + origin.ToString() + "|" + message.ToString() + "|" +
                          default_text.ToString());
        js_callback = callback;
        // Every dialog is taken and left open: the page's script stays blocked until the test
        // answers js_callback.
        return true;
    }
    bool OnBeforeUnloadDialog(CefRefPtr<CefBrowser>, const CefString&, bool,
                              CefRefPtr<CefJSDialogCallback> callback) override
    {
        // Leaving a page is allowed at once, so navigations and closes never wait on a
        // before-unload dialog.
        callback->Continue(true, CefString());
        return true;
    }
    void OnResetDialogState(CefRefPtr<CefBrowser>) override { ++resets; }
    void OnDialogClosed(CefRefPtr<CefBrowser>) override { ++dialogs_closed; }

    // File dialogs.
    bool OnFileDialog(CefRefPtr<CefBrowser>, FileDialogMode mode, const CefString& t, const CefString& default_path,
                      const std::vector<CefString>& filters, int selected_filter,
                      CefRefPtr<CefFileDialogCallback> callback) override
    {
        // file_modes grows with every call so tests can count dialogs; the default path and
        // filters are overwritten and hold only the latest dialog's.
        file_modes.push_back(mode);
        file_default_path = default_path.ToString();
        file_filters.clear();
        for (auto& f : filters)
            file_filters.push_back(f.ToString());
        // With handling off the call returns false and the dialog is left to the engine.
        if (!handle_file_dialogs)
            return false;
        file_callback = callback;
        return true;
    }

    // Downloads.
    void OnBeforeDownload(CefRefPtr<CefBrowser>, CefRefPtr<CefDownloadItem> item, const CefString& suggested,
                          CefRefPtr<CefBeforeDownloadCallback> callback) override
    {
        suggested_name = suggested.ToString();
        // The path and dialog flag come from the test; with the flag set the save dialog reaches
        // OnFileDialog.
        callback->Continue(download_path, download_dialog);
    }
    void OnDownloadUpdated(CefRefPtr<CefBrowser>, CefRefPtr<CefDownloadItem> item,
                           CefRefPtr<CefDownloadItemCallback> callback) override
    {
        ++download_updates;
        received = item->GetReceivedBytes();
        full_path = item->GetFullPath().ToString();
        // The state flags only ever go from false to true here, so a test that reuses the client
        // must reset them itself.
        if (item->IsComplete())
            download_complete = true;
        if (item->IsCanceled())
            download_canceled = true;
        if (item->IsInterrupted())
            download_interrupted = true;
        // Cancels only once bytes have arrived and the item is still running, so received is above
        // zero when the cancel comes and a finished item is not cancelled.
        if (cancel_downloads && received > 0 && item->IsInProgress())
            callback->Cancel();
    }

    // Context menu and keys.
    void OnBeforeContextMenu(CefRefPtr<CefBrowser>, CefRefPtr<CefFrame>, CefRefPtr<CefContextMenuParams> params,
                             CefRefPtr<CefMenuModel> model) override
    {
        ++menus;
        // The item count is taken before any clearing; clearing is the default, and an empty model
        // means the engine shows no menu.
        menu_items = model->GetCount();
        menu_flags = params->GetTypeFlags();
        menu_link = params->GetLinkUrl().ToString();
        if (clear_menu)
            model->Clear();
    }
    bool OnPreKeyEvent(CefRefPtr<CefBrowser>, const CefKeyEvent& event, CefEventHandle, bool*) override
    {
        pre_keys.push_back(event);
        // A key whose Windows key code equals swallow_key is consumed before the page; -1 matches
        // no key.
        return event.windows_key_code == swallow_key;
    }
    bool OnKeyEvent(CefRefPtr<CefBrowser>, const CefKeyEvent& event, CefEventHandle) override
    {
        keys.push_back(event);
        // Recorded and passed on, so the page's default handling is left alone.
        return false;
    }

    bool OnDragEnter(CefRefPtr<CefBrowser>, CefRefPtr<CefDragData> data, DragOperationsMask mask) override
    {
        // A drag that is both file and link counts as file: the checks run in that order. Any file
        // names follow, one per space.
        std::string d = data->IsFile() ? "file" : data->IsLink() ? "link" : "fragment";
        std::vector<CefString> names;
        data->GetFileNames(names);
        for (auto& n : names)
            d += " " + n.ToString();
        drags.push_back(d);
        // Returning true refuses the drag; the page then never sees it.
        return refuse_drops;
    }

    std::vector<std::string> BeforeLoads()
    {
        // Returns a copy taken under the lock, so the caller reads it while the IO thread keeps
        // appending.
        std::lock_guard<std::mutex> lock(mutex);
        return before_loads;
    }
    std::vector<std::string> Auth()
    {
        std::lock_guard<std::mutex> lock(mutex);
        return auth;
    }
    CefRefPtr<CefAuthCallback> TakeAuthCallback()
    {
        std::lock_guard<std::mutex> lock(mutex);
        // Hands out the stored callback and clears it in one locked step, so a wait loop takes
        // each challenge exactly once.
        CefRefPtr<CefAuthCallback> cb = auth_callback;
        auth_callback = nullptr;
        return cb;
    }

    CefRefPtr<CefBrowser> browser;
    int closed = 0, load_ends = 0, last_status = 0, errors = 0, last_error = 0;
    std::string last_error_text, title;
    std::vector<std::string> browsed, protocol_urls;
    std::string block_url;
    std::mutex mutex;
    std::vector<std::string> before_loads, auth;  // guarded by mutex
    bool answer_auth = false;
    CefRefPtr<CefAuthCallback> auth_callback;  // guarded by mutex
    bool decide_certificates = false;
    int cert_errors = 0, cert_code = 0, cert_status = 0;
    bool cert_on_ui = false;
    std::string cert_url, cert_pem, cert_subject;
    // Set by OnCertificateError and read by the test thread, which polls it until non-null.
    CefRefPtr<CefRequestCallback> cert_callback;
    std::vector<TerminationStatus> terminations;
    std::vector<std::string> dialogs;
    CefRefPtr<CefJSDialogCallback> js_callback;
    int resets = 0, dialogs_closed = 0;
    // On by default: file dialogs are held for the test to answer through file_callback.
    bool handle_file_dialogs = true;
    std::vector<int> file_modes;
    std::string file_default_path;
    std::vector<std::string> file_filters;
    CefRefPtr<CefFileDialogCallback> file_callback;
    std::string download_path, suggested_name, full_path;
    bool download_dialog = false, cancel_downloads = false;
    int download_updates = 0;
    int64 received = 0;
    bool download_complete = false, download_canceled = false, download_interrupted = false;
    int menus = 0, menu_items = 0, menu_flags = 0;
    std::string menu_link;
    // On by default: every context menu is emptied before it would be shown.
    bool clear_menu = true;
    std::vector<CefKeyEvent> pre_keys, keys;
    // -1 matches no key code, so nothing is swallowed until a test sets a key.
    int swallow_key = -1;
    std::vector<std::string> drags;
    bool refuse_drops = false;
    CefRefPtr<CefResourceHandler> resource_override;  // guarded by mutex
    bool resource_handler_io = false;

    IMPLEMENT_REFCOUNTING(Client);
};

CefRefPtr<CefBrowser> Open(CefRefPtr<Client> client, const std::string& url, unsigned long parent = 0,
                           CefRefPtr<CefRequestContext> ctx = nullptr)
{
    CefWindowInfo info;
    // Embedded as a 640x480 child of the given X window; 0 means no parent window.
    info.SetAsChild(parent, CefRect(0, 0, 640, 480));
    CefBrowserSettings settings;
    // A null context means the global request context.
    EXPECT_TRUE(CefBrowserHost::CreateBrowser(info, client.get(), url, settings, ctx));
    // Creation finishes asynchronously; the browser is known only once OnAfterCreated has run, and
    // is null if that did not happen within the timeout.
    EXPECT_TRUE(RunUntil([&] { return client->browser != nullptr; }, kTimeout));
    return client->browser;
}

void CloseAndWait(CefRefPtr<Client> client)
{
    if (!client->browser)
        return;
    // The count is taken before closing, so an earlier close does not satisfy the wait.
    int closed = client->closed;
    // Forced close: the page gets no chance to delay it.
    client->browser->GetHost()->CloseBrowser(true);
    EXPECT_TRUE(RunUntil([&] { return client->closed > closed; }, kTimeout));
}

// A request context of its own (certificate exceptions and proxies stay in it).
CefRefPtr<CefRequestContext> FreshContext()
{
    CefRequestContextSettings settings;
    // Default settings with no handler: certificate exceptions and proxy settings set on it stay
    // out of other tests' contexts.
    return CefRequestContext::CreateContext(settings, nullptr);
}

WebKitWebView* ViewOf(CefRefPtr<CefBrowser> browser)
{
    // The browser's widget is expected to be a GtkBin around the WebKit view; if either is not so,
    // null is returned and callers assert on it.
    GtkWidget* wrapper = CefEngineGetBrowserWidget(browser);
    if (!wrapper || !GTK_IS_BIN(wrapper))
        return nullptr;
    GtkWidget* child = gtk_bin_get_child(GTK_BIN(wrapper));
    return child && WEBKIT_IS_WEB_VIEW(child) ? WEBKIT_WEB_VIEW(child) : nullptr;
}

// Sends a synthetic key press and release to the view.
void PressKey(GtkWidget* view, guint keyval)
{
    GdkWindow* window = gtk_widget_get_window(view);
    GdkDisplay* display = gdk_window_get_display(window);
    GdkSeat* seat = gdk_display_get_default_seat(display);
    GdkKeymapKey* keys = nullptr;
    gint n = 0;
    guint16 code = 0;
    // Looks up the first hardware keycode bound to the keyval; if none is found the events go out
    // with keycode 0.
    if (gdk_keymap_get_entries_for_keyval(gdk_keymap_get_for_display(display), keyval, &keys, &n) && n > 0)
        code = static_cast<guint16>(keys[0].keycode);
    g_free(keys);
    for (GdkEventType type : {GDK_KEY_PRESS, GDK_KEY_RELEASE}) {
        GdkEvent* ev = gdk_event_new(type);
        // The event takes its own reference to the window, which gdk_event_free releases.
        ev->key.window = GDK_WINDOW(g_object_ref(window));
        ev->key.send_event = TRUE;
        // Distinct times, as real key events have.
        static guint32 clock = 1000;
        // One counter shared by every call: the press and release of the first key get 1001 and
        // 1002, the next key's 1003 and 1004.
        ev->key.time = ++clock;
        ev->key.keyval = keyval;
        ev->key.hardware_keycode = code;
        // The seat's keyboard is set as the device, as on a real key event.
        gdk_event_set_device(ev, gdk_seat_get_keyboard(seat));
        // Delivered synchronously through GTK's normal dispatch, so the view's handlers have run
        // when this returns.
        gtk_main_do_event(ev);
        gdk_event_free(ev);
    }
}

// A visible pop-up menu window of this process, if any.
bool MenuShown()
{
    bool shown = false;
    // The list holds no references of its own and is freed with g_list_free alone; a menu shown by
    // GTK sits as the child of a top-level window.
    GList* tops = gtk_window_list_toplevels();
    for (GList* l = tops; l; l = l->next) {
        GtkWidget* w = GTK_WIDGET(l->data);
        GtkWidget* child = GTK_IS_BIN(w) ? gtk_bin_get_child(GTK_BIN(w)) : nullptr;
        // Only visible windows count, so a menu that was popped down no longer counts as shown.
        if (gtk_widget_get_visible(w) && child && GTK_IS_MENU(child))
            shown = true;
    }
    g_list_free(tops);
    return shown;
}

void PopDownMenus()
{
    GList* tops = gtk_window_list_toplevels();
    for (GList* l = tops; l; l = l->next) {
        GtkWidget* w = GTK_WIDGET(l->data);
        GtkWidget* child = GTK_IS_BIN(w) ? gtk_bin_get_child(GTK_BIN(w)) : nullptr;
        // Pops down every menu, visible or not, so none is left to take clicks in a later test.
        if (child && GTK_IS_MENU(child))
            gtk_menu_popdown(GTK_MENU(child));
    }
    g_list_free(tops);
}

// ---------------------------------------------------------------------------
// Certificates

ScriptedServer::Handler SecurePage()
{
    return [](const ScriptedServer::Request&, ScriptedServer::Conn& c) {
        // Serves the same page for any path; the tests use the path only to tell loads apart.
        c.Write(ScriptedServer::Response(200, "OK", "text/html", Page("Secure")));
    };
}

TEST(Certificates, RefusedCertificateFailsTheLoad)
{
    // The second argument serves TLS with the test certificate; tls_ready is asserted so a server
    // that failed to set up TLS does not pass as a certificate error.
    ScriptedServer server(SecurePage(), true);
    ASSERT_TRUE(server.tls_ready());
    CefRefPtr<Client> client = new Client();
    // A fresh context holds no certificate exception from other tests, so the certificate is
    // checked anew.
    Open(client, server.Url("/page"), 0, FreshContext());
    QX_WAIT_FOR(client->errors >= 1, kTimeout);
    EXPECT_EQ(1, client->cert_errors);
    EXPECT_EQ(ERR_CERT_AUTHORITY_INVALID, client->cert_code);
    EXPECT_TRUE(client->cert_status & CERT_STATUS_AUTHORITY_INVALID);
    EXPECT_EQ(server.Url("/page"), client->cert_url);
    // The client must be called on the UI thread even though the error comes from the network
    // side.
    EXPECT_TRUE(client->cert_on_ui);
    // Compared with line breaks removed, since the PEM the engine returns may wrap differently
    // from the test's copy.
    EXPECT_EQ(Squash(qxtest::TestCertificatePem()), Squash(client->cert_pem));
    EXPECT_EQ("127.0.0.1", client->cert_subject);
    EXPECT_EQ(ERR_CERT_AUTHORITY_INVALID, client->last_error);
    EXPECT_EQ(0, client->load_ends);
    CloseAndWait(client);
}

TEST(Certificates, CallbackDecidesLaterFromAnotherThread)
{
    ScriptedServer server(SecurePage(), true);
    // Both clients share this context: the denial must leave no exception behind, and the later
    // allow must be remembered in it.
    CefRefPtr<CefRequestContext> ctx = FreshContext();
    // Denied through the callback: the load fails with the certificate's code.
    {
        CefRefPtr<Client> client = new Client();
        client->decide_certificates = true;
        Open(client, server.Url("/denied"), 0, ctx);
        QX_WAIT_FOR(client->cert_callback != nullptr, kTimeout);
        CefRefPtr<CefRequestCallback> cb = client->cert_callback;
        // The denial is given on the IO thread, after OnCertificateError has returned.
        CefPostTask(TID_IO, base::Bind([](CefRefPtr<CefRequestCallback> c) { c->Continue(false); }, cb));
        QX_WAIT_FOR(client->errors >= 1, kTimeout);
        // A denied certificate fails the load with the certificate's own code, not a generic
        // abort.
        EXPECT_EQ(ERR_CERT_AUTHORITY_INVALID, client->last_error);
        EXPECT_EQ(0, client->load_ends);
        CloseAndWait(client);
    }
    // Allowed: the certificate is accepted for the host and the page loads.
    CefRefPtr<Client> client = new Client();
    client->decide_certificates = true;
    Open(client, server.Url("/allowed"), 0, ctx);
    QX_WAIT_FOR(client->cert_callback != nullptr, kTimeout);
    CefRefPtr<CefRequestCallback> cb = client->cert_callback;
    // Allowed 20 ms later from the IO thread; the engine then loads the page again with the
    // exception in place.
    CefPostDelayedTask(TID_IO, base::Bind([](CefRefPtr<CefRequestCallback> c) { c->Continue(true); }, cb), 20);
    // A hang here says which step stopped: a second certificate error means the
    // reload reached the network process before the exception did; no request
    // served means the reload never got past the handshake.
    QX_WAIT_FOR(client->title == "Secure", kTimeout)
        << "certificate errors " << client->cert_errors << ", load errors " << client->errors << " (last "
        << client->last_error << "), load ends " << client->load_ends << ", title \"" << client->title
        << "\", requests served " << server.requests();
    // Only the first handshake asked: the reload after the allow raised no second certificate
    // error.
    EXPECT_EQ(1, client->cert_errors);
    EXPECT_EQ(200, client->last_status);
    // The exception holds for later loads of that host in the context.
    client->browser->GetMainFrame()->LoadURL(server.Url("/again"));
    QX_WAIT_FOR(client->load_ends >= 2, kTimeout);
    EXPECT_EQ(1, client->cert_errors);
    CloseAndWait(client);
}

// ---------------------------------------------------------------------------
// Authentication

const char kUser[] = "user";
const char kPassword[] = "pa:ss";

ScriptedServer::Handler BasicAuthPage()
{
    return [](const ScriptedServer::Request& r, ScriptedServer::Conn& c) {
        // Only the exact Basic header for user and password gets the page; everything else,
        // including no header, gets 401 with the "qx realm" challenge.
        if (r.Header("authorization") == "Basic " + Base64(std::string(kUser) + ":" + kPassword)) {
            c.Write(ScriptedServer::Response(200, "OK", "text/html", Page("Welcome")));
            return;
        }
        c.Write(ScriptedServer::Response(401, "Unauthorized", "text/html", Page("Denied"),
                                         "WWW-Authenticate: Basic realm=\"qx realm\"\r\n"));
    };
}

TEST(Authentication, ServerChallengeAnsweredLater)
{
    ScriptedServer server(BasicAuthPage());
    CefRefPtr<Client> client = new Client();
    client->answer_auth = true;
    // A fresh context so no credentials from other tests are sent before the challenge.
    Open(client, server.Url("/private"), 0, FreshContext());
    CefRefPtr<CefAuthCallback> cb;
    // Polls until the client has a callback; TakeAuthCallback also clears it, so it is taken
    // exactly once.
    QX_WAIT_FOR((cb = client->TakeAuthCallback()) != nullptr, kTimeout);
    std::vector<std::string> auth = client->Auth();
    ASSERT_EQ(1u, auth.size());
    // One challenge, from the server at the loopback port, with the header's realm, the scheme in
    // lower case, asked on the IO thread.
    EXPECT_EQ("server 127.0.0.1:" + std::to_string(server.port()) + " qx realm basic io", auth[0]);
    // Answered from another thread after the callback returned.
    std::thread([cb] { cb->Continue(kUser, kPassword); }).join();
    // The page's title shows the credentials were resent and accepted.
    QX_WAIT_FOR(client->title == "Welcome", kTimeout);
    EXPECT_EQ(200, client->last_status);
    CloseAndWait(client);
}

TEST(Authentication, CancelledOrUnansweredChallengeFailsTheLoad)
{
    ScriptedServer server(BasicAuthPage());
    // True: the kept callback is cancelled; false: the client declines at once. Each must abort
    // the load after one challenge.
    for (bool answer : {true, false}) {
        CefRefPtr<Client> client = new Client();
        client->answer_auth = answer;
        Open(client, server.Url("/private"), 0, FreshContext());
        if (answer) {
            CefRefPtr<CefAuthCallback> cb;
            QX_WAIT_FOR((cb = client->TakeAuthCallback()) != nullptr, kTimeout);
            cb->Cancel();
        }
        QX_WAIT_FOR(client->errors >= 1, kTimeout);
        EXPECT_EQ(ERR_ABORTED, client->last_error) << answer;
        EXPECT_EQ(0, client->load_ends) << answer;
        // Exactly one challenge per pass: a cancel or a refusal does not make the engine ask
        // again.
        EXPECT_EQ(1u, client->Auth().size()) << answer;
        CloseAndWait(client);
    }
}

TEST(Authentication, ProxyChallengeAnsweredThroughTheCallback)
{
    std::mutex m;
    std::vector<std::string> targets;
    // The proxy records the target of each request it gets and answers 407 until the
    // Proxy-Authorization header carries puser:ppass.
    ScriptedServer proxy([&](const ScriptedServer::Request& r, ScriptedServer::Conn& c) {
        {
            std::lock_guard<std::mutex> lock(m);
            targets.push_back(r.target);
        }
        if (r.Header("proxy-authorization") != "Basic " + Base64("puser:ppass")) {
            c.Write(ScriptedServer::Response(407, "Proxy Authentication Required", "text/html", Page("Proxy says no"),
                                             "Proxy-Authenticate: Basic realm=\"proxy\"\r\n"));
            return;
        }
        c.Write(ScriptedServer::Response(200, "OK", "text/html", Page("Via proxy")));
    });
    for (bool answer : {true, false}) {
        // Each pass gets its own context, so the proxy preference and anything the first pass left
        // stay out of the second.
        CefRefPtr<CefRequestContext> ctx = FreshContext();
        CefRefPtr<CefDictionaryValue> settings = CefDictionaryValue::Create();
        // fixed_servers with one server sends every request of this context through the loopback
        // proxy.
        settings->SetString("mode", "fixed_servers");
        settings->SetString("server", "127.0.0.1:" + std::to_string(proxy.port()));
        CefRefPtr<CefValue> value = CefValue::Create();
        value->SetDictionary(settings);
        CefString error;
        ASSERT_TRUE(ctx->SetPreference("proxy", value, error)) << error.ToString();

        CefRefPtr<Client> client = new Client();
        client->answer_auth = true;
        // The host never resolves, so the page can only arrive through the proxy.
        Open(client, "http://far-away.test/doc", 0, ctx);
        CefRefPtr<CefAuthCallback> cb;
        QX_WAIT_FOR((cb = client->TakeAuthCallback()) != nullptr, kTimeout);
        std::vector<std::string> auth = client->Auth();
        ASSERT_EQ(1u, auth.size());
        // Marked as a proxy challenge and naming the proxy's address and realm, not the page's
        // host.
        EXPECT_EQ("proxy 127.0.0.1:" + std::to_string(proxy.port()) + " proxy basic io", auth[0]);
        if (answer) {
            // With the right credentials the proxy serves the page, and its title Via proxy marks
            // success.
            cb->Continue("puser", "ppass");
            QX_WAIT_FOR(client->title == "Via proxy", kTimeout);
        } else {
            cb->Cancel();
            QX_WAIT_FOR(client->errors >= 1, kTimeout);
            EXPECT_EQ(ERR_ABORTED, client->last_error);
            EXPECT_EQ(0, client->load_ends);
        }
        {
            std::lock_guard<std::mutex> lock(m);
            ASSERT_FALSE(targets.empty());
            // In both passes the last request the proxy saw carried the page's full URL as its
            // target.
            EXPECT_EQ("http://far-away.test/doc", targets.back());
        }
        CloseAndWait(client);
    }
}

// ---------------------------------------------------------------------------
// Downloads

off_t FileSize(const std::string& path)
{
    struct stat st;
    return stat(path.c_str(), &st) == 0 ? st.st_size : -1;
}

TEST(Downloads, SaveDialogGoesThroughTheDialogHandler)
{
    ScriptedServer server([](const ScriptedServer::Request&, ScriptedServer::Conn& c) {
        // 3000 bytes sent as an attachment named report.bin, which becomes the suggested name.
        c.Write(ScriptedServer::Response(200, "OK", "application/octet-stream", std::string(3000, 'd'),
                                         "Content-Disposition: attachment; filename=\"report.bin\"\r\n"));
    });
    qxtest::TempDir dir("cefengine-req-");
    CefRefPtr<Client> client = new Client();
    client->download_path = dir.path() + "/proposed.bin";
    // With the dialog flag the save dialog goes through OnFileDialog, with the proposed path as
    // its default.
    client->download_dialog = true;
    Open(client, DataUrl(Page("Start")));
    QX_WAIT_FOR(client->load_ends >= 1, kTimeout);
    client->browser->GetHost()->StartDownload(server.Url("/report"));
    QX_WAIT_FOR(client->file_callback != nullptr, kTimeout);
    EXPECT_EQ("report.bin", client->suggested_name);
    ASSERT_EQ(1u, client->file_modes.size());
    // The low bits hold the dialog type; the overwrite prompt is a flag bit above them.
    EXPECT_EQ(FILE_DIALOG_SAVE, client->file_modes[0] & FILE_DIALOG_TYPE_MASK);
    EXPECT_TRUE(client->file_modes[0] & FILE_DIALOG_OVERWRITEPROMPT_FLAG);
    EXPECT_EQ(dir.path() + "/proposed.bin", client->file_default_path);
    std::string chosen = dir.path() + "/chosen.bin";
    CefRefPtr<CefFileDialogCallback> cb = client->file_callback;
    client->file_callback = nullptr;
    // Answered from the IO thread with one path, the one the download must then use.
    CefPostTask(TID_IO, base::Bind([](CefRefPtr<CefFileDialogCallback> c,
                                      std::string path) { c->Continue(0, {CefString(path)}); },
                                   cb, chosen));
    QX_WAIT_FOR(client->download_complete || client->download_canceled, kTimeout);
    EXPECT_TRUE(client->download_complete);
    EXPECT_FALSE(client->download_canceled);
    EXPECT_EQ(chosen, client->full_path);
    // All 3000 bytes ended up at the chosen path.
    EXPECT_EQ(3000, FileSize(chosen));
    // A cancelled save dialog cancels the download.
    client->download_complete = false;
    client->browser->GetHost()->StartDownload(server.Url("/report"));
    QX_WAIT_FOR(client->file_callback != nullptr, kTimeout);
    client->file_callback->Cancel();
    client->file_callback = nullptr;
    // A save dialog cancelled through its callback must cancel the download.
    QX_WAIT_FOR(client->download_canceled, kTimeout);
    EXPECT_FALSE(client->download_complete);
    CloseAndWait(client);
}

TEST(Downloads, ItemCallbackCancelsARunningDownload)
{
    // Set by the server when a write fails after the client has gone.
    std::atomic<bool> peer_gone{false};
    ScriptedServer server([&](const ScriptedServer::Request&, ScriptedServer::Conn& c) {
        // Announces far more than it sends, then trickles until the client goes.
        c.Write(
            "HTTP/1.1 200 OK\r\nContent-Type: application/octet-stream\r\n"
            "Content-Length: 100000000\r\nConnection: close\r\n\r\n");
        while (!c.stopping()) {
            if (!c.Write(std::string(4096, 'x'))) {
                peer_gone = true;
                return;
            }
            g_usleep(20000);
        }
    });
    qxtest::TempDir dir("cefengine-req-");
    CefRefPtr<Client> client = new Client();
    client->download_path = dir.path() + "/big.bin";
    // The client cancels through the item callback as soon as any bytes have arrived.
    client->cancel_downloads = true;
    Open(client, DataUrl(Page("Start")));
    QX_WAIT_FOR(client->load_ends >= 1, kTimeout);
    client->browser->GetHost()->StartDownload(server.Url("/big"));
    QX_WAIT_FOR(client->download_canceled, kTimeout);
    EXPECT_FALSE(client->download_complete);
    // Cancelled by the client, the download is not marked interrupted.
    EXPECT_FALSE(client->download_interrupted);
    EXPECT_GT(client->received, 0);
    // The server's next write fails only once the connection is closed, so this shows the cancel
    // really ended the transfer.
    QX_WAIT_FOR(peer_gone.load(), kTimeout);
    CloseAndWait(client);
}

TEST(Downloads, ServerDroppingTheConnectionInterrupts)
{
    ScriptedServer server([](const ScriptedServer::Request&, ScriptedServer::Conn& c) {
        // Sends 1000 of the 50000 promised bytes, then returns and closes the connection.
        c.Write(
            "HTTP/1.1 200 OK\r\nContent-Type: application/octet-stream\r\n"
            "Content-Length: 50000\r\nConnection: close\r\n\r\n" +
            std::string(1000, 'x'));
    });
    qxtest::TempDir dir("cefengine-req-");
    CefRefPtr<Client> client = new Client();
    client->download_path = dir.path() + "/cut.bin";
    Open(client, DataUrl(Page("Start")));
    QX_WAIT_FOR(client->load_ends >= 1, kTimeout);
    client->browser->GetHost()->StartDownload(server.Url("/cut"));
    // Waits for any end state, so a wrong one fails the checks below and does not time out.
    QX_WAIT_FOR(client->download_interrupted || client->download_complete || client->download_canceled, kTimeout);
    EXPECT_TRUE(client->download_interrupted);
    EXPECT_FALSE(client->download_complete);
    EXPECT_FALSE(client->download_canceled);
    CloseAndWait(client);
}

// ---------------------------------------------------------------------------
// JavaScript and file dialogs

TEST(Dialogs, AlertConfirmPromptAnsweredLater)
{
    ScriptedServer server([](const ScriptedServer::Request&, ScriptedServer::Conn& c) {
        // The page runs alert, confirm and prompt from a timer, each blocking until answered, then
        // writes the answers into its title.
        c.Write(ScriptedServer::Response(200, "OK", "text/html",
                                         Page("Dialogs",
                                              "<script>setTimeout(function() {"
                                              "alert('hello');"
                                              "var c = confirm('sure?');"
                                              "var p = prompt('name?', 'default name');"
                                              "document.title = 'answers:' + c + ':' + p; }, 0);</script>")));
    });
    CefRefPtr<Client> client = new Client();
    Open(client, server.Url("/dialogs"));
    std::string origin = "http://127.0.0.1:" + std::to_string(server.port());
    struct Step {
        cef_jsdialog_type_t type;
        std::string message, default_text;
        bool ok;
        std::string input;
    };
    // Confirm answered false and prompt answered "typed text" give the title answers:false:typed
    // text.
    const Step steps[] = {
        {JSDIALOGTYPE_ALERT, "hello", "", true, ""},
        {JSDIALOGTYPE_CONFIRM, "sure?", "", false, ""},
        {JSDIALOGTYPE_PROMPT, "name?", "default name", true, "typed text"},
    };
    for (const Step& s : steps) {
        // The next dialog arrives only after the previous answer, since the script is blocked
        // until then.
        QX_WAIT_FOR(client->js_callback != nullptr, kTimeout);
        EXPECT_EQ(std::to_string(s.type) + "|" + origin + "|" + s.message + "|" + s.default_text,
                  client->dialogs.back());
        CefRefPtr<CefJSDialogCallback> cb = client->js_callback;
        client->js_callback = nullptr;
        // Answered 10 ms later from the IO thread, after OnJSDialog has returned.
        CefPostDelayedTask(
            TID_IO,
            base::Bind([](CefRefPtr<CefJSDialogCallback> c, bool ok, std::string in) { c->Continue(ok, in); }, cb, s.ok,
                       s.input),
            10);
    }
    QX_WAIT_FOR(client->title == "answers:false:typed text", kTimeout);
    // Each of the three dialogs must report its close.
    EXPECT_EQ(3, client->dialogs_closed);
    // A new navigation resets the dialog state.
    int resets = client->resets;
    // A navigation must reset dialog state: resets rises above its count from before.
    client->browser->GetMainFrame()->LoadURL(DataUrl(Page("Next")));
    QX_WAIT_FOR(client->title == "Next", kTimeout);
    EXPECT_GT(client->resets, resets);
    CloseAndWait(client);
}

TEST(Dialogs, PageFileInputIsAnsweredThroughOnFileDialog)
{
    // A real parent window so the clicks reach the view.
    TestWindow w;
    qxtest::TempDir dir("cefengine-req-");
    std::string a = dir.path() + "/a.txt", b = dir.path() + "/b.png";
    // File sizes 3 and 2 bytes give the title a.txt=3,b.png=2 when both are chosen.
    g_file_set_contents(a.c_str(), "aaa", -1, nullptr);
    g_file_set_contents(b.c_str(), "bb", -1, nullptr);
    CefRefPtr<Client> client = new Client();
    Open(client,
         DataUrl(Page("Pick",
                      "<input id='f' type='file' multiple accept='image/*,text/plain'"
                      " style='position:fixed;left:0;top:0;width:100%;height:100%'"
                      " onchange=\"document.title = Array.from(this.files).map("
                      "function(x) { return x.name + '=' + x.size; }).join(',')\">")),
         w.xid());
    QX_WAIT_FOR(client->load_ends >= 1, kTimeout);
    WebKitWebView* view = ViewOf(client->browser);
    ASSERT_NE(nullptr, view);
    // Cancelled first; the page keeps no files and can ask again.
    Click(GTK_WIDGET(view), 100, 100, 1);
    QX_WAIT_FOR(client->file_callback != nullptr, kTimeout);
    ASSERT_EQ(1u, client->file_modes.size());
    // The multiple attribute gives an open-multiple dialog; the accept list becomes one filter per
    // entry.
    EXPECT_EQ(FILE_DIALOG_OPEN_MULTIPLE, client->file_modes[0]);
    EXPECT_EQ((std::vector<std::string>{"image/*", "text/plain"}), client->file_filters);
    client->file_callback->Cancel();
    client->file_callback = nullptr;
    // After the cancel a second click must open a second dialog.
    Click(GTK_WIDGET(view), 100, 100, 1);
    QX_WAIT_FOR(client->file_callback != nullptr, kTimeout);
    EXPECT_EQ(2u, client->file_modes.size());
    CefRefPtr<CefFileDialogCallback> cb = client->file_callback;
    client->file_callback = nullptr;
    // Both paths given from another thread; the page sees them as its selected files.
    std::thread([cb, a, b] { cb->Continue(0, {CefString(a), CefString(b)}); }).join();
    QX_WAIT_FOR(client->title == "a.txt=3,b.png=2", kTimeout);
    CloseAndWait(client);
}

TEST(Dialogs, HostFileDialogAsksTheClientFirst)
{
    class Result : public CefRunFileDialogCallback {
    public:
        // Counts dismissals and keeps the filter index and paths it was dismissed with.
        void OnFileDialogDismissed(int filter, const std::vector<CefString>& paths) override
        {
            ++calls;
            index = filter;
            for (auto& p : paths)
                this->paths.push_back(p.ToString());
        }
        int calls = 0, index = -1;
        std::vector<std::string> paths;
        IMPLEMENT_REFCOUNTING(Result);
    };
    CefRefPtr<Client> client = new Client();
    Open(client, DataUrl(Page("Host")));
    QX_WAIT_FOR(client->load_ends >= 1, kTimeout);
    CefRefPtr<Result> result = new Result();
    // Folder mode, a default path, two filters and filter 1 selected must reach the client
    // unchanged.
    client->browser->GetHost()->RunFileDialog(FILE_DIALOG_OPEN_FOLDER, "Pick a folder", "/tmp/", {".txt", "image/png"},
                                              1, result.get());
    QX_WAIT_FOR(client->file_callback != nullptr, kTimeout);
    EXPECT_EQ(FILE_DIALOG_OPEN_FOLDER, client->file_modes.back());
    EXPECT_EQ("/tmp/", client->file_default_path);
    EXPECT_EQ((std::vector<std::string>{".txt", "image/png"}), client->file_filters);
    // The host's callback must then report index 1 and the one path.
    client->file_callback->Continue(1, {CefString("/tmp")});
    client->file_callback = nullptr;
    QX_WAIT_FOR(result->calls == 1, kTimeout);
    EXPECT_EQ(1, result->index);
    EXPECT_EQ(std::vector<std::string>{"/tmp"}, result->paths);
    // Cancelled: dismissed with no paths.
    CefRefPtr<Result> cancelled = new Result();
    // A cancelled dialog must still be dismissed once, with no paths.
    client->browser->GetHost()->RunFileDialog(FILE_DIALOG_OPEN, "", "", {}, 0, cancelled.get());
    QX_WAIT_FOR(client->file_callback != nullptr, kTimeout);
    client->file_callback->Cancel();
    client->file_callback = nullptr;
    QX_WAIT_FOR(cancelled->calls == 1, kTimeout);
    EXPECT_TRUE(cancelled->paths.empty());
    CloseAndWait(client);
}

TEST(Dialogs, ExtensionsForMimeTypes)
{
    struct Case {
        std::string mime;
        std::string expected;  // one extension that must be listed
    };
    const Case cases[] = {
        {"image/png", "png"}, {"image/*", "jpg"}, {"image/*", "gif"}, {"text/plain", "txt"}, {"TEXT/HTML", "html"},
    };
    for (const Case& c : cases) {
        std::vector<CefString> ext;
        CefGetExtensionsForMimeType(c.mime, ext);
        bool found = false;
        for (auto& e : ext)
            found = found || e.ToString() == c.expected;
        EXPECT_TRUE(found) << c.mime << " lacks " << c.expected;
    }
    std::vector<CefString> none;
    // One vector takes both calls, so neither the empty type nor the unknown one may add anything.
    CefGetExtensionsForMimeType("", none);
    CefGetExtensionsForMimeType("no/such-type", none);
    EXPECT_TRUE(none.empty());
    // The reverse direction: an extension maps back to its MIME type.
    EXPECT_EQ("image/png", CefGetMimeType("png").ToString());
}

// ---------------------------------------------------------------------------
// Schemes

class ChunkHandler : public CefResourceHandler {
public:
    // reads and cancels point at counters owned by the caller, which must outlive the handler;
    // several handlers may share them.
    ChunkHandler(std::string body, bool refuse, std::atomic<int>* reads, std::atomic<int>* cancels, bool stall = false)
        : body_(std::move(body)), refuse_(refuse), stall_(stall), reads_(reads), cancels_(cancels)
    {}
    bool ProcessRequest(CefRefPtr<CefRequest> request, CefRefPtr<CefCallback> callback) override
    {
        EXPECT_TRUE(CefCurrentlyOn(TID_IO));
        // Refusing makes the engine fail the load as aborted.
        if (refuse_)
            return false;
        // Headers become available later, from another task.
        CefPostTask(TID_IO, base::Bind([](CefRefPtr<CefCallback> c) { c->Continue(); }, callback));
        // Headers become ready only when the posted Continue runs, so the engine must wait for the
        // callback.
        return true;
    }
    void GetResponseHeaders(CefRefPtr<CefResponse> response, int64& length, CefString& redirect) override
    {
        response->SetStatus(200);
        response->SetMimeType("text/html");
        // -1 means no length is known; the engine reads until ReadResponse returns false.
        length = -1;
    }
    bool ReadResponse(void* out, int to_read, int& read, CefRefPtr<CefCallback> callback) override
    {
        EXPECT_TRUE(CefCurrentlyOn(TID_IO));
        // The counter is shared with every handler of the same factory, so its parity and total
        // span all of their reads.
        ++*reads_;
        read = 0;
        // At the end of the body, false with read 0 ends the response.
        if (offset_ >= body_.size())
            return false;
        // A stalled body: after the first chunk no more data ever comes.
        if (stall_ && offset_ > 0) {
            // The callback is kept and never called, so the load waits until the engine cancels
            // this handler.
            held_ = callback;
            return true;
        }
        // Every other read answers later through the callback.
        if (!pending_ && (*reads_ % 2) == 0) {
            pending_ = true;
            CefPostTask(TID_IO, base::Bind([](CefRefPtr<CefCallback> c) { c->Continue(); }, callback));
            return true;
        }
        pending_ = false;
        // At most 7 bytes a read: the 366-byte page of ChunkFactory takes 53 data reads, plus the
        // deferred ones, which is why the test expects more than 40.
        size_t n = std::min<size_t>({static_cast<size_t>(to_read), 7, body_.size() - offset_});
        memcpy(out, body_.data() + offset_, n);
        offset_ += n;
        read = static_cast<int>(n);
        return true;
    }
    // Only counts the cancel, so tests can see that the engine reached the handler.
    void Cancel() override { ++*cancels_; }

private:
    std::string body_;
    bool refuse_;
    bool stall_;
    size_t offset_ = 0;
    bool pending_ = false;
    // Holds the stalled read's callback so it stays alive until the handler is cancelled.
    CefRefPtr<CefCallback> held_;
    std::atomic<int>* reads_;
    std::atomic<int>* cancels_;
    IMPLEMENT_REFCOUNTING(ChunkHandler);
};

class ChunkFactory : public CefSchemeHandlerFactory {
public:
    CefRefPtr<CefResourceHandler> Create(CefRefPtr<CefBrowser> browser, CefRefPtr<CefFrame> frame,
                                         const CefString& scheme, CefRefPtr<CefRequest> request) override
    {
        // Handlers are created on the IO thread; each call records the URL, the scheme and whether
        // a browser was given.
        EXPECT_TRUE(CefCurrentlyOn(TID_IO));
        std::string url = request->GetURL().ToString();
        {
            std::lock_guard<std::mutex> lock(mutex);
            urls.push_back(url + " " + scheme.ToString() + (browser ? " browser" : " no-browser"));
        }
        std::string body = Page("Chunked page", std::string(300, '.'));
        // Every handler serves the same 366-byte page; /refuse in the URL makes it refuse the
        // request, /stall makes it stop after the first chunk.
        return new ChunkHandler(body, url.find("/refuse") != std::string::npos, &reads, &cancels,
                                url.find("/stall") != std::string::npos);
    }
    std::mutex mutex;
    std::vector<std::string> urls;
    // Atomic because handlers count on the IO thread while the test reads on its own.
    std::atomic<int> reads{0}, cancels{0};
    IMPLEMENT_REFCOUNTING(ChunkFactory);
};

TEST(Schemes, HandlerServesInSmallChunksAndCanRefuse)
{
    CefRefPtr<ChunkFactory> factory = new ChunkFactory();
    // An empty domain name matches every host of the scheme; the same factory serves both schemes.
    ASSERT_TRUE(CefRegisterSchemeHandlerFactory("qxsecure", "", factory.get()));
    ASSERT_TRUE(CefRegisterSchemeHandlerFactory("qxplain", "", factory.get()));
    CefRefPtr<Client> client = new Client();
    Open(client, "qxsecure://host/page");
    QX_WAIT_FOR(client->title == "Chunked page", kTimeout);
    EXPECT_EQ(0, client->errors);
    // Served in chunks of at most 7 bytes with every other read deferred, the 366-byte page takes
    // well over 40 reads.
    EXPECT_GT(factory->reads.load(), 40);
    {
        std::lock_guard<std::mutex> lock(factory->mutex);
        ASSERT_FALSE(factory->urls.empty());
        // The first request names its URL and scheme and came with a browser.
        EXPECT_EQ("qxsecure://host/page qxsecure browser", factory->urls[0]);
    }
    // The flags the application declared reach the engine's security manager.
    WebKitSecurityManager* sec =
        webkit_web_context_get_security_manager(webkit_web_view_get_context(ViewOf(client->browser)));
    EXPECT_TRUE(webkit_security_manager_uri_scheme_is_secure(sec, "qxsecure"));
    EXPECT_FALSE(webkit_security_manager_uri_scheme_is_secure(sec, "qxplain"));
    EXPECT_TRUE(webkit_security_manager_uri_scheme_is_cors_enabled(sec, "qxplain"));
    EXPECT_FALSE(webkit_security_manager_uri_scheme_is_local(sec, "qxsecure"));
    // A handler that refuses the request fails the load as aborted; the
    // handler hears of the cancel.
    int cancels = factory->cancels.load();
    // The refused load must abort without replacing the page: the title stays Chunked page, and
    // the handler gets exactly one cancel.
    client->browser->GetMainFrame()->LoadURL("qxplain://host/refuse");
    QX_WAIT_FOR(client->errors >= 1, kTimeout);
    EXPECT_EQ(ERR_ABORTED, client->last_error);
    EXPECT_EQ("Chunked page", client->title);
    EXPECT_EQ(cancels + 1, factory->cancels.load());
    // A body that stalls is cancelled at the handler when the page leaves it.
    cancels = factory->cancels.load();
    int reads_before = factory->reads.load();
    client->browser->GetMainFrame()->LoadURL("qxplain://host/stall");
    // Waits until the stall load's handler has been read from, so it exists and is in the body
    // when the page leaves.
    QX_WAIT_FOR(factory->reads.load() >= reads_before + 2, kTimeout);
    client->browser->GetMainFrame()->LoadURL(DataUrl(Page("Left")));
    QX_WAIT_FOR(client->title == "Left", kTimeout);
    // Leaving the stalled page must cancel its handler exactly once.
    QX_WAIT_FOR(factory->cancels.load() == cancels + 1, kTimeout);
    // The request handler's resource handler comes before the factory.
    std::atomic<int> reads{0}, handler_cancels{0};
    {
        std::lock_guard<std::mutex> lock(client->mutex);
        // The override has counters of its own and is set under the client's mutex, since
        // GetResourceHandler reads it on the IO thread.
        client->resource_override = new ChunkHandler(Page("From the request handler"), false, &reads, &handler_cancels);
    }
    size_t created = 0;
    {
        std::lock_guard<std::mutex> lock(factory->mutex);
        // The number of handlers the factory made so far; it must not change for the override
        // load.
        created = factory->urls.size();
    }
    client->browser->GetMainFrame()->LoadURL("qxsecure://host/override");
    QX_WAIT_FOR(client->title == "From the request handler", kTimeout);
    EXPECT_TRUE(client->resource_handler_io);
    {
        std::lock_guard<std::mutex> lock(factory->mutex);
        // The factory made no handler: the request handler's came first.
        EXPECT_EQ(created, factory->urls.size());
    }
    CloseAndWait(client);
    // Removes both registrations, so no later test is served by this factory and its counters.
    CefClearSchemeHandlerFactories();
}

// ---------------------------------------------------------------------------
// Navigation and requests

TEST(Navigation, OnBeforeBrowseCancelsAPageNavigation)
{
    ScriptedServer server([](const ScriptedServer::Request& r, ScriptedServer::Conn& c) {
        c.Write(ScriptedServer::Response(200, "OK", "text/html",
                                         Page("First",
                                              "<script>setTimeout(function() { location.href = '/blocked'; }, 0);"
                                              "</script>")));
    });
    CefRefPtr<Client> client = new Client();
    // block_url is matched as a prefix of the navigation's URL.
    client->block_url = server.Url("/blocked");
    Open(client, server.Url("/first"));
    // The page's title may reach the client after the cancelled navigation's
    // error: wait for both.
    QX_WAIT_FOR(client->errors >= 1 && client->title == "First", kTimeout);
    EXPECT_EQ(ERR_ABORTED, client->last_error);
    // Two navigations were seen: the first page, then the blocked one.
    ASSERT_EQ(2u, client->browsed.size());
    EXPECT_EQ(server.Url("/blocked"), client->browsed[1]);
    // The server saw one request only, so the blocked navigation never reached the network.
    EXPECT_EQ(1, server.requests());
    EXPECT_EQ("First", client->title);
    // Resources of the page were announced on the IO thread.
    std::vector<std::string> loads = client->BeforeLoads();
    ASSERT_FALSE(loads.empty());
    // The main document's request was the first announced, and on the IO thread.
    EXPECT_EQ(server.Url("/first") + " io", loads[0]);
    CloseAndWait(client);
}

TEST(Navigation, UnservedSchemeGoesToOnProtocolExecution)
{
    CefRefPtr<Client> client = new Client();
    Open(client, DataUrl(Page("Stay")));
    // The engine ends the load before the page's title arrives.
    QX_WAIT_FOR(client->load_ends >= 1 && client->title == "Stay", kTimeout);
    // qxexternal has no handler or registration, so the load goes to OnProtocolExecution; the
    // client refuses it and the page stays.
    client->browser->GetMainFrame()->LoadURL("qxexternal:open?item=1");
    QX_WAIT_FOR(!client->protocol_urls.empty(), kTimeout);
    EXPECT_EQ("qxexternal:open?item=1", client->protocol_urls[0]);
    EXPECT_EQ("Stay", client->title);
    CloseAndWait(client);
}

TEST(Navigation, RenderProcessTerminationReachesTheHandler)
{
    CefRefPtr<Client> client = new Client();
    Open(client, DataUrl(Page("Alive")));
    QX_WAIT_FOR(client->load_ends >= 1, kTimeout);
    WebKitWebView* view = ViewOf(client->browser);
    ASSERT_NE(nullptr, view);
    // Kills the web process; the client must hear of it as killed.
    webkit_web_view_terminate_web_process(view);
    QX_WAIT_FOR(!client->terminations.empty(), kTimeout);
    EXPECT_EQ(TS_PROCESS_WAS_KILLED, client->terminations[0]);
    // The browser can load again in a new process.
    client->browser->GetMainFrame()->LoadURL(DataUrl(Page("Again")));
    QX_WAIT_FOR(client->title == "Again", kTimeout);
    CloseAndWait(client);
}

// ---------------------------------------------------------------------------
// Context menu, keys, developer tools

TEST(Input, ClearedContextMenuShowsNoMenu)
{
    TestWindow w;
    CefRefPtr<Client> client = new Client();
    // A real parent window so the right-clicks reach the view.
    Open(client,
         DataUrl(Page("Menu",
                      "<a href='http://127.0.0.1:1/x' style='display:block;"
                      "width:100%;height:400px'>link</a>")),
         w.xid());
    QX_WAIT_FOR(client->load_ends >= 1, kTimeout);
    WebKitWebView* view = ViewOf(client->browser);
    ASSERT_NE(nullptr, view);
    // Every menu the toolkit shows, the engine's included.
    int menus_shown = 0;
    // Counts every GtkMenu shown by any widget, including one shown only briefly.
    cefengine_test::EmissionWatch shows(GTK_TYPE_WIDGET, "show", [&](guint, const GValue* params) {
        if (GTK_IS_MENU(g_value_get_object(&params[0])))
            ++menus_shown;
    });
    // Button 3 is a right click, which opens the context menu.
    Click(GTK_WIDGET(view), 50, 50, 3);
    QX_WAIT_FOR(client->menus == 1, kTimeout);
    EXPECT_GT(client->menu_items, 0);
    EXPECT_TRUE(client->menu_flags & CM_TYPEFLAG_LINK);
    EXPECT_EQ("http://127.0.0.1:1/x", client->menu_link);
    // The cleared model shows no menu.
    EXPECT_FALSE(MenuShown());
    // Kept items do show the engine's menu; a menu of the first click would
    // have come before it (and taken the second click).
    client->clear_menu = false;
    // With items kept, the same click must show the engine's menu.
    Click(GTK_WIDGET(view), 50, 50, 3);
    QX_WAIT_FOR(client->menus == 2, kTimeout);
    QX_WAIT_FOR(MenuShown(), kTimeout);
    // Exactly one menu was ever shown, so the first click's cleared menu never appeared.
    EXPECT_EQ(1, menus_shown);
    // Closes the shown menu so it does not take input in later tests.
    PopDownMenus();
    CloseAndWait(client);
}

TEST(Input, PreKeyEventSeesKeysBeforeThePage)
{
    TestWindow w;
    CefRefPtr<Client> client = new Client();
    Open(client,
         DataUrl(Page("Keys",
                      "<script>document.addEventListener('keydown', function(e) {"
                      "document.title = 'page:' + e.key; });</script>")),
         w.xid());
    QX_WAIT_FOR(client->load_ends >= 1, kTimeout);
    WebKitWebView* view = ViewOf(client->browser);
    ASSERT_NE(nullptr, view);
    // Focus on the view so the synthetic keys go to it.
    gtk_widget_grab_focus(GTK_WIDGET(view));
    // Swallowed by OnPreKeyEvent: the page never sees it.
    client->swallow_key = 'A';
    PressKey(GTK_WIDGET(view), GDK_KEY_a);
    // The press and release each pass through OnPreKeyEvent, so at least two events arrive.
    QX_WAIT_FOR(client->pre_keys.size() >= 2, kTimeout);
    EXPECT_EQ(KEYEVENT_RAWKEYDOWN, client->pre_keys[0].type);
    EXPECT_EQ('A', client->pre_keys[0].windows_key_code);
    // The key code is the upper-case letter, the character the lower-case one typed.
    EXPECT_EQ(static_cast<char16>('a'), client->pre_keys[0].character);
    EXPECT_EQ(KEYEVENT_KEYUP, client->pre_keys[1].type);
    // Passed on: the page gets it.
    PressKey(GTK_WIDGET(view), GDK_KEY_b);
    QX_WAIT_FOR(client->title == "page:b", kTimeout);
    size_t downs = 0, a_downs = 0;
    for (auto& k : client->pre_keys) {
        // Each comparison adds 0 or 1, so these count the key-down events for B and for A.
        downs += k.type == KEYEVENT_RAWKEYDOWN && k.windows_key_code == 'B';
        a_downs += k.type == KEYEVENT_RAWKEYDOWN && k.windows_key_code == 'A';
    }
    EXPECT_EQ(1u, downs);
    // One key-down each: pressing b sent no second event for a.
    EXPECT_EQ(1u, a_downs);
    // The page did not consume "b": it reaches OnKeyEvent after the page.
    QX_WAIT_FOR(!client->keys.empty(), kTimeout);
    // Only b reached OnKeyEvent: the swallowed a never got past OnPreKeyEvent.
    EXPECT_EQ('B', client->keys[0].windows_key_code);
    for (auto& k : client->keys)
        EXPECT_NE('A', k.windows_key_code);
    CloseAndWait(client);
}

TEST(Input, DevToolsOpenInAWindowOfTheirOwn)
{
    TestWindow w;
    CefRefPtr<Client> client = new Client();
    Open(client, DataUrl(Page("Inspect")), w.xid());
    QX_WAIT_FOR(client->load_ends >= 1, kTimeout);
    CefRefPtr<CefBrowserHost> host = client->browser->GetHost();
    // No tools yet: HasDevTools must turn true only after ShowDevTools.
    EXPECT_FALSE(host->HasDevTools());
    CefWindowInfo info;
    CefBrowserSettings settings;
    // An empty window info, with this client for the tools browser.
    host->ShowDevTools(info, client.get(), settings, CefPoint(0, 0));
    QX_WAIT_FOR(host->HasDevTools(), kTimeout);
    WebKitWebInspector* inspector = webkit_web_view_get_inspector(ViewOf(client->browser));
    // The inspector is detached, so the tools are in a window of their own.
    EXPECT_FALSE(webkit_web_inspector_is_attached(inspector));
    host->CloseDevTools();
    QX_WAIT_FOR(!host->HasDevTools(), kTimeout);
    CloseAndWait(client);
}

// Drags files from a window of this process onto the browser with the X
// server's pointer (xdotool), as a user would.
class FileDragSource {
public:
    explicit FileDragSource(std::vector<std::string> uris) : uris_(std::move(uris))
    {
        // Placed at 700,20 and 100x100, so the screen point 750,70 used to press lies inside it.
        window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
        gtk_window_move(GTK_WINDOW(window), 700, 20);
        gtk_window_set_default_size(GTK_WINDOW(window), 100, 100);
        GtkWidget* box = gtk_event_box_new();
        gtk_container_add(GTK_CONTAINER(window), box);
        // Ahead of the drag source's own handler, which may take the press.
        g_signal_connect(box, "event", G_CALLBACK(+[](GtkWidget*, GdkEvent* event, gpointer self) -> gboolean {
                             if (event->type == GDK_BUTTON_PRESS)
                                 static_cast<FileDragSource*>(self)->pressed_ = true;
                             return FALSE;
                         }),
                         this);
        // Offers text/uri-list with a copy action, dragged with button 1.
        GtkTargetEntry target = {const_cast<gchar*>("text/uri-list"), 0, 0};
        gtk_drag_source_set(box, GDK_BUTTON1_MASK, &target, 1, GDK_ACTION_COPY);
        g_signal_connect(
            box, "drag-data-get",
            G_CALLBACK(+[](GtkWidget*, GdkDragContext*, GtkSelectionData* sel, guint, guint, gpointer self) {
                auto* me = static_cast<FileDragSource*>(self);
                // A null-terminated array of pointers into uris_, which keeps owning the strings.
                std::vector<gchar*> ptrs;
                for (auto& u : me->uris_)
                    ptrs.push_back(const_cast<gchar*>(u.c_str()));
                ptrs.push_back(nullptr);
                gtk_selection_data_set_uris(sel, ptrs.data());
            }),
            this);
        g_signal_connect(box, "drag-begin", G_CALLBACK(+[](GtkWidget*, GdkDragContext*, gpointer self) {
                             // Sets began_ when GTK starts the drag, which DragTo waits for before
                             // moving onto the target.
                             static_cast<FileDragSource*>(self)->began_ = true;
                         }),
                         this);
        g_signal_connect(box, "drag-end", G_CALLBACK(+[](GtkWidget*, GdkDragContext*, gpointer self) {
                             // Sets ended_ when the drag is over, whether the target took the drop
                             // or refused it.
                             static_cast<FileDragSource*>(self)->ended_ = true;
                         }),
                         this);
        // Mapped as the X server sees it, not only in GTK's books: the
        // pointer xdotool moves is the server's.
        g_signal_connect(window, "map-event", G_CALLBACK(+[](GtkWidget*, GdkEvent*, gpointer self) -> gboolean {
                             static_cast<FileDragSource*>(self)->shown_ = true;
                             return FALSE;
                         }),
                         this);
        gtk_widget_show_all(window);
    }
    ~FileDragSource() { gtk_widget_destroy(window); }

    // True once the X server has mapped the window, only then may the pointer be pressed in it.
    bool shown() const { return shown_; }

    // Presses in the source, moves onto x, y of the screen until |entered|
    // holds and on until |settled| holds, releases, and waits for the drag's
    // end. Each step waits for the event of the one before (the engine's drop
    // target acts on a motion only once it has the drag's data, so the
    // pointer moves by a pixel at a time until the page has seen it), so a
    // busy machine only makes it slower. A message says which step failed.
    std::string DragTo(int x, int y, const std::function<bool()>& entered, const std::function<bool()>& settled)
    {
        // Cleared so a second DragTo on this source does not see the first drag's events.
        pressed_ = began_ = ended_ = false;
        // 750,70 is inside the source window, at 700,20 and 100x100.
        if (!Xdotool("mousemove 750 70 mousedown 1"))
            return "xdotool failed to press";
        if (!RunUntil([&] { return pressed_; }, kTimeout))
            return "the source saw no press";
        // Beyond GTK's drag threshold, inside the source.
        if (!Xdotool("mousemove 740 75 mousemove 720 90"))
            return "xdotool failed to move";
        if (!RunUntil([&] { return began_; }, kTimeout))
            return "no drag began";
        if (!MoveUntil(x, y, entered))
            return "the target heard of no drag";
        // Moves on to 5 px further, so the target sees later motion after it has its data.
        if (!MoveUntil(x + 5, y + 5, settled))
            return "the target did not settle on the drag";
        if (!Xdotool("mouseup 1"))
            return "xdotool failed to release";
        if (!RunUntil([&] { return ended_; }, kTimeout))
            return "the drag did not end";
        // An empty message means every step succeeded.
        return "";
    }

    // Public so the test can reach the source window directly.
    GtkWidget* window;

private:
    // Moves the pointer to x, y and then by a pixel back and forth, each move
    // once the one before has been handled, until |done| holds (false when it
    // did not within kTimeout).
    bool MoveUntil(int x, int y, const std::function<bool()>& done)
    {
        // Counted from the start of this call, so each MoveUntil gets the full timeout.
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(kTimeout);
        for (int i = 0;; ++i) {
            // i % 2 alternates between x and x + 1, so every move changes the position and the X
            // server reports motion each time.
            if (!Xdotool("mousemove " + std::to_string(x + i % 2) + " " + std::to_string(y)))
                return false;
            // Runs pending events so the target handles this move before done is checked.
            qxtest::pumpPending();
            if (done())
                return true;
            if (std::chrono::steady_clock::now() > deadline)
                return false;
        }
    }

    // Runs xdotool with |commands| to its end (the loop runs meanwhile).
    bool Xdotool(const std::string& commands)
    {
        std::string cmd = "xdotool " + commands;
        gchar** argv = nullptr;
        // The command line is split as a shell would; a parse failure counts as a failed step.
        if (!g_shell_parse_argv(cmd.c_str(), nullptr, &argv, nullptr))
            return false;
        GPid pid = 0;
        // DO_NOT_REAP keeps the child for the watch below, which gets its exit status.
        bool ok = g_spawn_async(nullptr, argv, nullptr,
                                static_cast<GSpawnFlags>(G_SPAWN_SEARCH_PATH | G_SPAWN_DO_NOT_REAP_CHILD), nullptr,
                                nullptr, &pid, nullptr);
        g_strfreev(argv);
        if (!ok)
            return false;
        bool done = false;
        int status = -1;
        struct Exit {
            bool* done;
            int* status;
        } exit_info{&done, &status};
        // The watch writes into exit_info on this stack and closes the pid once xdotool exits.
        g_child_watch_add(
            pid,
            +[](GPid p, gint st, gpointer d) {
                auto* e = static_cast<Exit*>(d);
                *e->status = st;
                *e->done = true;
                g_spawn_close_pid(p);
            },
            &exit_info);
        RunUntil([&] { return done; }, kTimeout);
        // Success needs the child to have exited within the timeout with a wait status of 0.
        return done && status == 0;
    }

    std::vector<std::string> uris_;
    bool shown_ = false;
    bool pressed_ = false;
    bool began_ = false;
    bool ended_ = false;
};

TEST(Input, DragEnterSeesDraggedFilesAndCanRefuseTheDrop)
{
    qxtest::TempDir dir("cefengine-req-");
    std::string file = dir.path() + "/dragged.txt";
    g_file_set_contents(file.c_str(), "drag", -1, nullptr);
    gchar* uri = g_filename_to_uri(file.c_str(), nullptr, nullptr);
    std::string file_uri = uri;
    g_free(uri);
    // The first pass lets the drop through; the second refuses it in OnDragEnter.
    for (bool refuse : {false, true}) {
        TestWindow w;
        // At 0,0 the browser's 640x480 area covers the screen point 200,200 the drag goes to.
        gtk_window_move(GTK_WINDOW(w.window), 0, 0);
        CefRefPtr<Client> client = new Client();
        client->refuse_drops = refuse;
        Open(client,
             DataUrl(Page("Drop",
                          "<div style='position:fixed;left:0;top:0;width:100%;"
                          "height:100%'></div><script>"
                          "var overs = 0;"
                          "document.addEventListener('dragover', function(e) {"
                          " e.preventDefault(); document.title = 'over ' + (++overs); });"
                          "document.addEventListener('drop', function(e) {"
                          " e.preventDefault();"
                          " document.title = 'dropped'; });"
                          "</script>")),
             w.xid());
        QX_WAIT_FOR(client->load_ends >= 1 && client->title == "Drop", kTimeout);
        FileDragSource source({file_uri});
        // The pointer may not be pressed in the source before the X server has mapped it.
        QX_WAIT_FOR(source.shown(), kTimeout);
        // The engine drops only what the page accepted in an answer to an
        // earlier motion. Each dragover's title change comes just ahead of
        // that motion's answer, so the second one's title says the first
        // answer has arrived. A refused drag never reaches the page.
        auto overs = [&](int n) {
            // Reads N from a title "over N": "over 3" passes overs(2). A refused drag never
            // reaches the page, so for refuse every condition holds at once.
            return refuse || (client->title.compare(0, 5, "over ") == 0 && std::atoi(client->title.c_str() + 5) >= n);
        };
        auto entered = [&] { return !client->drags.empty() && overs(1); };
        auto settled = [&] { return overs(2); };
        // An empty result means every step of the drag completed; otherwise the message names the
        // one that failed.
        ASSERT_EQ("", source.DragTo(200, 200, entered, settled)) << refuse << ", title " << client->title;
        // Asked once per drag, with the file.
        EXPECT_EQ(1u, client->drags.size()) << refuse;
        // The client was asked once for this drag and saw it as a file drag carrying the one path.
        EXPECT_EQ("file " + file, client->drags[0]) << refuse;
        if (!refuse) {
            // Accepted: the page got the drop.
            QX_WAIT_FOR(client->title == "dropped", kTimeout);
        } else {
            // A script sent after the drag's end runs after any drop the page
            // was given: its title change tells that none was.
            client->browser->GetMainFrame()->ExecuteJavaScript("document.title += ' then checked';", "", 0);
            QX_WAIT_FOR(client->title != "Drop", kTimeout);
            EXPECT_EQ("Drop then checked", client->title);
        }
        CloseAndWait(client);
    }
}

// Declares the test schemes as CEF applications do.
class SchemeApp : public CefApp {
public:
    void OnRegisterCustomSchemes(CefRawPtr<CefSchemeRegistrar> registrar) override
    {
        // Both schemes are not standard, not local, not display-isolated, CORS-enabled and not
        // CSP-bypassing; only qxsecure is secure.
        registrar->AddCustomScheme("qxsecure", false, false, false, true, true, false);
        registrar->AddCustomScheme("qxplain", false, false, false, false, true, false);
    }
    IMPLEMENT_REFCOUNTING(SchemeApp);
};

}  // namespace

int main(int argc, char** argv)
{
    ::testing::InitGoogleTest(&argc, argv);
    ::testing::AddGlobalTestEnvironment(new cefengine_test::EngineEnvironment(new SchemeApp()));
    return RUN_ALL_TESTS();
}
