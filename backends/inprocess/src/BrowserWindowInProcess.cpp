#include "BrowserWindowInProcess.h"

#include <functional>
#include <string>
#include <utility>

#include "ExitHooks.h"
#include "FunctionsLog.h"
#include "InProcessBrowser.h"
#include "native_window.h"

namespace {

// One web window's browser window: each operation runs on the UI thread, in
// calling order, until the window's browser has closed.
class BrowserWindowInProcess : public IBrowserWindowInProcess {
public:
    BrowserWindowInProcess(CefRefPtr<InProcessBrowserApp> app, CefRefPtr<NativeWindow> window,
                           CefRefPtr<InProcessWindowEventHandler> handler, IWebWindow* owner)
        : app_(std::move(app)), window_(std::move(window)), handler_(std::move(handler)), owner_(owner)
    {}

    // The owner goes: no event reaches it any more (its scripts and PDFs
    // still waiting are answered now, on this thread), and a window it did not close is
    // closed, as nobody could drive it now.
    ~BrowserWindowInProcess() override
    {
        handler_->binding()->detach(owner_);
        if (!handler_->closed())
            apply("close", [](NativeWindow& w) { w.closeBrowser(); });
        // The native window holds engine objects: its last reference goes on
        // the UI thread. Once the engine has stopped they went with it (its
        // request context kept here no longer holds an engine context or
        // processes) and must not be released at all, so that reference is
        // kept.
        NativeWindow* window = window_.get();
        window->AddRef();
        window_ = nullptr;
        if (!app_->post([window] { window->Release(); }))
            functions_log::message("A window outlived the in-process browser; its native window is kept");
    }

    void setURL(const std::string& url) override
    {
        apply("setURL", [url](NativeWindow& w) { w.setURL(url); });
    }
    void setIcon(const std::string& path) override
    {
        apply("setIcon", [path](NativeWindow& w) { w.setIcon(path); });
    }
    void setTitle(const std::string& title) override
    {
        apply("setTitle", [title](NativeWindow& w) { w.setTitle(title); });
    }
    void setZoomLevel(int level) override
    {
        apply("setZoomLevel", [level](NativeWindow& w) { w.setZoomLevel(level); });
    }
    void setPosition(int x, int y, int width, int height) override
    {
        const CefRect rect(x, y, width, height);
        apply("setPosition", [rect](NativeWindow& w) { w.setPosition(rect); });
    }
    void getPosition() override
    {
        apply("getPosition", [](NativeWindow& w) { w.getPositionForVeskar(); });
    }
    void getOuterPosition() override
    {
        apply("getOuterPosition", [](NativeWindow& w) { w.getOuterPositionForVeskar(); });
    }
    void minimize() override
    {
        apply("minimize", [](NativeWindow& w) { w.minimize(); });
    }
    void maximize() override
    {
        apply("maximize", [](NativeWindow& w) { w.maximize(); });
    }
    void fullscreen() override
    {
        apply("fullscreen", [](NativeWindow& w) { w.fullscreen(); });
    }
    void bringToFront(unsigned long) override
    {
        apply("bringToFront", [](NativeWindow& w) { w.bringToFront(); });
    }
    void restore() override
    {
        apply("restore", [](NativeWindow& w) { w.restore(); });
    }
    void setVisible(bool visible) override
    {
        apply("setVisible", [visible](NativeWindow& w) {
            w.setVisible(visible);
            if (visible)
                registerExitHookAfter(ExitHookStep::WindowShown);
        });
    }
    void close() override
    {
        apply("close", [](NativeWindow& w) { w.closeBrowser(); });
    }
    void executeJS(std::string script) override
    {
        // A script that cannot run still gets its one answer.
        CefRefPtr<InProcessWindowEventHandler> handler = handler_;
        handler->binding()->asked(EventBinding::Answer::script);
        apply(
            "executeJS",
            [script, handler](NativeWindow& w) {
                if (handler->scriptSent())
                    w.executeJS(script);
            },
            [](InProcessWindowEventHandler& h, const std::string& reason) { h.failScript(reason); });
    }
    void stopDownload() override
    {
        apply("stopDownload", [](NativeWindow& w) { w.stopDownload(); });
    }
    void setDownloadLocation(std::string path) override
    {
        apply("setDownloadLocation", [path](NativeWindow& w) { w.setDownloadPath(path); });
    }
    void setMaxSize(int width, int height) override
    {
        const CefSize size(width, height);
        apply("setMaxSize", [size](NativeWindow& w) { w.setMaxSize(size); });
    }
    void setMinSize(int width, int height) override
    {
        const CefSize size(width, height);
        apply("setMinSize", [size](NativeWindow& w) { w.setMinSize(size); });
    }
    void setResizable(bool resizable) override
    {
        apply("setResizable", [resizable](NativeWindow& w) { w.setResizable(resizable); });
    }
    void enableDND(bool enable) override
    {
        apply("enableDND", [enable](NativeWindow& w) { w.enableDragDrop(enable); });
    }
    void enablePopUpWindow() override
    {
        apply("enablePopUpWindow", [](NativeWindow& w) { w.enablePopUpWindow(); });
    }
    void setAlwaysOnTop(bool onTop) override
    {
        apply("setAlwaysOnTop", [onTop](NativeWindow& w) { w.setWindowOnTop(onTop); });
    }
    void printToPDF(const std::string& path) override
    {
        // As a script: one answer, also when the window closes first.
        CefRefPtr<InProcessWindowEventHandler> handler = handler_;
        handler->binding()->asked(EventBinding::Answer::pdf);
        apply(
            "printToPDF",
            [path, handler](NativeWindow& w) {
                if (handler->pdfSent())
                    w.printToPDF(path);
            },
            [](InProcessWindowEventHandler& h, const std::string&) { h.failPdf(); });
    }

private:
    // Answers a request that cannot run as failed, with the reason.
    using Unanswered = std::function<void(InProcessWindowEventHandler&, const std::string& reason)>;

