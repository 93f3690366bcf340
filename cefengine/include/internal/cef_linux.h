#pragma once

#include "include/internal/cef_types_wrappers.h"

// The process's arguments as main() received them.
class CefMainArgs : public cef_main_args_t {
public:
    CefMainArgs() : cef_main_args_t{0, nullptr} {}
    CefMainArgs(const cef_main_args_t& r) : cef_main_args_t(r) {}
    CefMainArgs(int argc_arg, char** argv_arg) : cef_main_args_t{argc_arg, argv_arg} {}
};

// Where and how a browser window is created. On this platform the parent is an
// X11 window id.
class CefWindowInfo : public CefStructBase<cef_window_info_t, &cef_window_info_t::window_name> {
public:
    CefWindowInfo() {}
    CefWindowInfo(const cef_window_info_t& r) : CefStructBase<cef_window_info_t, &cef_window_info_t::window_name>(r) {}

    void SetAsChild(cef_window_handle_t parent, const cef_rect_t& windowRect)
    {
        parent_window = parent;
        x = windowRect.x;
        y = windowRect.y;
        width = windowRect.width;
        height = windowRect.height;
    }
    void SetAsWindowless(cef_window_handle_t parent)
    {
        windowless_rendering_enabled = 1;
        parent_window = parent;
    }
};

typedef cef_window_handle_t CefWindowHandle;
typedef cef_cursor_handle_t CefCursorHandle;
typedef cef_event_handle_t CefEventHandle;

// The X display the layer's windows live on.
struct _XDisplay;
typedef struct _XDisplay XDisplay;
XDisplay* cef_get_xdisplay();
