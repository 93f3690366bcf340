// Shared set-up of the browser-window tests that run the real engine: the
// engine environment, recording notifier and client, and waiting helpers.
#pragma once

#include <arpa/inet.h>
#include <glib.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "app_settings.h"
#include "client_app.h"
#include "client_app_schemes.h"
#include "client_handler.h"
#include "include/cef_app.h"
#include "include/cef_browser.h"
#include "include/cef_command_line.h"
#include "main_message_loop.h"
#include "main_message_loop_external_pump.h"
#include "names.h"
#include "qxtest/glib_loop.h"
#include "qxtest/scripted_server.h"
#include "qxtest/temp_dir.h"
#include "temp_window_x11.h"
#include "x11_probe.h"

#ifndef QX_TEST_BINARY_TRANSPORT
// Defaults to 0; a nonzero value makes EngineEnvironment::SetUp pass --enable-binary-transport to
// the engine.
#define QX_TEST_BINARY_TRANSPORT 0
#endif

namespace bwtest {

// Iterates the UI loop until |pred| holds; false when |timeoutMs| passed.
inline bool RunUntil(const std::function<bool()>& pred, int timeoutMs = 20000)
{
    // Delegates to qxtest::pumpUntil with the timeout as milliseconds, so the default waits up to
    // 20 seconds.
    return qxtest::pumpUntil(pred, std::chrono::milliseconds(timeoutMs));
}

// Uses ASSERT_TRUE, so on timeout it fails and returns from the enclosing function, which must
// therefore return void; the message quotes the predicate's source text.
#define WAIT_FOR(pred) ASSERT_TRUE(RunUntil([&]() -> bool { return (pred); })) << "timed out waiting for: " #pred

// Makes a fresh directory named with the "qxbw-gui-" prefix under GLib's temporary directory and
// returns its path.
inline std::string tempFolder()
{
    return qxtest::makeTempDir("qxbw-gui-", g_get_tmp_dir());
}

// Global gtest environment: SetUp runs once before any test and TearDown once after all, so every
// engine test shares one initialized engine and message loop.
class EngineEnvironment : public ::testing::Environment {
public:
    void SetUp() override
    {
        // Static arrays give writable argument strings that stay valid for as long as anything
        // holds the argv pointer built from them.
        static char arg0[] = "clientapp-gui-test";
#if QX_TEST_BINARY_TRANSPORT
        static char arg1[] = "--enable-binary-transport";
        static char* argv[] = {arg0, arg1, nullptr};
#else
        static char* argv[] = {arg0, nullptr};
#endif
        // The trailing nullptr is not counted, so argc is 2 with binary transport ("name", flag)
        // and 1 without.
        const int argc = static_cast<int>(sizeof(argv) / sizeof(argv[0])) - 1;
        AppInitCommandLine(argc, argv);
        app_ = new ClientApp();
        CefMainArgs args(argc, argv);
        // CefExecuteProcess returns -1 in the browser process, so this assertion fails if the
        // binary was started as an engine sub-process.
        ASSERT_EQ(CefExecuteProcess(args, app_.get(), nullptr), -1);

        // A new cache folder per run keeps runs from sharing cookies or cached pages.
        cacheFolder_ = tempFolder();
        CefSettings settings;
        settings.no_sandbox = 1;
        settings.log_severity = LOGSEVERITY_WARNING;
        std::string dir;
        // Resource and locale directories are set only when found; otherwise the engine keeps its
        // own defaults.
        if (GetResourceDir(dir))
            CefString(&settings.resources_dir_path) = dir;
        if (GetLocaleDir(dir))
            CefString(&settings.locales_dir_path) = dir;
        // AppGetSettings is applied before cache_path is written, so the test's cache path wins
        // over any value it sets.
        AppGetSettings(settings);
        CefString(&settings.cache_path) = cacheFolder_ + "/cache";
        ASSERT_TRUE(AppInitialize(args, settings, app_, nullptr));
        // Created only after a successful initialize and reset before CefShutdown in TearDown.
        loop_.reset(new client::MainMessageLoopStd());
    }
    void TearDown() override
    {
        loop_.reset();
        CefShutdown();
        app_ = nullptr;
        // Stays empty when SetUp stopped before creating the folder, so nothing is removed in that
        // case.
        if (!cacheFolder_.empty())
            qxtest::removeTree(cacheFolder_);
    }

private:
    CefRefPtr<ClientApp> app_;
    std::unique_ptr<client::MainMessageLoopStd> loop_;
    std::string cacheFolder_;
};

// Window notifier that records every callback into public fields so tests can wait on and check
// them; all fields start empty or zero.
class RecordingNotifier : public window_notifier::IVeskarWindowInterface {
public:
    // Asked on the IO thread.
    bool isCertificateAllowed(std::string) override { return allowCertificates; }
    // Atomic because the IO thread reads it while the test body may change it on the UI thread.
    std::atomic<bool> allowCertificates{false};
    void OnBrowserCreated(CefRefPtr<CefBrowser> browser) override
    {
        // Kept index-parallel to created: entry i says whether browser i was announced on the UI
        // thread.
        createdOnUiThread.push_back(CefCurrentlyOn(TID_UI));
        created.push_back(browser);
    }
    void loadStartedEvent() override { ++loadStarted; }
    void loadFinishedEvent(std::string title, std::string url) override
    {
        finished.push_back(url);
        // hostTitles is index-parallel to finished, one entry per finished load.
        hostTitles.push_back(title);
    }
    // Only the page title is kept; the host title argument is dropped.
    void setTitleOnWindow(std::string pageTitle, std::string hostTitle) override { titles.push_back(pageTitle); }
    void windowClosedEvent() override { ++closed; }
    void userActivityEvent() override { ++activity; }
    void scriptDialogEvent(bool shown) override { scriptDialogs.push_back(shown); }
    void downloadEvent(std::string state, std::string file) override { downloads.push_back(state + " " + file); }
    void createPopUpWindowEvent(const CefString& targetUrl, const CefPopupFeatures& features, CefWindowInfo& windowInfo,
                                CefRefPtr<CefClient>& client, CefBrowserSettings&) override
    {
        popupRequests.push_back(targetUrl.ToString());
        popupFeatures.push_back(features);
        // Hidden, under the temporary window; the opener's client stays
        // unless the test makes the pop-up a window of its own.
        CefRect rect(0, 0, 0, 0);
        // Zero-size child of the hidden temporary window, so the pop-up never shows.
        windowInfo.SetAsChild(client::TempWindowX11::GetWindowHandle(), rect);
        // When set, the pop-up gets the client it returns instead of the opener's.
        if (makePopUpClient)
            client = makePopUpClient();
    }
    std::function<CefRefPtr<CefClient>()> makePopUpClient;

