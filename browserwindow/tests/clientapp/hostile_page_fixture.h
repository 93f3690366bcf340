// The fixture of the hostile-page tests: a window's client handler with the
// real engine, two loopback servers (two origins) and helpers for pages that
// act as a hostile page would.
#pragma once

#include <glib.h>
#include <gtk/gtk.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <vector>

#include "chooser_driver.h"
#include "engine_test_support.h"
#include "fake_browser.h"
#include "include/cef_browser.h"
#include "native_window_gtk.h"
#include "native_window_process_message_handler.h"
#include "qxtest/scripted_server.h"
#include "window_handler_fixture.h"

namespace hostile {

using bwtest::ChooserDriver;
using bwtest::PageWidget;
using bwtest::VisibleToplevels;
using bwtest::WindowHandlerTest;
using qxtest::Click;
using qxtest::ScriptedServer;

// The window's client handler, also recording the load errors the engine
// reports (a refused navigation is one).
class RecordingHandler : public ClientHandler {
public:
    using ClientHandler::ClientHandler;
    void OnLoadError(CefRefPtr<CefBrowser> browser, CefRefPtr<CefFrame> frame, ErrorCode errorCode,
                     const CefString& errorText, const CefString& failedUrl) override
    {
        loadErrors.push_back(std::to_string(static_cast<int>(errorCode)) + " " + failedUrl.ToString());
        ClientHandler::OnLoadError(browser, frame, errorCode, errorText, failedUrl);
    }
    bool OnBeforePopup(CefRefPtr<CefBrowser> browser, CefRefPtr<CefFrame> frame, const CefString& targetUrl,
                       const CefString& targetFrameName, WindowOpenDisposition disposition, bool userGesture,
                       const CefPopupFeatures& features, CefWindowInfo& windowInfo, CefRefPtr<CefClient>& client,
                       CefBrowserSettings& settings, bool* noJavascriptAccess) override
    {
        const bool refused =
            ClientHandler::OnBeforePopup(browser, frame, targetUrl, targetFrameName, disposition, userGesture, features,
                                         windowInfo, client, settings, noJavascriptAccess);
        popUps[targetUrl.ToString()] = refused ? "refused" : "opened";
        return refused;
    }
    // Most refusals come when the page asks (its window.open gets null).
    bool RefusesPopup(CefRefPtr<CefBrowser> browser, const CefEnginePopupRequest& request) override
    {
        const bool refused = ClientHandler::RefusesPopup(browser, request);
        if (refused)
            popUps[request.target_url] = "refused";
        return refused;
    }
    std::map<std::string, std::string> popUps;
    bool loadErrorFor(const std::string& url) const
    {
        for (const auto& e : loadErrors) {
            if (e.size() > url.size() && e.compare(e.size() - url.size(), url.size(), url) == 0)
                return true;
        }
        return false;
    }
    std::vector<std::string> loadErrors;
};

// The host's side of a window that pages command: the titles and page
// positions that reach it.
class CommandNotifier : public RecordingNotifier {
public:
    void titleUpdatedEvent(std::string title) override { titleEvents.push_back(title); }
    void positionFromJavaScriptEvent(CefRect rect) override { positions.push_back(text(rect)); }
    void outerPositionFromJavaScriptEvent(CefRect rect) override { positions.push_back("outer " + text(rect)); }
    void minSizeEvent(int w, int h) override
    {
        positions.push_back("min " + std::to_string(w) + "x" + std::to_string(h));
    }
    void maxSizeEvent(int w, int h) override
    {
        positions.push_back("max " + std::to_string(w) + "x" + std::to_string(h));
    }
    static std::string text(const CefRect& r)
    {
        return std::to_string(r.x) + "," + std::to_string(r.y) + "," + std::to_string(r.width) + "," +
               std::to_string(r.height);
    }
    std::vector<std::string> titleEvents;
    std::vector<std::string> positions;
};

// A full-page file input: the files it gets go back as "picked:<name>=<size>"
// and the page says "inputReady" once it is there.
const char kFileInputPage[] =
    "<title>input</title>"
    "<input id='f' type='file' style='position:fixed;left:0;top:0;width:100%;height:100%'"
    " onchange=\"cefclient.sendMessage('picked', [Array.from(this.files).map("
    "function(x) { return x.name + '=' + x.size; }).join(',')])\">"
    "<script>cefclient.sendMessage('inputReady');</script>";

class HostilePage : public WindowHandlerTest {
protected:
    void SetUp() override
    {
        WindowHandlerTest::SetUp();
        for (int i = 0; i < 2; ++i) {
            servers_[i].reset(new ScriptedServer([this, i](const ScriptedServer::Request& request,
                                                           ScriptedServer::Conn& conn) {
                const std::string path = request.target.substr(0, request.target.find('?'));
                std::string response = ScriptedServer::Response(404, "Not Found", "text/html", "<title>none</title>");
                {
                    std::unique_lock<std::mutex> lock(pagesMutex_);
                    if (held_[i].count(path) != 0) {
                        ++heldAsked_;
                        while (!heldReleased_ && !conn.stopping())
                            heldChanged_.wait_for(lock, std::chrono::milliseconds(50));
                    }
                    auto it = pages_[i].find(path);
                    if (it != pages_[i].end())
                        response = it->second;
                }
                conn.Write(response);
            }));
            ASSERT_GT(servers_[i]->port(), 0);
        }
    }
    void TearDown() override
    {
        closePopUpWindows();
        // Choosers left behind by a failed test.
        for (GtkWidget* w : VisibleToplevels(GTK_TYPE_FILE_CHOOSER_DIALOG))
            gtk_dialog_response(GTK_DIALOG(w), GTK_RESPONSE_CANCEL);
        releaseHeld();
        WindowHandlerTest::TearDown();
        recording_ = nullptr;
        commands_ = nullptr;
        commandWindow_ = nullptr;
        commandNotifier_ = nullptr;
        for (auto& server : servers_)
            server.reset();
    }

