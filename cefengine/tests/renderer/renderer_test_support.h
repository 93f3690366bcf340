// Browser-process side of the renderer tests: one engine per program, a
// client that records what the renderer reports, and helpers to wait for it.
#pragma once

#include <gtest/gtest.h>

#include <deque>
#include <string>
#include <vector>

#include "include/cef_app.h"
#include "include/cef_browser.h"
#include "include/cef_client.h"
#include "include/cef_engine_layer.h"
#include "include/wrapper/cef_message_router.h"
#include "tests/test_support.h"

namespace renderer_test {

// A message that arrived from the renderer.
struct Received {
    std::string name;
    // Holds a copy of the message's argument list made on arrival, so later messages cannot change
    // it.
    CefRefPtr<CefListValue> args;
    // Returns "" when args is null or the index is past the end.
    std::string Arg(size_t i) const { return args && i < args->GetSize() ? args->GetString(i).ToString() : ""; }
};

class BrowserApp : public CefApp, public CefBrowserProcessHandler {
public:
    CefRefPtr<CefBrowserProcessHandler> GetBrowserProcessHandler() override { return this; }
    // Indices 0 to 2 hold exactly the values that the extra-info test checks.
    void OnRenderProcessThreadCreated(CefRefPtr<CefListValue> extra_info) override
    {
        extra_info->SetString(0, "extra-text");
        extra_info->SetInt(1, 42);
        extra_info->SetBool(2, true);
    }
    IMPLEMENT_REFCOUNTING(BrowserApp);
};

// Records every process message and console line from the renderer; the message router gets the
// first chance at each process message.
class TestClient : public CefClient, public CefLifeSpanHandler, public CefDisplayHandler {
public:
    TestClient() { router_ = CefMessageRouterBrowserSide::Create(CefMessageRouterConfig()); }

    CefRefPtr<CefLifeSpanHandler> GetLifeSpanHandler() override { return this; }
    CefRefPtr<CefDisplayHandler> GetDisplayHandler() override { return this; }

    // OpenBrowser waits for browser_ to be set here.
    void OnAfterCreated(CefRefPtr<CefBrowser> browser) override { browser_ = browser; }
    void OnBeforeClose(CefRefPtr<CefBrowser> browser) override
    {
        // The router is told about the closing browser before closed_ changes, and CloseBrowser
        // polls closed_.
        router_->OnBeforeClose(browser);
        closed_ = true;
    }
    bool OnConsoleMessage(CefRefPtr<CefBrowser> browser, const CefString& message, const CefString& source,
                          int line) override
    {
        // The "message@source:line" form lets tests match a message by prefix or check its source
        // and line.
        console_.push_back(message.ToString() + "@" + source.ToString() + ":" + std::to_string(line));
        return true;
    }
    bool OnProcessMessageReceived(CefRefPtr<CefBrowser> browser, CefProcessId source_process,
                                  CefRefPtr<CefProcessMessage> message) override
    {
        // Router messages are consumed by the router and never recorded, so Find and Count do not
        // see them.
        if (router_->OnProcessMessageReceived(browser, source_process, message))
            return true;
        // Every other message is recorded, even one the tests never wait for.
        received_.push_back({message->GetName().ToString(), message->GetArgumentList()->Copy()});
        return true;
    }

    CefRefPtr<CefBrowser> browser() { return browser_; }
    bool closed() const { return closed_; }
    CefRefPtr<CefMessageRouterBrowserSide> router() { return router_; }
    // A deque: the pointers that tests hold to earlier messages stay valid
    // while new ones arrive.
    std::deque<Received>& received() { return received_; }
    std::vector<std::string>& console() { return console_; }

    // Index of the first message named |name| at or after |from|, or -1.
    int Find(const std::string& name, size_t from = 0) const
    {
        // A linear scan from |from|; WaitFor passes its per-name cursor here.
        for (size_t i = from; i < received_.size(); ++i) {
            if (received_[i].name == name)
                return static_cast<int>(i);
        }
        return -1;
    }
    size_t Count(const std::string& name) const
    {
        size_t n = 0;
        for (const auto& r : received_)
            n += r.name == name;
        return n;
    }

private:
    CefRefPtr<CefBrowser> browser_;
    bool closed_ = false;
    CefRefPtr<CefMessageRouterBrowserSide> router_;
    std::deque<Received> received_;
    std::vector<std::string> console_;
    IMPLEMENT_REFCOUNTING(TestClient);
};

// Sends a message with string arguments to the renderer.
inline void Send(CefRefPtr<CefBrowser> browser, const std::string& name, const std::vector<std::string>& args = {})
{
    // Strings go to positions 0 to n-1 in the order given.
    CefRefPtr<CefProcessMessage> m = CefProcessMessage::Create(name);
    for (size_t i = 0; i < args.size(); ++i)
        m->GetArgumentList()->SetString(i, args[i]);
    browser->SendProcessMessage(PID_RENDERER, m);
}

inline std::string DataUrl(const std::string& html)
{
    // With no reserved characters allowed, every character outside the unreserved set is
    // percent-encoded, so "<p>" becomes "%3Cp%3E" and the HTML cannot break the URL.
    gchar* escaped = g_uri_escape_string(html.c_str(), nullptr, FALSE);
    std::string url = std::string("data:text/html;charset=utf-8,") + escaped;
    g_free(escaped);
    return url;
}

// Creates a browser showing |url| and waits until it exists.
inline CefRefPtr<TestClient> OpenBrowser(const std::string& url)
{
    CefRefPtr<TestClient> client = new TestClient();
    CefWindowInfo info;
    CefBrowserSettings settings;
    // The result is not checked; a failure shows up as the timeout below.
    CefBrowserHost::CreateBrowser(info, client.get(), url, settings, nullptr);
    // Uses RunUntil's default timeout rather than the test's kTimeoutMs.
    EXPECT_TRUE(cefengine_test::RunUntil([&] { return client->browser() != nullptr; })) << "browser was not created";
    return client;
}

inline void CloseBrowser(CefRefPtr<TestClient> client)
{
    if (!client || !client->browser())
        return;
    // Forces the close, and the wait then polls until OnBeforeClose has run.
    client->browser()->GetHost()->CloseBrowser(true);
    EXPECT_TRUE(cefengine_test::RunUntil([&] { return client->closed(); })) << "browser did not close";
}

}  // namespace renderer_test
