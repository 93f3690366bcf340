/*
 * A test client that implements five handler interfaces. It appends short event strings in arrival
 * order to events, counts loads, errors and closes, and keeps the last title, address, URL and
 * error. Tests set the public switches (cancel_popups, block_navigation, handle_unload_dialogs,
 * allow_unload, popup_client) before opening a browser, then read the records. Open and
 * CloseAndWait use RunUntil to run the loop until the client has seen the browser created or
 * closed. Only responses is written under mutex, together with a note of whether the callback ran
 * on the IO thread.
 */
#pragma once

// A client that records the callbacks it receives, for tests of the engine.

#include <functional>
#include <mutex>
#include <string>
#include <vector>

#include "include/cef_browser.h"
#include "include/cef_client.h"
#include "include/cef_request_context.h"
#include "include/cef_task.h"
#include "tests/test_support.h"

namespace cefengine_test {

class RecordingClient : public CefClient,
                        public CefLifeSpanHandler,
                        public CefLoadHandler,
                        public CefDisplayHandler,
                        public CefRequestHandler,
                        public CefJSDialogHandler {
public:
    CefRefPtr<CefLifeSpanHandler> GetLifeSpanHandler() override { return this; }
    CefRefPtr<CefLoadHandler> GetLoadHandler() override { return this; }
    CefRefPtr<CefDisplayHandler> GetDisplayHandler() override { return this; }
    CefRefPtr<CefRequestHandler> GetRequestHandler() override { return this; }
    CefRefPtr<CefJSDialogHandler> GetJSDialogHandler() override { return this; }

    // Records the target URL and popup features. If popup_client is set, the popup gets that
    // client. Returning cancel_popups as true cancels the popup.
    bool OnBeforePopup(CefRefPtr<CefBrowser> browser, CefRefPtr<CefFrame> frame, const CefString& target_url,
                       const CefString& target_frame_name, WindowOpenDisposition target_disposition, bool user_gesture,
                       const CefPopupFeatures& features, CefWindowInfo& windowInfo, CefRefPtr<CefClient>& client,
                       CefBrowserSettings& settings, bool* no_javascript_access) override
    {
        events.push_back("popup:" + target_url.ToString());
        popup_features = features;
        if (popup_client)
            client = popup_client;
        return cancel_popups;
    }
    // Every new browser joins browsers, but only the first one becomes browser. A later browser
    // replaces it only after that first one has closed.
    void OnAfterCreated(CefRefPtr<CefBrowser> browser) override
    {
        events.push_back("created");
        browsers.push_back(browser);
        if (!this->browser)
            this->browser = browser;
    }
    bool DoClose(CefRefPtr<CefBrowser> browser) override
    {
        events.push_back("doclose");
        // Returning false lets the close go ahead without stopping it.
        return false;
    }
    // closed is the counter that CloseAndWait waits on. Only the first browser that matches by
    // IsSame is removed, and browser is cleared only if it is the one closing.
    void OnBeforeClose(CefRefPtr<CefBrowser> browser) override
    {
        events.push_back("beforeclose");
        ++closed;
        for (auto it = browsers.begin(); it != browsers.end(); ++it) {
            if ((*it)->IsSame(browser)) {
                browsers.erase(it);
                break;
            }
        }
        if (this->browser && this->browser->IsSame(browser))
            this->browser = nullptr;
    }
    void OnLoadingStateChange(CefRefPtr<CefBrowser> browser, bool isLoading, bool canGoBack, bool canGoForward) override
    {
        // loads_done counts each change to not loading, so one navigation adds one, however many
        // frames it loads.
        events.push_back(isLoading ? "loading" : "idle");
        if (!isLoading)
            ++loads_done;
    }
    void OnLoadStart(CefRefPtr<CefBrowser> browser, CefRefPtr<CefFrame> frame, TransitionType transition_type) override
    {
        // Main-frame starts are recorded as "start" and subframe starts as "start:sub".
        events.push_back(std::string("start") + (frame->IsMain() ? "" : ":sub"));
    }
    void OnLoadEnd(CefRefPtr<CefBrowser> browser, CefRefPtr<CefFrame> frame, int httpStatusCode) override
    {
        events.push_back("end:" + std::to_string(httpStatusCode));
        // load_ends counts the ends of every frame, subframes included, and last_url holds the URL
        // of the frame that ended most recently.
        ++load_ends;
        last_url = frame->GetURL().ToString();
    }
    void OnLoadError(CefRefPtr<CefBrowser> browser, CefRefPtr<CefFrame> frame, ErrorCode errorCode,
                     const CefString& errorText, const CefString& failedUrl) override
    {
        events.push_back("error:" + std::to_string(errorCode));
        last_error = errorCode;
        ++errors;
    }
    void OnTitleChange(CefRefPtr<CefBrowser> browser, const CefString& title) override
    {
        last_title = title.ToString();
    }
    void OnAddressChange(CefRefPtr<CefBrowser> browser, CefRefPtr<CefFrame> frame, const CefString& url) override
    {
        last_address = url.ToString();
    }
    bool OnConsoleMessage(CefRefPtr<CefBrowser> browser, const CefString& message, const CefString& source,
                          int line) override
    {
        console.push_back(message.ToString());
        // Returning true marks the console message as handled. The text is kept in console.
        return true;
    }
    bool OnBeforeBrowse(CefRefPtr<CefBrowser> browser, CefRefPtr<CefFrame> frame, CefRefPtr<CefRequest> request,
                        bool is_redirect) override
    {
        browsed.push_back(request->GetURL().ToString());
        // The URL is recorded before the decision, so a blocked navigation still shows up in
        // browsed.
        return block_navigation;
    }
    bool OnJSDialog(CefRefPtr<CefBrowser> browser, const CefString& origin_url, JSDialogType dialog_type,
                    const CefString& message_text, const CefString& default_prompt_text,
                    CefRefPtr<CefJSDialogCallback> callback, bool& suppress_message) override
    {
        // Records "type:message:default". An alert of "hi" with no default text gives "0:hi:".
        dialogs.push_back(std::to_string(dialog_type) + ":" + message_text.ToString() + ":" +
                          default_prompt_text.ToString());
        // Answered later, as a real dialog would be.
        pending_dialog = callback;
        return true;
    }
    bool OnResourceResponse(CefRefPtr<CefBrowser> browser, CefRefPtr<CefFrame> frame, CefRefPtr<CefRequest> request,
                            CefRefPtr<CefResponse> response) override
    {
        std::lock_guard<std::mutex> lock(mutex);
        responses.push_back(request->GetURL().ToString() + " " + std::to_string(response->GetStatus()) + " " +
                            std::to_string(response->GetError()) + (CefCurrentlyOn(TID_IO) ? " io" : " not-io"));
        // Returning false leaves the request as it is.
        return false;
    }
    bool OnBeforeUnloadDialog(CefRefPtr<CefBrowser> browser, const CefString& message_text, bool is_reload,
                              CefRefPtr<CefJSDialogCallback> callback) override
    {
        // Counted even when the dialog is passed on. With handle_unload_dialogs false, the default
        // handling decides.
        ++unload_dialogs;
        if (!handle_unload_dialogs)
            return false;
        // Answers at once: allow_unload true lets the page unload and false keeps it.
        callback->Continue(allow_unload, CefString());
        return true;
    }
    bool OnProcessMessageReceived(CefRefPtr<CefBrowser> browser, CefProcessId source_process,
                                  CefRefPtr<CefProcessMessage> message) override
    {
        // Messages are kept for the test to inspect, and returning true marks them as handled.
        messages.push_back(message);
        return true;
    }

    // Index of |event| in the recorded order, or -1.
    int IndexOf(const std::string& event) const
    {
        // Returns the first occurrence, so an event that repeats, such as "loading", is found at
        // its earliest position.
        for (size_t i = 0; i < events.size(); ++i) {
            if (events[i] == event)
                return static_cast<int>(i);
        }
        return -1;
    }

    std::vector<std::string> events;
    std::vector<CefRefPtr<CefBrowser>> browsers;
    CefRefPtr<CefBrowser> browser;
    std::vector<std::string> console;
    std::vector<std::string> browsed;
    std::vector<std::string> dialogs;
    CefRefPtr<CefJSDialogCallback> pending_dialog;
    std::mutex mutex;
    // Written under mutex by OnResourceResponse, which may run on the IO thread.
    std::vector<std::string> responses;  // guarded by mutex (IO thread)
    std::vector<CefRefPtr<CefProcessMessage>> messages;
    CefPopupFeatures popup_features;
    CefRefPtr<CefClient> popup_client;
    std::string last_title, last_address, last_url;
    int last_error = 0;
    int errors = 0;
    int load_ends = 0;
    int loads_done = 0;
    int closed = 0;
    int unload_dialogs = 0;
    bool cancel_popups = false;
    bool block_navigation = false;
    bool allow_unload = true;
    bool handle_unload_dialogs = true;

    IMPLEMENT_REFCOUNTING(RecordingClient);
};

// How long Open and CloseAndWait wait for the browser.
const int kBrowserTimeoutMs = 20000;

// Opens a browser for |client| as a child of |parent| and waits until the
// client has it.
inline CefRefPtr<CefBrowser> Open(CefRefPtr<RecordingClient> client, const std::string& url, unsigned long parent = 0,
                                  CefRefPtr<CefRequestContext> ctx = nullptr)
{
    CefWindowInfo info;
    // parent 0 gives no parent window, so a test without a TestWindow can still open a browser.
    info.SetAsChild(parent, CefRect(0, 0, 640, 480));
    CefBrowserSettings settings;
    EXPECT_TRUE(CefBrowserHost::CreateBrowser(info, client.get(), url, settings, ctx));
    // If the timeout passes, the EXPECT fails and a null browser is returned.
    EXPECT_TRUE(RunUntil([&] { return client->browser != nullptr; }, kBrowserTimeoutMs));
    return client->browser;
}

// Closes the client's browser and waits until it is gone.
inline void CloseAndWait(CefRefPtr<RecordingClient> client, bool force = true)
{
    // Does nothing when the client has no browser, for example when it was never opened or is
    // already closed.
    if (!client->browser)
        return;
    // Waits for the counter to rise above its current value rather than for a fixed value, so
    // earlier closes on the same client do not matter.
    int closed = client->closed;
    client->browser->GetHost()->CloseBrowser(force);
    EXPECT_TRUE(RunUntil([&] { return client->closed > closed; }, kBrowserTimeoutMs));
}

}  // namespace cefengine_test
