#pragma once

#include "include/cef_base.h"
#include "include/cef_browser.h"

// UI thread.
class CefKeyboardHandler : public virtual CefBaseRefCounted {
public:
    // Before the page sees the key. Return true to consume it; set
    // |is_keyboard_shortcut| to see it again in OnKeyEvent.
    virtual bool OnPreKeyEvent(CefRefPtr<CefBrowser> browser, const CefKeyEvent& event, CefEventHandle os_event,
                               bool* is_keyboard_shortcut)
    {
        return false;
    }
    // After the page left the key unhandled.
    virtual bool OnKeyEvent(CefRefPtr<CefBrowser> browser, const CefKeyEvent& event, CefEventHandle os_event)
    {
        return false;
    }
};
