// The recording client and helpers shared by the request tests of the
// engine layer (the program's main is in requests_gui_main.cpp).
#pragma once

#include <gtest/gtest.h>
// After gtest: X11's macros (None) clash with its names.
#include <gdk/gdkx.h>
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <mutex>
#include <string>
#include <vector>

#include "include/cef_app.h"
#include "include/cef_browser.h"
#include "include/cef_client.h"
#include "include/cef_engine_layer.h"
#include "include/cef_request_context.h"
#include "qxtest/gtk_test_window.h"
#include "qxtest/scripted_server.h"
#include "tests/recording_client.h"
#include "tests/test_support.h"

namespace requests_test {

using qxtest::DataUrl;
using qxtest::Click;
using qxtest::TestWindow;

using cefengine_test::CloseAndWait;
using cefengine_test::Open;
using cefengine_test::RecordingClient;
using cefengine_test::RunUntil;
using qxtest::ScriptedServer;

// The bound given to every QX_WAIT_FOR in these tests.
const int kTimeout = 20000;

// Inserts title and body unescaped, so a body may carry scripts and markup. Page("A") gives
// "<html><head><title>A</title></head><body></body></html>".
inline std::string Page(const std::string& title, const std::string& body = "")
{
    return "<html><head><title>" + title + "</title></head><body>" + body + "</body></html>";
}

// Records every callback the tests look at; behaviour set per test. The life
// span, load, display and request callbacks are RecordingClient's; this one
// adds the status and error text of loads, the page title, requests,
// certificates, authentication, dialogs, downloads, menus, keys and drags.
class Client : public RecordingClient,
               public CefDialogHandler,
               public CefDownloadHandler,
               public CefContextMenuHandler,
               public CefKeyboardHandler,
               public CefDragHandler {
public:
    // Each getter returns this, so one object serves as all five handlers.
    CefRefPtr<CefDialogHandler> GetDialogHandler() override { return this; }
    CefRefPtr<CefDownloadHandler> GetDownloadHandler() override { return this; }
    CefRefPtr<CefContextMenuHandler> GetContextMenuHandler() override { return this; }
    CefRefPtr<CefKeyboardHandler> GetKeyboardHandler() override { return this; }
    CefRefPtr<CefDragHandler> GetDragHandler() override { return this; }

    // Loading.
    void OnLoadEnd(CefRefPtr<CefBrowser> b, CefRefPtr<CefFrame> frame, int status) override
    {
        // The base class records first; then the status of the latest load is kept.
        RecordingClient::OnLoadEnd(b, frame, status);
        last_status = status;
    }
    void OnLoadError(CefRefPtr<CefBrowser> b, CefRefPtr<CefFrame> frame, ErrorCode code, const CefString& text,
                     const CefString& url) override
    {
        RecordingClient::OnLoadError(b, frame, code, text, url);
        last_error_text = text.ToString();
    }
    void OnTitleChange(CefRefPtr<CefBrowser> b, const CefString& t) override
    {
        RecordingClient::OnTitleChange(b, t);
        // Holds the latest title only; tests poll it to see which page is showing.
        title = t.ToString();
    }

    // Requests.
    bool OnBeforeBrowse(CefRefPtr<CefBrowser> b, CefRefPtr<CefFrame> frame, CefRefPtr<CefRequest> request,
                        bool redirect) override
    {
        RecordingClient::OnBeforeBrowse(b, frame, request, redirect);
        // A prefix match: with block_url ".../blocked", a URL ".../blocked?x" is cancelled as
        // well. When block_url is empty, nothing is blocked.
        return block_url.empty() ? false : request->GetURL().ToString().find(block_url) == 0;
    }
    ReturnValue OnBeforeResourceLoad(CefRefPtr<CefBrowser>, CefRefPtr<CefFrame>, CefRefPtr<CefRequest> request,
                                     CefRefPtr<CefRequestCallback>) override
    {
        // Locked because this runs on the IO thread, as the " io" suffix lets tests check.
        std::lock_guard<std::mutex> lock(mutex);
        before_loads.push_back(request->GetURL().ToString() + (CefCurrentlyOn(TID_IO) ? " io" : " not-io"));
        return RV_CONTINUE;
    }
    CefRefPtr<CefResourceHandler> GetResourceHandler(CefRefPtr<CefBrowser>, CefRefPtr<CefFrame>,
                                                     CefRefPtr<CefRequest> request) override
    {
        std::lock_guard<std::mutex> lock(mutex);
        // Returning nullptr lets the scheme factory serve the request; only URLs that contain
        // "/override" get the override, and only while one is set.
        if (!resource_override || request->GetURL().ToString().find("/override") == std::string::npos)
            return nullptr;
        resource_handler_io = CefCurrentlyOn(TID_IO);
        // Returns the same handler object for every matching request.
        return resource_override;
    }
    void OnProtocolExecution(CefRefPtr<CefBrowser>, const CefString& url, bool& allow) override
    {
        protocol_urls.push_back(url.ToString());
        // Refusing keeps the external scheme from being handed on, so the current page stays.
        allow = false;
    }
    bool OnCertificateError(CefRefPtr<CefBrowser>, cef_errorcode_t code, const CefString& url,
                            CefRefPtr<CefSSLInfo> info, CefRefPtr<CefRequestCallback> callback) override
    {
        ++cert_errors;
        cert_code = code;
        cert_url = url.ToString();
        cert_on_ui = CefCurrentlyOn(TID_UI);
        // When info is null, the status is recorded as 0 and the certificate fields keep their old
        // values.
        cert_status = info ? info->GetCertStatus() : 0;
        CefRefPtr<CefX509Certificate> cert = info ? info->GetX509Certificate() : nullptr;
        CefRefPtr<CefBinaryValue> pem = cert ? cert->GetPEMEncoded() : nullptr;
        if (pem && pem->GetSize() > 0) {
            std::string s(pem->GetSize(), '\0');
            pem->GetData(&s[0], s.size(), 0);
            cert_pem = s;
        }
        if (cert)
            cert_subject = cert->GetSubject()->GetCommonName().ToString();
        // Returning false lets the engine apply its default; returning true keeps the callback so
        // the test can decide later.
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
        // The dialog type is written as its integer value.
        dialogs.push_back(std::to_string(type) + "|" + origin.ToString() + "|" + message.ToString() + "|" +
                          default_text.ToString());
        js_callback = callback;
        // Returning true with the callback kept leaves the dialog open until a test answers
        // through js_callback.
        return true;
    }
    // Leaving a page: RecordingClient lets it go (allow_unload).
    void OnResetDialogState(CefRefPtr<CefBrowser>) override { ++resets; }
    void OnDialogClosed(CefRefPtr<CefBrowser>) override { ++dialogs_closed; }

    // File dialogs.
    bool OnFileDialog(CefRefPtr<CefBrowser>, FileDialogMode mode, const CefString& t, const CefString& default_path,
                      const std::vector<CefString>& filters, int selected_filter,
                      CefRefPtr<CefFileDialogCallback> callback) override
    {
        // Mode, path and filters are recorded even when the dialog is not handled.
        file_modes.push_back(mode);
        file_default_path = default_path.ToString();
        file_filters.clear();
        for (auto& f : filters)
            file_filters.push_back(f.ToString());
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
        // Continues at once with the path and dialog flag that the test set beforehand.
        callback->Continue(download_path, download_dialog);
    }
    void OnDownloadUpdated(CefRefPtr<CefBrowser>, CefRefPtr<CefDownloadItem> item,
                           CefRefPtr<CefDownloadItemCallback> callback) override
    {
        ++download_updates;
        received = item->GetReceivedBytes();
        full_path = item->GetFullPath().ToString();
        if (item->IsComplete())
            download_complete = true;
        if (item->IsCanceled())
            download_canceled = true;
        if (item->IsInterrupted())
            download_interrupted = true;
        // Cancels only after some bytes have arrived and while the download is still running, so
        // the interrupted path sees partial data.
        if (cancel_downloads && received > 0 && item->IsInProgress())
            callback->Cancel();
    }

    // Context menu and keys.
    void OnBeforeContextMenu(CefRefPtr<CefBrowser>, CefRefPtr<CefFrame>, CefRefPtr<CefContextMenuParams> params,
                             CefRefPtr<CefMenuModel> model) override
    {
        ++menus;
        // The item count is read before the optional clear, so it reflects the engine's own menu.
        menu_items = model->GetCount();
        menu_flags = params->GetTypeFlags();
        menu_link = params->GetLinkUrl().ToString();
        // clear_menu defaults to true, so menus show empty unless a test turns it off.
        if (clear_menu)
            model->Clear();
    }
    bool OnPreKeyEvent(CefRefPtr<CefBrowser>, const CefKeyEvent& event, CefEventHandle, bool*) override
    {
        pre_keys.push_back(event);
        // Returning true swallows the key before the page sees it; swallow_key starts at -1.
        return event.windows_key_code == swallow_key;
    }
    bool OnKeyEvent(CefRefPtr<CefBrowser>, const CefKeyEvent& event, CefEventHandle) override
    {
        keys.push_back(event);
        return false;
    }

    bool OnDragEnter(CefRefPtr<CefBrowser>, CefRefPtr<CefDragData> data, DragOperationsMask mask) override
    {
        std::string d = data->IsFile() ? "file" : data->IsLink() ? "link" : "fragment";
        std::vector<CefString> names;
        data->GetFileNames(names);
        for (auto& n : names)
            d += " " + n.ToString();
        drags.push_back(d);
        // Returning true refuses the drag.
        return refuse_drops;
    }

    // Returns a copy under the lock, so callers can walk it while IO-thread callbacks append.
    std::vector<std::string> BeforeLoads()
    {
        std::lock_guard<std::mutex> lock(mutex);
        return before_loads;
    }
    std::vector<std::string> Auth()
    {
        std::lock_guard<std::mutex> lock(mutex);
        return auth;
    }
    // Clears the stored callback, so each one is taken at most once.
    CefRefPtr<CefAuthCallback> TakeAuthCallback()
    {
        std::lock_guard<std::mutex> lock(mutex);
        CefRefPtr<CefAuthCallback> cb = auth_callback;
        auth_callback = nullptr;
        return cb;
    }

    int last_status = 0;
    std::string last_error_text, title;
    std::vector<std::string> protocol_urls;
    // Empty means no navigation is blocked.
    std::string block_url;
    std::vector<std::string> before_loads, auth;  // guarded by mutex
    bool answer_auth = false;
    CefRefPtr<CefAuthCallback> auth_callback;  // guarded by mutex
    bool decide_certificates = false;
    int cert_errors = 0, cert_code = 0, cert_status = 0;
    bool cert_on_ui = false;
    std::string cert_url, cert_pem, cert_subject;
    CefRefPtr<CefRequestCallback> cert_callback;
    std::vector<TerminationStatus> terminations;
    // RecordingClient's dialogs: "type|origin|message|default" here.
    CefRefPtr<CefJSDialogCallback> js_callback;
    int resets = 0, dialogs_closed = 0;
    // Defaults to true: file dialogs are taken and wait for file_callback.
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
    bool clear_menu = true;
    std::vector<CefKeyEvent> pre_keys, keys;
    int swallow_key = -1;
    std::vector<std::string> drags;
    bool refuse_drops = false;
    // Set by a test under the lock; GetResourceHandler reads it on the IO thread.
    CefRefPtr<CefResourceHandler> resource_override;  // guarded by mutex
    bool resource_handler_io = false;

    IMPLEMENT_REFCOUNTING(Client);
};

// A request context of its own (certificate exceptions and proxies stay in it).
inline CefRefPtr<CefRequestContext> FreshContext()
{
    CefRequestContextSettings settings;
    // Default settings and no handler, so each call gives a separate context.
    return CefRequestContext::CreateContext(settings, nullptr);
}

// Expects the engine's widget to be a GtkBin whose child is the WebKitWebView; returns null when
// either check fails.
inline WebKitWebView* ViewOf(CefRefPtr<CefBrowser> browser)
{
    GtkWidget* wrapper = CefEngineGetBrowserWidget(browser);
    if (!wrapper || !GTK_IS_BIN(wrapper))
        return nullptr;
    GtkWidget* child = gtk_bin_get_child(GTK_BIN(wrapper));
    return child && WEBKIT_IS_WEB_VIEW(child) ? WEBKIT_WEB_VIEW(child) : nullptr;
}

}  // namespace requests_test
