/*
 * Implements the browser-process main frame on top of the WebKit web view reached through
 * |browser_|. Load and script calls made off the UI thread repost themselves there with copied
 * arguments. Each load ends any open script dialogs, then marks the load as the application's on
 * the browser before and after handing it to the engine. Source and text are fetched by evaluating
 * a script and passing its string result, or an empty string, to the visitor. Methods check
 * |browser_| first, so a detached frame does nothing or answers with empty values.
 */
#include "src/browser/browser_frame_impl.h"

#include "include/cef_v8.h"
#include "include/wrapper/cef_helpers.h"
#include "src/browser/browser_host_impl.h"
#include "src/common/jsc_text.h"
#include "src/common/threads.h"

namespace cefengine {

// Runs a WebKit editing command on the view; nothing happens after Detach or without a view.
void BrowserFrameImpl::Command(const char* command)
{
    CEF_REQUIRE_UI_THREAD();
    if (browser_ && browser_->view())
        webkit_web_view_execute_editing_command(browser_->view(), command);
}

void BrowserFrameImpl::ViewSource()
{
    if (!browser_)
        return;
    // GetURL may block on the UI thread when called from elsewhere; an empty address loads
    // nothing.
    std::string url = GetURL().ToString();
    if (!url.empty())
        LoadURL("view-source:" + url);
}

void BrowserFrameImpl::EvaluateForText(const char* script, CefRefPtr<CefStringVisitor> visitor)
{
    CEF_REQUIRE_UI_THREAD();
    if (!browser_ || !visitor)
        return;
    // The visitor is held by a heap reference until the evaluation completes, and the completion
    // callback frees it.
    auto* cb = new CefRefPtr<CefStringVisitor>(visitor);
    // A length of -1 passes the script as NUL-terminated; the three nulls give no world name, no
    // source address and no cancellable.
    webkit_web_view_evaluate_javascript(
        browser_->view(), script, -1, nullptr, nullptr, nullptr,
        [](GObject* src, GAsyncResult* res, gpointer data) {
            CEF_REQUIRE_UI_THREAD();
            auto* v = static_cast<CefRefPtr<CefStringVisitor>*>(data);
            JSCValue* value = webkit_web_view_evaluate_javascript_finish(WEBKIT_WEB_VIEW(src), res, nullptr);
            std::string text;
            // Only a string result is passed on: a failed evaluation or any other type gives the
            // visitor an empty string, so the visitor is called once for each evaluation.
            if (value && jsc_value_is_string(value))
                text = cefengine::JscStringText(value);
            if (value)
                g_object_unref(value);
            (*v)->Visit(text);
            delete v;
        },
        cb);
}

void BrowserFrameImpl::GetSource(CefRefPtr<CefStringVisitor> visitor)
{
    // Empty text when the document has no root element.
    EvaluateForText("document.documentElement ? document.documentElement.outerHTML : ''", visitor);
}

void BrowserFrameImpl::GetText(CefRefPtr<CefStringVisitor> visitor)
{
    // Empty text when the document has no body.
    EvaluateForText("document.body ? document.body.innerText : ''", visitor);
}

void BrowserFrameImpl::LoadRequest(CefRefPtr<CefRequest> request)
{
    if (!request)
        return;
    // Off the UI thread the call is reposted, with the request kept by reference.
    if (!CefCurrentlyOn(TID_UI)) {
        CefRefPtr<BrowserFrameImpl> self = this;
        PostFunction(TID_UI, [self, request] { self->LoadRequest(request); });
        return;
    }
    if (!browser_)
        return;
    // Open script dialogs end before the navigation starts, as in the other load calls.
    browser_->EndScriptDialogsForNavigation();
    // Only the URL and headers of |request| go into the engine request; each header replaces any
    // value already set under its name.
    WebKitURIRequest* r = webkit_uri_request_new(request->GetURL().ToString().c_str());
    SoupMessageHeaders* h = webkit_uri_request_get_http_headers(r);
    if (h) {
        CefRequest::HeaderMap map;
        request->GetHeaderMap(map);
        for (auto& kv : map)
            soup_message_headers_replace(h, kv.first.ToString().c_str(), kv.second.ToString().c_str());
    }
    // Marked as the application's load before the engine starts it, then reported as issued; the
    // local request reference is dropped after the load is handed over.
    browser_->app_load_pending_ = true;
    webkit_web_view_load_request(browser_->view(), r);
    browser_->ApplicationLoadIssued();
    g_object_unref(r);
}

void BrowserFrameImpl::LoadURL(const CefString& url)
{
    if (!CefCurrentlyOn(TID_UI)) {
        CefRefPtr<BrowserFrameImpl> self = this;
        PostFunction(TID_UI, [self, url] { self->LoadURL(url); });
        return;
    }
    // An empty address or a missing view loads nothing; otherwise the address is also recorded on
    // the browser.
    if (browser_ && browser_->view() && !url.empty()) {
        browser_->EndScriptDialogsForNavigation();
        browser_->app_load_pending_ = true;
        browser_->app_load_uri_ = url.ToString();
        webkit_web_view_load_uri(browser_->view(), url.ToString().c_str());
        browser_->ApplicationLoadIssued();
        browser_->AddressLoadIssued();
        // The engine tells only a change: a process silent already is not told again.
        browser_->GiveWayToApplicationLoadLater();
    }
}

void BrowserFrameImpl::LoadString(const CefString& string_val, const CefString& url)
{
    if (!CefCurrentlyOn(TID_UI)) {
        CefRefPtr<BrowserFrameImpl> self = this;
        PostFunction(TID_UI, [self, string_val, url] { self->LoadString(string_val, url); });
        return;
    }
    if (browser_ && browser_->view()) {
        browser_->EndScriptDialogsForNavigation();
        browser_->app_load_pending_ = true;
        // An empty |url| passes no base address; the temporary string it yields lives until the
        // call returns.
        webkit_web_view_load_html(browser_->view(), string_val.ToString().c_str(),
                                  url.empty() ? nullptr : url.ToString().c_str());
        browser_->ApplicationLoadIssued();
    }
}

void BrowserFrameImpl::ExecuteJavaScript(const CefString& code, const CefString& script_url, int start_line)
{
    if (!CefCurrentlyOn(TID_UI)) {
        CefRefPtr<BrowserFrameImpl> self = this;
        PostFunction(TID_UI,
                     [self, code, script_url, start_line] { self->ExecuteJavaScript(code, script_url, start_line); });
        return;
    }
    if (browser_)
        browser_->ExecuteJavaScriptInPage(code.ToString(), script_url.ToString(), start_line);
}

bool BrowserFrameImpl::IsFocused()
{
    CEF_REQUIRE_UI_THREAD();
    // Reports focus of the web view widget, not of an element within the page.
    return browser_ && browser_->view() && gtk_widget_has_focus(GTK_WIDGET(browser_->view()));
}

int64 BrowserFrameImpl::GetIdentifier()
{
    // The browser's main frame id, or 0 once detached.
    return browser_ ? browser_->main_frame_id() : 0;
}

CefString BrowserFrameImpl::GetURL()
{
    // Checked on the calling thread and again inside the UI task, since the frame may be detached
    // in between.
    if (!browser_ || !browser_->view())
        return CefString();
    if (!CefCurrentlyOn(TID_UI)) {
        std::string url;
        // |url| is captured by reference, which relies on RunSync returning only after the task
        // has run.
        RunSync(TID_UI, [this, &url] {
            if (browser_ && browser_->view()) {
                const char* u = webkit_web_view_get_uri(browser_->view());
                url = u ? u : "";
            }
        });
        return url;
    }
    const char* u = webkit_web_view_get_uri(browser_->view());
    // A view with no address yet gives an empty string.
    return u ? CefString(u) : CefString();
}

CefRefPtr<CefBrowser> BrowserFrameImpl::GetBrowser()
{
    return browser_ ? CefRefPtr<CefBrowser>(browser_) : nullptr;
}

CefRefPtr<CefV8Context> BrowserFrameImpl::GetV8Context()
{
    // No V8 context is available from the browser process; the result is always null.
    return nullptr;
}

}  // namespace cefengine
