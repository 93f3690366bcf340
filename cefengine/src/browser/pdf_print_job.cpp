/*
 * Prints a view to PDF files, one WebKit print operation at a time. Add queues requests, and
 * StartNext starts the front one only while no job runs, the page is live and the queue is open.
 * Each running job is a heap Job that the operation's signal handlers free, and Finished answers
 * it once and then posts the next start. PageEnded and Close answer everything false at once, and
 * late signals then find the job already answered. Every call must run on the UI thread, and the
 * queue must be owned by a std::shared_ptr because jobs take shared_from_this().
 */
#include "src/browser/pdf_print_job.h"

#include "include/base/cef_logging.h"
#include "include/wrapper/cef_helpers.h"
#include "src/common/threads.h"

namespace cefengine {

// One print operation under way; freed when the engine says it finished.
struct PdfPrintQueue::Job {
    // Keeps the queue alive until the engine's finished signal has run, even if the queue's owner
    // lets go of it first.
    std::shared_ptr<PdfPrintQueue> queue;
    Request request;
    bool failed = false;
    // Set when PageEnded has already answered false, so Finished does not call the callback a
    // second time.
    bool answered = false;
};

namespace {

// Sizes come in microns, so a page_width of 215900 gives 215.9 mm. A zero or negative size means
// 210 x 297 mm. Default margins are 10 mm a side, custom margins are taken in points, and any
// other margin type gives zero margins. The caller owns the returned setup.
GtkPageSetup* PageSetupFor(const CefPdfPrintSettings& s)
{
    GtkPageSetup* setup = gtk_page_setup_new();
    // Page size in microns; none given means A4.
    double w_mm = s.page_width > 0 ? s.page_width / 1000.0 : 210.0;
    double h_mm = s.page_height > 0 ? s.page_height / 1000.0 : 297.0;
    GtkPaperSize* paper = gtk_paper_size_new_custom("cefengine", "cefengine", w_mm, h_mm, GTK_UNIT_MM);
    gtk_page_setup_set_paper_size(setup, paper);
    gtk_paper_size_free(paper);
    gtk_page_setup_set_orientation(setup, s.landscape ? GTK_PAGE_ORIENTATION_LANDSCAPE : GTK_PAGE_ORIENTATION_PORTRAIT);
    double top = 0, right = 0, bottom = 0, left = 0;
    GtkUnit unit = GTK_UNIT_MM;
    switch (s.margin_type) {
        case PDF_PRINT_MARGIN_DEFAULT: top = right = bottom = left = 10.0; break;
        case PDF_PRINT_MARGIN_CUSTOM:
            // CEF gives custom margins in points.
            unit = GTK_UNIT_POINTS;
            top = s.margin_top;
            right = s.margin_right;
            bottom = s.margin_bottom;
            left = s.margin_left;
            break;
        default: break;
    }
    gtk_page_setup_set_top_margin(setup, top, unit);
    gtk_page_setup_set_right_margin(setup, right, unit);
    gtk_page_setup_set_bottom_margin(setup, bottom, unit);
    gtk_page_setup_set_left_margin(setup, left, unit);
    return setup;
}

}  // namespace

void PdfPrintQueue::Answer(const Request& request, bool ok)
{
    if (request.callback)
        request.callback->OnPdfPrintFinished(request.path, ok);
}

void PdfPrintQueue::Add(const std::string& path, const CefPdfPrintSettings& s, CefRefPtr<CefPdfPrintCallback> cb)
{
    CEF_REQUIRE_UI_THREAD();
    Request request{path, s, cb};
    if (closed_ || page_ == Page::ended) {
        LOG(WARNING) << "No PDF printed: " << (closed_ ? "the browser is closed" : "the page's process has ended");
        Answer(request, false);
        return;
    }
    waiting_.push_back(std::move(request));
    StartNext();
}

void PdfPrintQueue::PageCommitted()
{
    CEF_REQUIRE_UI_THREAD();
    if (closed_)
        return;
    page_ = Page::live;
    StartNext();
}

void PdfPrintQueue::PageEnded()
{
    CEF_REQUIRE_UI_THREAD();
    page_ = Page::ended;
    // Clearing current_ here makes the job's later finished signal skip both the callback and
    // StartNext. The Job itself stays alive until that signal frees it.
    if (current_ != nullptr) {
        Job* job = current_;
        current_ = nullptr;
        job->answered = true;
        Answer(job->request, false);
    }
    std::deque<Request> waiting;
    // waiting_ is emptied before any callback runs, so a callback that calls back into the queue
    // cannot change the list being walked.
    waiting.swap(waiting_);
    for (const Request& request : waiting)
        Answer(request, false);
}

void PdfPrintQueue::Close()
{
    CEF_REQUIRE_UI_THREAD();
    closed_ = true;
    PageEnded();
}

void PdfPrintQueue::StartNext()
{
    CEF_REQUIRE_UI_THREAD();
    // current_ is set inside the body, so each call starts at most one job.
    while (current_ == nullptr && !waiting_.empty() && page_ == Page::live && !closed_) {
        Request request = std::move(waiting_.front());
        waiting_.pop_front();
        auto* job = new Job{shared_from_this(), std::move(request)};
        current_ = job;
        WebKitPrintOperation* op = webkit_print_operation_new(view_);
        GtkPrintSettings* ps = gtk_print_settings_new();
        gtk_print_settings_set_printer(ps, "Print to File");
        // g_filename_to_uri needs an absolute path and returns null otherwise, in which case an
        // empty output URI is set.
        gchar* uri = g_filename_to_uri(job->request.path.c_str(), nullptr, nullptr);
        gtk_print_settings_set(ps, GTK_PRINT_SETTINGS_OUTPUT_URI, uri ? uri : "");
        g_free(uri);
        gtk_print_settings_set(ps, GTK_PRINT_SETTINGS_OUTPUT_FILE_FORMAT, "pdf");
        GtkPageSetup* setup = PageSetupFor(job->request.settings);
        webkit_print_operation_set_print_settings(op, ps);
        webkit_print_operation_set_page_setup(op, setup);
        g_object_unref(ps);
        g_object_unref(setup);
        g_signal_connect(op, "failed", G_CALLBACK(+[](WebKitPrintOperation*, GError* e, gpointer d) {
                             CEF_REQUIRE_UI_THREAD();
                             LOG(ERROR) << "PrintToPDF failed: " << (e ? e->message : "");
                             static_cast<Job*>(d)->failed = true;
                         }),
                         job);
        g_signal_connect(op, "finished", G_CALLBACK(+[](WebKitPrintOperation* o, gpointer d) {
                             CEF_REQUIRE_UI_THREAD();
                             Job* j = static_cast<Job*>(d);
                             // Success needs both no failed signal and a file at the path. The
                             // unref below drops the reference that webkit_print_operation_new
                             // gave.
                             const bool ok = !j->failed && g_file_test(j->request.path.c_str(), G_FILE_TEST_EXISTS);
                             j->queue->Finished(j, ok);
                             delete j;
                             g_object_unref(o);
                         }),
                         job);
        webkit_print_operation_print(op);
    }
}

void PdfPrintQueue::Finished(Job* job, bool ok)
{
    CEF_REQUIRE_UI_THREAD();
    if (!job->answered) {
        job->answered = true;
        Answer(job->request, ok);
    }
    // A job that PageEnded has already cleared does not start the next one; the next page commit
    // restarts the queue.
    if (current_ != job)
        return;
    current_ = nullptr;
    // The next one starts once the engine has let go of this operation.
    std::shared_ptr<PdfPrintQueue> self = shared_from_this();
    PostFunction(TID_UI, [self] { self->StartNext(); });
}

}  // namespace cefengine
