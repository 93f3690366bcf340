#pragma once

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include "include/cef_client.h"

namespace cefengine {

class BrowserHostImpl;

// Answers the engine's "create" signal of |opener|: returns the new view.
// The application's OnBeforePopup runs once the page's window features are
// known (the new view's "ready-to-show"); a cancelled pop-up's view is
// destroyed, an allowed one becomes a browser.
GtkWidget* BeginPopup(BrowserHostImpl* opener, WebKitWebView* opener_view, WebKitNavigationAction* action);

// Makes the browser of an allowed pop-up.
CefRefPtr<BrowserHostImpl> FinishPopup(BrowserHostImpl* opener, WebKitWebView* view, const CefWindowInfo& info,
                                       CefRefPtr<CefClient> client);

}  // namespace cefengine
