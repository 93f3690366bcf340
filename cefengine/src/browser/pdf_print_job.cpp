#include "src/browser/pdf_print_job.h"

#include "include/base/cef_logging.h"
#include "include/wrapper/cef_helpers.h"

namespace cefengine {

void PdfPrintJob::Start(WebKitWebView* view, const std::string& path, const CefPdfPrintSettings& s,
                        CefRefPtr<CefPdfPrintCallback> cb)
{
    CEF_REQUIRE_UI_THREAD();
    auto* job = new PdfPrintJob();
    job->path_ = path;
    job->callback_ = cb;
    job->failed_ = false;
    WebKitPrintOperation* op = webkit_print_operation_new(view);
    GtkPrintSettings* ps = gtk_print_settings_new();
    gtk_print_settings_set_printer(ps, "Print to File");
    gchar* uri = g_filename_to_uri(path.c_str(), nullptr, nullptr);
    gtk_print_settings_set(ps, GTK_PRINT_SETTINGS_OUTPUT_URI, uri ? uri : "");
    g_free(uri);
    gtk_print_settings_set(ps, GTK_PRINT_SETTINGS_OUTPUT_FILE_FORMAT, "pdf");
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
    webkit_print_operation_set_print_settings(op, ps);
    webkit_print_operation_set_page_setup(op, setup);
    g_object_unref(ps);
    g_object_unref(setup);
    g_signal_connect(op, "failed", G_CALLBACK(+[](WebKitPrintOperation*, GError* e, gpointer d) {
                         CEF_REQUIRE_UI_THREAD();
                         LOG(ERROR) << "PrintToPDF failed: " << (e ? e->message : "");
                         static_cast<PdfPrintJob*>(d)->failed_ = true;
                     }),
                     job);
    g_signal_connect(op, "finished", G_CALLBACK(+[](WebKitPrintOperation* o, gpointer d) {
                         CEF_REQUIRE_UI_THREAD();
                         PdfPrintJob* j = static_cast<PdfPrintJob*>(d);
                         bool ok = !j->failed_ && g_file_test(j->path_.c_str(), G_FILE_TEST_EXISTS);
                         if (j->callback_)
                             j->callback_->OnPdfPrintFinished(j->path_, ok);
                         delete j;
                         g_object_unref(o);
                     }),
                     job);
    webkit_print_operation_print(op);
}

}  // namespace cefengine
