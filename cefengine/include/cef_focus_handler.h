/*
 * Declares UI-thread focus hooks for a browser, each with a default. OnSetFocus returns false
 * unless a client overrides it, so focus is not refused.
 */
#pragma once

#include "include/cef_base.h"
#include "include/cef_browser.h"

// UI thread.
class CefFocusHandler : public virtual CefBaseRefCounted {
public:
    typedef cef_focus_source_t FocusSource;

    virtual void OnTakeFocus(CefRefPtr<CefBrowser> browser, bool next) {}
    // Return true to refuse the focus.
    virtual bool OnSetFocus(CefRefPtr<CefBrowser> browser, FocusSource source) { return false; }
    virtual void OnGotFocus(CefRefPtr<CefBrowser> browser) {}
};