    // An operation that expects an answer says with `unanswered` how it fails
    // when it cannot run.
    void apply(const char* what, std::function<void(NativeWindow&)> operation, Unanswered unanswered = {})
    {
        CefRefPtr<NativeWindow> window = window_;
        CefRefPtr<InProcessWindowEventHandler> handler = handler_;
        const int id = window->getID();
        const bool posted = app_->post([window, handler, operation, unanswered, what, id] {
            if (!handler->closed()) {
                operation(*window);
                return;
            }
            functions_log::ignored(what, id, "the window was closed; nothing done");
            if (unanswered)
                unanswered(*handler, "The window was closed before the script was run");
        });
        if (posted)
            return;
        if (app_->droppedForExit(what))
            return;
        functions_log::message(std::string(what) + ": the in-process browser does not run; nothing done");
        if (!unanswered)
            return;
        // The one answer comes the way every event comes: on the UI thread,
        // through the window's binding, never on the caller's thread.
        app_->answer(what, [handler, unanswered] { unanswered(*handler, "The in-process browser does not run"); });
    }

    CefRefPtr<InProcessBrowserApp> app_;
    CefRefPtr<NativeWindow> window_;
    CefRefPtr<InProcessWindowEventHandler> handler_;
    IWebWindow* owner_;

    IMPLEMENT_REFCOUNTING(BrowserWindowInProcess);
};

}  // namespace

CefRefPtr<IBrowserWindowInProcess> makeBrowserWindowInProcess(CefRefPtr<InProcessBrowserApp> app,
                                                              CefRefPtr<NativeWindow> window,
                                                              CefRefPtr<InProcessWindowEventHandler> handler,
                                                              IWebWindow* owner)
{
    return new BrowserWindowInProcess(std::move(app), std::move(window), std::move(handler), owner);
}