    bool hasTitle(const std::string& title) const
    {
        for (const auto& t : titles) {
            if (t == title)
                return true;
        }
        return false;
    }

    std::vector<CefRefPtr<CefBrowser>> created;
    std::vector<bool> createdOnUiThread;
    int loadStarted = 0;
    std::vector<std::string> finished;
    std::vector<std::string> hostTitles;
    std::vector<std::string> titles;
    int closed = 0;
    int activity = 0;
    // Script dialogs shown (true: the first came up) and gone (false: the last).
    std::vector<bool> scriptDialogs;
    std::vector<std::string> popupRequests;
    std::vector<CefPopupFeatures> popupFeatures;
    // "<state> <file>" of each download event.
    std::vector<std::string> downloads;

    bool hasDownload(const std::string& entry) const
    {
        for (const auto& d : downloads) {
            if (d == entry)
                return true;
        }
        return false;
    }

private:
    IMPLEMENT_REFCOUNTING(RecordingNotifier);
};

// Closes the handler's main browser (forced), waits until the window reports
// it closed and drops the handler's references to its window.
inline void closeMainBrowser(ClientHandler& handler, const RecordingNotifier& notifier)
{
    // With no main browser, nothing is closed and there is nothing to wait for.
    if (handler.mainBrowser()) {
        handler.mainBrowser()->GetHost()->CloseBrowser(true);
        // The result is ignored: after the 20-second timeout teardown simply goes on.
        RunUntil([&] { return notifier.closed > 0; });
    }
    handler.ReleaseWindowReferences();
}

// Builds a data: URL by keeping alphanumerics and - _ . ~ and percent-encoding every other byte,
// e.g. "<b>" becomes "%3Cb%3E" and a space "%20".
inline std::string dataUrl(const std::string& html)
{
    std::string out = "data:text/html,";
    for (unsigned char c : html) {
        if (isalnum(c) || c == '-' || c == '_' || c == '.' || c == '~') {
            out += static_cast<char>(c);
        } else {
            // Four bytes hold '%', two hex digits and the terminator; an unsigned char never
            // exceeds two hex digits.
            char buf[4];
            snprintf(buf, sizeof(buf), "%%%02X", c);
            out += buf;
        }
    }
    return out;
}

// Each test gets its own temporary X11 window, notifier and ClientHandler wired to that notifier.
class ClientHandlerEngineTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        temp_.reset(new client::TempWindowX11());
        // Every browser the fixture or notifier creates is a child of this window, so it must
        // exist.
        ASSERT_NE(client::TempWindowX11::GetWindowHandle(), 0u);
        notifier_ = new RecordingNotifier();
        handler_ = new ClientHandler(notifier_.get());
    }
    void TearDown() override
    {
        // The browser is closed while handler and notifier are still alive, since closing reports
        // through the notifier.
        closeMainBrowser(*handler_, *notifier_);
        handler_ = nullptr;
        notifier_ = nullptr;
        temp_.reset();
    }

    bool createBrowser(const std::string& url)
    {
        CefWindowInfo info;
        CefRect rect(0, 0, 400, 300);
        info.SetAsChild(client::TempWindowX11::GetWindowHandle(), rect);
        CefBrowserSettings settings;
        // As the window does with the URL the host gives it.
        handler_->trustHostURL(url);
        // True only means the request was accepted; the browser shows up later through
        // OnBrowserCreated.
        return CefBrowserHost::CreateBrowser(info, handler_.get(), url, settings, nullptr);
    }

    std::unique_ptr<client::TempWindowX11> temp_;
    CefRefPtr<RecordingNotifier> notifier_;
    CefRefPtr<ClientHandler> handler_;
};