    CefRefPtr<ClientHandler> makeHandler(RecordingNotifier* notifier) override
    {
        recording_ = new RecordingHandler(notifier);
        return recording_.get();
    }

    // Makes the pages' pop-ups windows of their own, as the executable does:
    // their page messages reach the test as the main window's do.
    void popUpsAsWindows()
    {
        popUpNotifier_ = new RecordingNotifier();
        notifier_->makePopUpClient = [this]() -> CefRefPtr<CefClient> {
            CefRefPtr<RecordingHandler> popUp = new RecordingHandler(popUpNotifier_.get());
            popUp->RegisterProcessMessageDelegates(pageMessages_.get());
            popUps_.push_back(popUp);
            return popUp.get();
        };
    }
    void closePopUpWindows()
    {
        if (!popUpNotifier_)
            return;
        notifier_->makePopUpClient = nullptr;
        for (auto& popUp : popUps_) {
            if (popUp->mainBrowser()) {
                const int closed = popUpNotifier_->closed;
                popUp->mainBrowser()->GetHost()->CloseBrowser(true);
                RunUntil([&] { return popUpNotifier_->closed > closed; });
            }
            popUp->ReleaseWindowReferences();
        }
        popUps_.clear();
        popUpNotifier_ = nullptr;
    }

    // Serves |html| at |path| of server |server| (0 or 1: two origins).
    void serve(int server, const std::string& path, const std::string& html)
    {
        serveResponse(server, path, ScriptedServer::Response(200, "OK", "text/html; charset=utf-8", html));
    }
    void serveResponse(int server, const std::string& path, const std::string& response)
    {
        std::lock_guard<std::mutex> lock(pagesMutex_);
        pages_[server][path] = response;
    }
    std::string url(int server, const std::string& path) const { return servers_[server]->Url(path); }
    // Requests for |path| of |server| are answered only after releaseHeld():
    // a load stays under way for as long as the test needs.
    void hold(int server, const std::string& path)
    {
        std::lock_guard<std::mutex> lock(pagesMutex_);
        held_[server].insert(path);
    }
    int heldAsked()
    {
        std::lock_guard<std::mutex> lock(pagesMutex_);
        return heldAsked_;
    }
    void releaseHeld()
    {
        std::lock_guard<std::mutex> lock(pagesMutex_);
        heldReleased_ = true;
        heldChanged_.notify_all();
    }

