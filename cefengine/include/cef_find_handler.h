/*
 * Declares one optional hook, empty by default, through which a browser reports find-in-page match
 * counts and the selection rectangle.
 */
#pragma once

#include "include/cef_base.h"
#include "include/cef_browser.h"

class CefFindHandler : public virtual CefBaseRefCounted {
public:
    virtual void OnFindResult(CefRefPtr<CefBrowser> browser, int identifier, int count, const CefRect& selectionRect,
                              int activeMatchOrdinal, bool finalUpdate)
    {}
};