// Readable text of a list value, e.g. [1,"x",[true]].
inline std::string describe(CefRefPtr<CefListValue> list)
{
    // Doubles get a "d" prefix to set them apart from ints; std::to_string gives six decimals,
    // e.g. 1.5 prints as d1.500000. Unknown types print "?".
    std::string out = "[";
    for (size_t i = 0; i < list->GetSize(); ++i) {
        if (i)
            out += ",";
        switch (list->GetType(i)) {
            case VTYPE_BOOL: out += list->GetBool(i) ? "true" : "false"; break;
            case VTYPE_INT: out += std::to_string(list->GetInt(i)); break;
            case VTYPE_DOUBLE: out += "d" + std::to_string(list->GetDouble(i)); break;
            case VTYPE_STRING: out += "\"" + list->GetString(i).ToString() + "\""; break;
            // Nested lists recurse, so [1,[true]] prints the same way at every depth.
            case VTYPE_LIST: out += describe(list->GetList(i)); break;
            case VTYPE_NULL: out += "null"; break;
            default: out += "?"; break;
        }
    }
    return out + "]";
}

// A bare client that records the renderer's messages to the browser.
class RecordingClient : public CefClient, public CefLifeSpanHandler, public CefLoadHandler, public CefDisplayHandler {
public:
    CefRefPtr<CefLifeSpanHandler> GetLifeSpanHandler() override { return this; }
    CefRefPtr<CefLoadHandler> GetLoadHandler() override { return this; }
    CefRefPtr<CefDisplayHandler> GetDisplayHandler() override { return this; }
    void OnLoadEnd(CefRefPtr<CefBrowser>, CefRefPtr<CefFrame> frame, int) override
    {
        // Sub-frame loads are not counted, so loads counts only main-document loads.
        if (frame && frame->IsMain())
            ++loads;
    }
    void OnTitleChange(CefRefPtr<CefBrowser>, const CefString& title) override { titles.push_back(title.ToString()); }
    bool hasTitle(const std::string& title) const
    {
        for (const auto& t : titles) {
            if (t == title)
                return true;
        }
        return false;
    }
    void OnAfterCreated(CefRefPtr<CefBrowser> created) override { browser = created; }
    void OnBeforeClose(CefRefPtr<CefBrowser>) override { closed = true; }
    bool OnProcessMessageReceived(CefRefPtr<CefBrowser> from, CefProcessId source,
                                  CefRefPtr<CefProcessMessage> message) override
    {
        // The marks around a host script are not the page's.
        if (source == PID_RENDERER && message->GetName().ToString() != process_messages::kHostScriptRuns) {
            // messages holds "name/argument-count", e.g. "X/2"; contents holds the name plus the
            // described arguments.
            messages.push_back(message->GetName().ToString() + "/" +
                               std::to_string(message->GetArgumentList()->GetSize()));
            contents.push_back(message->GetName().ToString() + " " + describe(message->GetArgumentList()));
        }
        // Every message is reported handled, including those from the browser side and the
        // host-script marks.
        return true;
    }
    bool received(const std::string& entry) const
    {
        for (const auto& m : messages) {
            if (m == entry)
                return true;
        }
        return false;
    }