    // Clicks the full-page file input of |browser|'s page. True when a
    // chooser came up (it is cancelled); false when the page got files
    // without one.
    bool clickShowsChooser(CefRefPtr<CefBrowser> browser)
    {
        ChooserDriver driver([](GtkFileChooser*, GtkDialog* dialog) {
            gtk_dialog_response(dialog, GTK_RESPONSE_CANCEL);
            return true;
        });
        GtkWidget* view = PageWidget(browser);
        EXPECT_NE(view, nullptr);
        if (!view)
            return false;
        const size_t picked = pageMessages_->starting("picked:").size();
        Click(view, 100, 100);
        EXPECT_TRUE(RunUntil([&] { return driver.answered() || pageMessages_->starting("picked:").size() > picked; }));
        return driver.answered();
    }

    // The page's window commands go to a window of their own (with no page of
    // its own) whose host side is |commandNotifier_|.
    void commandAWindow()
    {
        commandNotifier_ = new CommandNotifier();
        commandWindow_ = new NativeWindowGtk(9031, commandNotifier_.get(), std::string(), 0);
        commands_ = new native_window::NativeWindowProcessMessageDelegate(commandWindow_.get());
        handler_->RegisterProcessMessageDelegates(commands_.get());
    }

    // Opens a main page with four frames, each running the script |frame|
    // makes for it: "same" (the main page's origin), "other" (the other
    // server's), "sandboxed" (the main page's address, but an origin of its
    // own) and "data" (a data: URL). What a frame posts to the main page
    // reaches the test as "frameSaid:<text>"; returns once all four have.
    void openFramesOfFourOrigins(std::string (*frame)(const std::string& who))
    {
        serve(0, "/frame", frame("same"));
        serve(1, "/frame", frame("other"));
        serve(0, "/sandboxed", frame("sandboxed"));
        serve(0, "/main",
              "<title>main</title><script>"
              "window.addEventListener('message', function(e) {"
              " cefclient.sendMessage('frameSaid', [String(e.data)]); });</script>"
              "<iframe src='" +
                  url(0, "/frame") + "'></iframe><iframe src='" + url(1, "/frame") +
                  "'></iframe><iframe sandbox='allow-scripts' src='" + url(0, "/sandboxed") +
                  "'></iframe><iframe src='" + qxtest::DataUrl(frame("data")) + "'></iframe>");
        openMain(url(0, "/main"));
        WAIT_FOR(pageMessages_->starting("frameSaid:").size() == 4);
    }

    // Opens |html| (served at |path|) in the main browser and waits for the
    // page's message |done|.
    void runPage(const std::string& path, const std::string& html, const std::string& done)
    {
        serve(0, path, html);
        openMain(url(0, path));
        WAIT_FOR(pageMessages_->received(done));
    }

    // The page at the trusted address served as a sandbox (as sites serve
    // user uploads) tries a preset, its file input and a pop-up without a
    // gesture: none is the trusted origin's. |fromData|: the window was given
    // a data: address (whose trusted origin is "null") and went on to it.
    void checkSandboxedUpload(bool fromData)
    {
        const std::string secret = writeFile("secret.txt", "abc");
        serve(0, "/popup", "<title>popup</title>");
        const std::string page = "<script>try { cefclient.setFileDialogState([['" + secret +
                                 "']], 0); cefclient.sendMessage('presetSaid', ['set']); }"
                                 " catch (e) { cefclient.sendMessage('presetSaid', [e.message]); }"
                                 "window.open('" +
                                 url(0, "/popup") + "?sandboxed');</script>" + kFileInputPage;
        serveResponse(0, "/upload",
                      ScriptedServer::Response(200, "OK", "text/html; charset=utf-8", page,
                                               "Content-Security-Policy: sandbox allow-scripts allow-popups\r\n"));
        CefRefPtr<CefBrowser> main;
        if (fromData) {
            main = openMain(qxtest::DataUrl("<title>data</title><script>cefclient.sendMessage('dataReady');</script>"));
            WAIT_FOR(pageMessages_->received("dataReady"));
            main->GetMainFrame()->LoadURL(url(0, "/upload"));
        } else {
            main = openMain(url(0, "/upload"));
        }
        WAIT_FOR(pageMessages_->count("inputReady") == 1);
        WAIT_FOR(recording_->popUps.size() == 1);
        const std::vector<std::string> said = pageMessages_->starting("presetSaid:");
        ASSERT_EQ(said.size(), 1u);
        EXPECT_NE(said[0].find("only available to pages of the window's trusted origin"), std::string::npos) << said[0];
        EXPECT_NE(said[0].find("origin is null"), std::string::npos) << said[0];
        EXPECT_TRUE(clickShowsChooser(main));
        EXPECT_FALSE(pageMessages_->received("picked:secret.txt=3"));
        EXPECT_EQ(recording_->popUps[url(0, "/popup") + "?sandboxed"], "refused");
    }

