// A small program that opens a window with a page through the engine layer:
//   cefengine_example [--url=URL] [--width=W] [--height=H] [--screenshot=FILE.png]
//                     [--quit-after-load]
// With --screenshot the window is captured to a PNG once the page has loaded,
// and the program ends.

#include <gdk/gdkx.h>
#include <gtk/gtk.h>

#include <cstdlib>
#include <string>

#include "include/cef_app.h"
#include "include/cef_browser.h"
#include "include/cef_client.h"
#include "include/cef_engine_layer.h"
#include "include/wrapper/cef_closure_task.h"

namespace {

// A data: URL whose script writes navigator.userAgent into the #ua paragraph. "%23" encodes the
// "#" of the colour so the URL does not treat it as the start of a fragment.
const char kDefaultPage[] =
    "data:text/html,<html><head><title>Engine layer</title></head>"
    "<body style='font-family:sans-serif;background:%23eef'>"
    "<h1>Engine layer</h1><p>This page is shown by WebKitGTK through the "
    "CEF-compatible layer.</p><p id='ua'></p>"
    "<script>document.getElementById('ua').textContent=navigator.userAgent;</script>"
    "</body></html>";

// One refcounted object serves as the client and as its three handlers, because each getter
// returns this.
class ExampleClient : public CefClient, public CefLifeSpanHandler, public CefLoadHandler, public CefDisplayHandler {
public:
    ExampleClient(GtkWidget* window, std::string screenshot, bool quit_after_load)
        : window_(window), screenshot_(std::move(screenshot)), quit_after_load_(quit_after_load)
    {}

    CefRefPtr<CefLifeSpanHandler> GetLifeSpanHandler() override { return this; }
    CefRefPtr<CefLoadHandler> GetLoadHandler() override { return this; }
    CefRefPtr<CefDisplayHandler> GetDisplayHandler() override { return this; }

    // Keeps the browser so that Capture, which runs later from a posted task, can close it.
    void OnAfterCreated(CefRefPtr<CefBrowser> browser) override { browser_ = browser; }
    void OnBeforeClose(CefRefPtr<CefBrowser> browser) override
    {
        // Clearing browser_ tells Capture there is nothing left to close. Quitting the loop makes
        // CefRunMessageLoop in main return, which leads to shutdown.
        browser_ = nullptr;
        CefQuitMessageLoop();
    }
    void OnTitleChange(CefRefPtr<CefBrowser>, const CefString& title) override
    {
        gtk_window_set_title(GTK_WINDOW(window_), title.ToString().c_str());
    }
    void OnLoadEnd(CefRefPtr<CefBrowser> browser, CefRefPtr<CefFrame> frame, int status) override
    {
        // Loads that end in subframes are ignored, so the capture or quit happens once, for the
        // main frame.
        if (!frame->IsMain())
            return;
        if (!screenshot_.empty()) {
            // Give the page a moment to paint before the capture.
            CefRefPtr<ExampleClient> self = this;
            // Binding the self reference keeps the client alive until the task runs, 700 ms later,
            // on the UI thread.
            CefPostDelayedTask(TID_UI, base::Bind(&ExampleClient::Capture, self), 700);
        } else if (quit_after_load_) {
            // Without --screenshot but with --quit-after-load, the program closes the browser
            // right away, with force set.
            browser->GetHost()->CloseBrowser(true);
        }
    }
    void OnLoadError(CefRefPtr<CefBrowser>, CefRefPtr<CefFrame>, ErrorCode code, const CefString& text,
                     const CefString& url) override
    {
        // Only a message is printed. Neither capture nor quit is started, so the window stays open
        // after a failed load.
        fprintf(stderr, "load of %s failed: %d %s\n", url.ToString().c_str(), code, text.ToString().c_str());
    }

    void Capture()
    {
        GdkWindow* gw = gtk_widget_get_window(window_);
        int w = gdk_window_get_width(gw), h = gdk_window_get_height(gw);
        // Captures the whole GTK window at its current size, which may differ from --width and
        // --height. If no pixbuf comes back, no file is written, but the browser is still closed
        // below.
        GdkPixbuf* pix = gdk_pixbuf_get_from_window(gw, 0, 0, w, h);
        if (pix) {
            gdk_pixbuf_save(pix, screenshot_.c_str(), "png", nullptr, nullptr);
            g_object_unref(pix);
            printf("screenshot written to %s (%dx%d)\n", screenshot_.c_str(), w, h);
        }
        // browser_ is null once OnBeforeClose has run, so a capture that comes late does not close
        // the browser twice.
        if (browser_)
            browser_->GetHost()->CloseBrowser(true);
    }

private:
    GtkWidget* window_;
    std::string screenshot_;
    bool quit_after_load_;
    CefRefPtr<CefBrowser> browser_;
    IMPLEMENT_REFCOUNTING(ExampleClient);
};

}  // namespace

int main(int argc, char** argv)
{
    CefMainArgs args(argc, argv);
    // A sub-process started by the engine gets a code of 0 or more and exits with it. Only the
    // main process, with a negative code, goes on to the setup below.
    int code = CefExecuteProcess(args, nullptr, nullptr);
    if (code >= 0)
        return code;
    CefSettings settings;
    settings.no_sandbox = 1;
    settings.log_severity = LOGSEVERITY_WARNING;
    // If initialisation fails, the program returns 1 before any window or client exists.
    if (!CefInitialize(args, settings, nullptr, nullptr))
        return 1;
    CefRefPtr<CefCommandLine> cl = CefCommandLine::GetGlobalCommandLine();
    std::string url = cl->HasSwitch("url") ? cl->GetSwitchValue("url").ToString() : kDefaultPage;
    // atoi gives 0 for a value that is not a number, so "--width=abc" is caught by the size check
    // below, like a negative value.
    int width = cl->HasSwitch("width") ? atoi(cl->GetSwitchValue("width").ToString().c_str()) : 800;
    int height = cl->HasSwitch("height") ? atoi(cl->GetSwitchValue("height").ToString().c_str()) : 600;
    if (width <= 0 || height <= 0) {
        fprintf(stderr, "bad window size\n");
        return 2;
    }

    GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
    gtk_window_set_default_size(GTK_WINDOW(window), width, height);
    GtkWidget* box = gtk_box_new(GTK_ORIENTATION_VERTICAL, 0);
    gtk_container_add(GTK_CONTAINER(window), box);
    // The window is shown before the browser is made, so it has a GdkWindow whose XID can serve as
    // the browser's parent.
    gtk_widget_show_all(window);

    CefRefPtr<ExampleClient> client =
        new ExampleClient(window, cl->GetSwitchValue("screenshot").ToString(), cl->HasSwitch("quit-after-load"));
    CefWindowInfo info;
    // Makes the browser a child of the toplevel's X11 window, covering the requested size from the
    // top-left corner.
    info.SetAsChild(gdk_x11_window_get_xid(gtk_widget_get_window(window)), CefRect(0, 0, width, height));
    CefBrowserSettings browser_settings;
    CefBrowserHost::CreateBrowser(info, client.get(), url, browser_settings, nullptr);
    CefRunMessageLoop();
    // Releases main's reference to the client before CefShutdown. A task still pending may hold
    // its own reference until it runs.
    client = nullptr;
    CefShutdown();
    return 0;
}