    bool receivedContent(const std::string& entry) const
    {
        for (const auto& m : contents) {
            if (m == entry)
                return true;
        }
        return false;
    }

    CefRefPtr<CefBrowser> browser;
    bool closed = false;
    int loads = 0;
    std::vector<std::string> messages;
    std::vector<std::string> contents;
    std::vector<std::string> titles;

private:
    IMPLEMENT_REFCOUNTING(RecordingClient);
};

// Opens a bare data: page under RecordingClient so tests can drive the renderer with process
// messages and read its replies.
class RendererMessagesTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        temp_.reset(new client::TempWindowX11());
        recorder_ = new RecordingClient();
    }
    void TearDown() override
    {
        // Only a created browser is closed; if open failed there is nothing to wait for.
        if (recorder_->browser) {
            recorder_->browser->GetHost()->CloseBrowser(true);
            RunUntil([&] { return recorder_->closed; });
        }
        recorder_ = nullptr;
        temp_.reset();
    }
    void open(const std::string& html)
    {
        CefWindowInfo info;
        info.SetAsChild(client::TempWindowX11::GetWindowHandle(), CefRect(0, 0, 200, 100));
        CefBrowserSettings settings;
        ASSERT_TRUE(CefBrowserHost::CreateBrowser(info, recorder_.get(), dataUrl(html), settings, nullptr));
        // Waits for both the browser and its first main-frame load, so messages sent after open
        // reach a loaded page.
        ASSERT_TRUE(RunUntil([&] { return recorder_->browser && recorder_->loads > 0; }));
    }
    // Needs the browser from open; calling it earlier dereferences a null browser.
    void send(CefRefPtr<CefProcessMessage> message) { recorder_->browser->SendProcessMessage(PID_RENDERER, message); }
    CefRefPtr<CefProcessMessage> executeJS(const std::string& script)
    {
        // Only builds the message with the script as argument 0; the caller passes it to send.
        CefRefPtr<CefProcessMessage> message = CefProcessMessage::Create("ClientRenderer.ExecuteJS");
        message->GetArgumentList()->SetString(0, script);
        return message;
    }

    std::unique_ptr<client::TempWindowX11> temp_;
    CefRefPtr<RecordingClient> recorder_;
};

}  // namespace bwtest

using namespace bwtest;