    // A window given a data: URL (trusted origin "null") goes on to a page
    // of another origin served as a sandbox. That page, or (|viaBlob|) the
    // blob: document it makes and takes the main frame to on a click, tries a
    // preset and file drops: neither is the host's data: page.
    void checkOpaqueDocumentInADataWindow(bool viaBlob)
    {
        commandAWindow();
        scoped_refptr<ClientHandler> drops = commandWindow_->getHandler();
        const std::string secret = writeFile("secret.txt", "abc");
        // Text drops go behind file drops in the same queue.
        const std::string attempt = "<title>attempt</title><script>try { cefclient.setFileDialogState([['" + secret +
                                    "']], 0); cefclient.sendMessage('presetSaid', ['set']); }"
                                    " catch (e) { cefclient.sendMessage('presetSaid', [e.message]); }"
                                    "cefclient.sendMessage('enable-dragndrop-all');"
                                    "cefclient.sendMessage('enable-dragndrop');</script>";
        std::string page = attempt;
        if (viaBlob) {
            std::string quoted;
            for (char c : attempt)
                quoted += c == '\'' ? std::string("\\'") : c == '/' ? std::string("\\/") : std::string(1, c);
            page =
                "<title>maker</title><style>body { margin: 0 }</style><a id='a'"
                " style='position:fixed;left:0;top:0;width:100%;height:100%;display:block'>x</a><script>"
                "document.getElementById('a').href = URL.createObjectURL(new Blob(['" +
                quoted + "'], {type: 'text/html'})); cefclient.sendMessage('linkReady');</script>";
        }
        serveResponse(1, "/sandboxed",
                      ScriptedServer::Response(200, "OK", "text/html; charset=utf-8", page,
                                               "Content-Security-Policy: sandbox allow-scripts\r\n"));
        CefRefPtr<CefBrowser> main =
            openMain(qxtest::DataUrl("<title>data</title><script>cefclient.sendMessage('dataReady');</script>"));
        WAIT_FOR(pageMessages_->received("dataReady"));
        main->GetMainFrame()->LoadURL(url(1, "/sandboxed"));
        if (viaBlob) {
            WAIT_FOR(pageMessages_->received("linkReady"));
            Click(PageWidget(main), 100, 100);
        }
        WAIT_FOR(drops->dragDropEnabled() && !pageMessages_->starting("presetSaid:").empty());
        EXPECT_FALSE(drops->fileDragDropEnabled());
        const std::string said = pageMessages_->starting("presetSaid:")[0];
        EXPECT_NE(said.find("only available to pages of the window's trusted origin"), std::string::npos) << said;
    }

    CefRefPtr<RecordingHandler> recording_;
    CefRefPtr<RecordingNotifier> popUpNotifier_;
    // Each records the load errors of its window.
    std::vector<CefRefPtr<RecordingHandler>> popUps_;
    CefRefPtr<CommandNotifier> commandNotifier_;
    CefRefPtr<NativeWindow> commandWindow_;
    CefRefPtr<native_window::NativeWindowProcessMessageDelegate> commands_;
    std::unique_ptr<ScriptedServer> servers_[2];
    std::mutex pagesMutex_;
    std::map<std::string, std::string> pages_[2];
    std::set<std::string> held_[2];
    std::condition_variable heldChanged_;
    int heldAsked_ = 0;
    bool heldReleased_ = false;
};

}  // namespace hostile
