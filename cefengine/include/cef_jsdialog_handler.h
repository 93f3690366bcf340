#pragma once

#include "include/cef_base.h"
#include "include/cef_browser.h"

class CefJSDialogCallback : public virtual CefBaseRefCounted {
public:
    // |success|: OK (true) or Cancel; |user_input| for prompts.
    virtual void Continue(bool success, const CefString& user_input) = 0;
};

// UI thread.
class CefJSDialogHandler : public virtual CefBaseRefCounted {
public:
    typedef cef_jsdialog_type_t JSDialogType;

    // Return true and answer |callback| (now or later) to supply the dialog;
    // false uses the default (see the layer's README). Set |suppress_message|
    // and return false to suppress it.
    virtual bool OnJSDialog(CefRefPtr<CefBrowser> browser, const CefString& origin_url, JSDialogType dialog_type,
                            const CefString& message_text, const CefString& default_prompt_text,
                            CefRefPtr<CefJSDialogCallback> callback, bool& suppress_message)
    {
        return false;
    }
    virtual bool OnBeforeUnloadDialog(CefRefPtr<CefBrowser> browser, const CefString& message_text, bool is_reload,
                                      CefRefPtr<CefJSDialogCallback> callback)
    {
        return false;
    }
    virtual void OnResetDialogState(CefRefPtr<CefBrowser> browser) {}
    virtual void OnDialogClosed(CefRefPtr<CefBrowser> browser) {}
};
