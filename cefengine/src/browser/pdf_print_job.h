#pragma once

#include <webkit2/webkit2.h>

#include <string>

#include "include/cef_browser.h"

namespace cefengine {

// PrintToPDF: the engine's print operation to a file ("Print to File");
// the callback hears once how it ended.
class PdfPrintJob {
public:
    // UI thread. The job owns itself until the engine says it finished.
    static void Start(WebKitWebView* view, const std::string& path, const CefPdfPrintSettings& s,
                      CefRefPtr<CefPdfPrintCallback> cb);

private:
    std::string path_;
    CefRefPtr<CefPdfPrintCallback> callback_;
    bool failed_;
};

}  // namespace cefengine
