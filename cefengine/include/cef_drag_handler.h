/*
 * Declares UI-thread hooks a browser calls when a drag enters it and when its draggable regions
 * change. Both have defaults, so overriding them is optional.
 */
#pragma once

#include <vector>

#include "include/cef_base.h"
#include "include/cef_browser.h"
#include "include/cef_drag_data.h"

// UI thread.
class CefDragHandler : public virtual CefBaseRefCounted {
public:
    typedef cef_drag_operations_mask_t DragOperationsMask;

    // Return true to cancel the drag.
    virtual bool OnDragEnter(CefRefPtr<CefBrowser> browser, CefRefPtr<CefDragData> dragData, DragOperationsMask mask)
    {
        return false;
    }
    virtual void OnDraggableRegionsChanged(CefRefPtr<CefBrowser> browser,
                                           const std::vector<CefDraggableRegion>& regions)
    {}
};
