#pragma once

#include <gtk/gtk.h>

#include <string>

#include "include/cef_drag_data.h"

namespace cefengine {

class BrowserHostImpl;

// Where a drag started: in a page of this process, or outside every page
// (another application, or a window of this one that shows no page).
enum class DragSource { Outside, Page };

// Drag data from what a drag offers: a "text/uri-list" (file:// entries are
// files, another single entry a link), HTML or plain text. A page chooses
// what its drags offer, so a drag from a page carries no files: its first
// entry is a link.
CefRefPtr<CefDragData> MakeDragData(const std::string& uri_list, const std::string& html, const std::string& text,
                                    DragSource source = DragSource::Outside);

void FillDragData(CefRefPtr<CefDragData> data, const std::string& uri_list, const std::string& html,
                  const std::string& text, DragSource source = DragSource::Outside);

// Page when `context`'s drag started in a web view of this process.
DragSource SourceOf(GdkDragContext* context);

// Asks the client's drag handler (OnDragEnter) when a drag enters the view,
// before the engine sees it; a refused drag goes no further.
void WatchDrags(BrowserHostImpl* browser, GtkWidget* view);
void UnwatchDrags(GtkWidget* view);

}  // namespace cefengine
