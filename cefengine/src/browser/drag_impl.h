#pragma once

#include <gtk/gtk.h>

#include <string>

#include "include/cef_drag_data.h"

namespace cefengine {

class BrowserHostImpl;

// Drag data from what a drag offers: a "text/uri-list" (file:// entries are
// files, another single entry a link), HTML or plain text.
CefRefPtr<CefDragData> MakeDragData(const std::string& uri_list, const std::string& html, const std::string& text);

void FillDragData(CefRefPtr<CefDragData> data, const std::string& uri_list, const std::string& html,
                  const std::string& text);

// Asks the client's drag handler (OnDragEnter) when a drag enters the view,
// before the engine sees it; a refused drag goes no further.
void WatchDrags(BrowserHostImpl* browser, GtkWidget* view);
void UnwatchDrags(GtkWidget* view);

}  // namespace cefengine
