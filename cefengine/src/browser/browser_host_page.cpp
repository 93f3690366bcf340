// What the client asks of the page in a browser: zoom, file dialogs,
// downloads, printing, find and the inspector.
#include <cmath>

#include "src/browser/browser_host_impl.h"
#include "src/browser/pdf_print_job.h"
#include "src/browser/ui_helpers.h"
#include "src/common/threads.h"
#include "include/wrapper/cef_helpers.h"

namespace cefengine {

// Returns the level on CEF's scale, where each step is a factor of 1.2: a factor of 1.44 gives
// log(1.44)/log(1.2) = 2, and 1.0 gives 0. A non-positive factor returns 0 so that log is never
// taken of it.
double BrowserHostImpl::GetZoomLevel()
{
    CEF_REQUIRE_UI_THREAD();
    if (destroyed_)
        return 0;
    double factor = webkit_web_view_get_zoom_level(view_);
    if (factor <= 0)
        return 0;
    return std::log(factor) / std::log(1.2);
}

void BrowserHostImpl::SetZoomLevel(double zoomLevel)
{
    // Called from another thread, it posts itself to the UI thread; the CefRefPtr capture keeps
    // the browser alive until the task runs.
    if (!CefCurrentlyOn(TID_UI)) {
        CefRefPtr<BrowserHostImpl> self = this;
        PostFunction(TID_UI, [self, zoomLevel] { self->SetZoomLevel(zoomLevel); });
        return;
    }
    // A NaN or infinite level is ignored, so it never reaches pow or the view.
    if (destroyed_ || !std::isfinite(zoomLevel))
        return;
    // Kept to the 25 %..500 % range browsers allow.
    double factor = std::min(5.0, std::max(0.25, std::pow(1.2, zoomLevel)));
    webkit_web_view_set_zoom_level(view_, factor);
}

void BrowserHostImpl::RunFileDialog(FileDialogMode mode, const CefString& title, const CefString& default_file_path,
                                    const std::vector<CefString>& accept_filters, int selected_accept_filter,
                                    CefRefPtr<CefRunFileDialogCallback> callback)
{
    if (!CefCurrentlyOn(TID_UI)) {
        CefRefPtr<BrowserHostImpl> self = this;
        // Captures copies of every argument by value, so the strings, filter list and callback
        // outlive the caller's references.
        PostFunction(TID_UI, [=] {
            self->RunFileDialog(mode, title, default_file_path, accept_filters, selected_accept_filter, callback);
        });
        return;
    }
    RunHostFileDialog(this, mode, title, default_file_path, accept_filters, selected_accept_filter, callback);
}

void BrowserHostImpl::StartDownload(const CefString& url)
{
    CEF_REQUIRE_UI_THREAD();
    if (!destroyed_)
        webkit_web_view_download_uri(view_, url.ToString().c_str());
}

void BrowserHostImpl::Print()
{
    CEF_REQUIRE_UI_THREAD();
    if (destroyed_)
        return;
    WebKitPrintOperation* op = webkit_print_operation_new(view_);
    GtkWidget* top = gtk_widget_get_toplevel(wrapper_);
    // The dialog gets the toplevel as parent only when that toplevel is a real GtkWindow;
    // otherwise it has no parent.
    webkit_print_operation_run_dialog(op, GTK_IS_WINDOW(top) ? GTK_WINDOW(top) : nullptr);
    g_object_unref(op);
}

void BrowserHostImpl::PrintToPDF(const CefString& path, const CefPdfPrintSettings& settings,
                                 CefRefPtr<CefPdfPrintCallback> callback)
{
    if (!CefCurrentlyOn(TID_UI)) {
        CefRefPtr<BrowserHostImpl> self = this;
        // Settings arrive by reference, so a copy is what the posted task holds.
        CefPdfPrintSettings copy = settings;
        PostFunction(TID_UI, [self, path, copy, callback] { self->PrintToPDF(path, copy, callback); });
        return;
    }
    std::string p = path.ToString();
    // A destroyed browser or an empty path fails at once: the callback hears false with the path
    // as given, and nothing is queued.
    if (destroyed_ || p.empty()) {
        if (callback)
            callback->OnPdfPrintFinished(path, false);
        return;
    }
    PdfQueue().Add(p, settings, callback);
}

PdfPrintQueue& BrowserHostImpl::PdfQueue()
{
    // The queue is created on first use for this view, then shared with the load signals that call
    // PageCommitted and PageEnded on it.
    if (!pdf_queue_)
        pdf_queue_ = std::make_shared<PdfPrintQueue>(view_);
    return *pdf_queue_;
}

void BrowserHostImpl::Find(int, const CefString& searchText, bool forward, bool matchCase, bool findNext)
{
    CEF_REQUIRE_UI_THREAD();
    if (destroyed_)
        return;
    WebKitFindController* fc = webkit_web_view_get_find_controller(view_);
    // A follow-up step moves through the current search, so searchText and matchCase are not read
    // here.
    if (findNext) {
        if (forward)
            webkit_find_controller_search_next(fc);
        else
            webkit_find_controller_search_previous(fc);
        return;
    }
    // A new search always wraps around; G_MAXUINT leaves the match count uncapped.
    guint32 opts = WEBKIT_FIND_OPTIONS_WRAP_AROUND;
    if (!matchCase)
        opts |= WEBKIT_FIND_OPTIONS_CASE_INSENSITIVE;
    if (!forward)
        opts |= WEBKIT_FIND_OPTIONS_BACKWARDS;
    webkit_find_controller_search(fc, searchText.ToString().c_str(), opts, G_MAXUINT);
}

void BrowserHostImpl::StopFinding(bool)
{
    CEF_REQUIRE_UI_THREAD();
    if (!destroyed_)
        webkit_find_controller_search_finish(webkit_web_view_get_find_controller(view_));
}

void BrowserHostImpl::ShowDevTools(const CefWindowInfo&, CefRefPtr<CefClient>, const CefBrowserSettings&,
                                   const CefPoint&)
{
    CEF_REQUIRE_UI_THREAD();
    if (!destroyed_)
        webkit_web_inspector_show(webkit_web_view_get_inspector(view_));
}

void BrowserHostImpl::CloseDevTools()
{
    CEF_REQUIRE_UI_THREAD();
    if (!destroyed_)
        webkit_web_inspector_close(webkit_web_view_get_inspector(view_));
}

bool BrowserHostImpl::HasDevTools()
{
    CEF_REQUIRE_UI_THREAD();
    return !destroyed_ && webkit_web_inspector_get_web_view(webkit_web_view_get_inspector(view_));
}

// Only stores the flag, without the UI-thread check the other methods make.
void BrowserHostImpl::SetMouseCursorChangeDisabled(bool disabled)
{
    cursor_change_disabled_ = disabled;
}

}  // namespace cefengine
