#pragma once

#include "include/cef_base.h"
#include "include/cef_browser.h"

// Off-screen rendering is not offered by this layer; the interface exists so
// that clients compile.
class CefRenderHandler : public virtual CefBaseRefCounted {
public:
    typedef cef_cursor_type_t CursorType;
    virtual bool GetRootScreenRect(CefRefPtr<CefBrowser> browser, CefRect& rect) { return false; }
    virtual bool GetViewRect(CefRefPtr<CefBrowser> browser, CefRect& rect) = 0;
    virtual bool GetScreenPoint(CefRefPtr<CefBrowser> browser, int viewX, int viewY, int& screenX, int& screenY)
    {
        return false;
    }
};
