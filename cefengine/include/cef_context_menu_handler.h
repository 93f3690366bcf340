/*
 * Declares the context-menu interfaces: CefContextMenuParams describes where and on what the menu
 * opened, CefContextMenuHandler receives hooks around building, running, choosing from and
 * dismissing the menu, and CefRunContextMenuCallback lets a custom menu report a chosen command or
 * a cancel. The handler's methods all have default bodies, so a subclass overrides only the ones
 * it needs.
 */
#pragma once

#include <vector>

#include "include/cef_base.h"
#include "include/cef_browser.h"
#include "include/cef_frame.h"
#include "include/cef_menu_model.h"

// Declared ahead because the handler's methods name it before its definition further down.
class CefContextMenuParams;

class CefRunContextMenuCallback : public virtual CefBaseRefCounted {
public:
    typedef cef_event_flags_t EventFlags;
    virtual void Continue(int command_id, EventFlags event_flags) = 0;
    virtual void Cancel() = 0;
};

// UI thread.
class CefContextMenuHandler : public virtual CefBaseRefCounted {
public:
    typedef cef_event_flags_t EventFlags;

    // Change |model| to change the menu; clear it to show none.
    virtual void OnBeforeContextMenu(CefRefPtr<CefBrowser> browser, CefRefPtr<CefFrame> frame,
                                     CefRefPtr<CefContextMenuParams> params, CefRefPtr<CefMenuModel> model)
    {}
    // The default returns false and never touches |callback|; an override gets the same params and
    // model as OnBeforeContextMenu plus a callback whose Continue takes a command id and event
    // flags.
    virtual bool RunContextMenu(CefRefPtr<CefBrowser> browser, CefRefPtr<CefFrame> frame,
                                CefRefPtr<CefContextMenuParams> params, CefRefPtr<CefMenuModel> model,
                                CefRefPtr<CefRunContextMenuCallback> callback)
    {
        return false;
    }
    // Also returns false by default; it receives the command id as an int together with the event
    // flags.
    virtual bool OnContextMenuCommand(CefRefPtr<CefBrowser> browser, CefRefPtr<CefFrame> frame,
                                      CefRefPtr<CefContextMenuParams> params, int command_id, EventFlags event_flags)
    {
        return false;
    }
    virtual void OnContextMenuDismissed(CefRefPtr<CefBrowser> browser, CefRefPtr<CefFrame> frame) {}
};

class CefContextMenuParams : public virtual CefBaseRefCounted {
public:
    // Short names for the C flag and enum types that the getters below return.
    typedef cef_context_menu_type_flags_t TypeFlags;
    typedef cef_context_menu_media_type_t MediaType;
    typedef cef_context_menu_media_state_flags_t MediaStateFlags;
    typedef cef_context_menu_edit_state_flags_t EditStateFlags;

    virtual int GetXCoord() = 0;
    virtual int GetYCoord() = 0;
    virtual TypeFlags GetTypeFlags() = 0;
    virtual CefString GetLinkUrl() = 0;
    virtual CefString GetUnfilteredLinkUrl() = 0;
    virtual CefString GetSourceUrl() = 0;
    virtual bool HasImageContents() = 0;
    virtual CefString GetTitleText() = 0;
    virtual CefString GetPageUrl() = 0;
    virtual CefString GetFrameUrl() = 0;
    virtual CefString GetFrameCharset() = 0;
    virtual MediaType GetMediaType() = 0;
    virtual MediaStateFlags GetMediaStateFlags() = 0;
    virtual CefString GetSelectionText() = 0;
    virtual CefString GetMisspelledWord() = 0;
    virtual bool GetDictionarySuggestions(std::vector<CefString>& suggestions) = 0;
    virtual bool IsEditable() = 0;
    virtual bool IsSpellCheckEnabled() = 0;
    virtual EditStateFlags GetEditStateFlags() = 0;
    virtual bool IsCustomMenu() = 0;
    virtual bool IsPepperMenu() = 0;
};
