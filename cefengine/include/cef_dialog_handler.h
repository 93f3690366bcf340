#pragma once

#include <vector>

#include "include/cef_base.h"
#include "include/cef_browser.h"

class CefFileDialogCallback : public virtual CefBaseRefCounted {
public:
    // |file_paths|: one path, several, or a folder, by the dialog's mode.
    virtual void Continue(int selected_accept_filter, const std::vector<CefString>& file_paths) = 0;
    virtual void Cancel() = 0;
};

// UI thread.
class CefDialogHandler : public virtual CefBaseRefCounted {
public:
    typedef cef_file_dialog_mode_t FileDialogMode;

    // Return true and answer |callback| (now or later) to supply the dialog;
    // false shows the default one.
    virtual bool OnFileDialog(CefRefPtr<CefBrowser> browser, FileDialogMode mode, const CefString& title,
                              const CefString& default_file_path, const std::vector<CefString>& accept_filters,
                              int selected_accept_filter, CefRefPtr<CefFileDialogCallback> callback)
    {
        return false;
    }
};
