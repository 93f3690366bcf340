#pragma once

#include "include/cef_base.h"
#include "include/cef_browser.h"

class CefClient;

// UI thread.
class CefLifeSpanHandler : public virtual CefBaseRefCounted {
public:
    typedef cef_window_open_disposition_t WindowOpenDisposition;

    // A page asks for a new window. Return true to cancel; otherwise change
    // |windowInfo|, |client| and |settings| for the new browser.
    virtual bool OnBeforePopup(CefRefPtr<CefBrowser> browser, CefRefPtr<CefFrame> frame, const CefString& target_url,
                               const CefString& target_frame_name, WindowOpenDisposition target_disposition,
                               bool user_gesture, const CefPopupFeatures& popupFeatures, CefWindowInfo& windowInfo,
                               CefRefPtr<CefClient>& client, CefBrowserSettings& settings, bool* no_javascript_access)
    {
        return false;
    }
    // The browser exists; before its first load starts.
    virtual void OnAfterCreated(CefRefPtr<CefBrowser> browser) {}
    // The browser is closing (unload handlers agreed, or forced). Return false
    // to let the layer close the top-level window that holds it.
    virtual bool DoClose(CefRefPtr<CefBrowser> browser) { return false; }
    // Last call for the browser; release references to it here.
    virtual void OnBeforeClose(CefRefPtr<CefBrowser> browser) {}
};
