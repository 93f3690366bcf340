#pragma once

#include <webkit2/webkit2.h>

#include <deque>
#include <memory>
#include <string>

#include "include/cef_browser.h"

namespace cefengine {

// PrintToPDF of one view: the engine's print operation to a file ("Print to
// File"). A view runs one print operation at a time (a second one started
// while the first still prints ends the page's process), so the requests
// wait in a queue; each callback hears once how its request ended.
class PdfPrintQueue : public std::enable_shared_from_this<PdfPrintQueue> {
public:
    explicit PdfPrintQueue(WebKitWebView* view) : view_(view) {}

    // UI thread. Queues the request; answered false at once when the view's
    // page process has ended. Printing a view that shows no committed page
    // whose process lives crashes the engine: until its first page has
    // committed, requests wait.
    void Add(const std::string& path, const CefPdfPrintSettings& s, CefRefPtr<CefPdfPrintCallback> cb);
    // A page committed (in a live process): the waiting requests print.
    void PageCommitted();
    // The page's process ended: the request printing and those waiting are
    // answered false (a late word of the engine is dropped), and so is every
    // request until a page commits again.
    void PageEnded();
    // The view goes: as PageEnded, and nothing is printed any more.
    void Close();

private:
    struct Request {
        std::string path;
        CefPdfPrintSettings settings;
        CefRefPtr<CefPdfPrintCallback> callback;
    };
    struct Job;

    void StartNext();
    void Finished(Job* job, bool ok);
    static void Answer(const Request& request, bool ok);

    enum class Page { none, live, ended };

    WebKitWebView* view_;
    Page page_ = Page::none;
    std::deque<Request> waiting_;
    Job* current_ = nullptr;
    bool closed_ = false;
};

}  // namespace cefengine
