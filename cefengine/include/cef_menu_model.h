/*
 * Declares a reference-counted, editable list of context menu items, addressed either by command
 * id or by position. Most methods come in both forms, such as GetLabel and GetLabelAt. Mutators
 * return bool to report whether the change took effect, and AddSubMenu returns a nested model, so
 * submenus are built with the same calls.
 */
#pragma once

#include "include/cef_base.h"

// The items of a context menu. Clearing it means no menu is shown.
class CefMenuModel : public virtual CefBaseRefCounted {
public:
    typedef cef_menu_item_type_t MenuItemType;

    virtual bool IsSubMenu() = 0;
    virtual bool Clear() = 0;
    virtual int GetCount() = 0;
    virtual bool AddSeparator() = 0;
    virtual bool AddItem(int command_id, const CefString& label) = 0;
    virtual bool AddCheckItem(int command_id, const CefString& label) = 0;
    // |group_id| ties radio items together into one group.
    virtual bool AddRadioItem(int command_id, const CefString& label, int group_id) = 0;
    virtual CefRefPtr<CefMenuModel> AddSubMenu(int command_id, const CefString& label) = 0;
    virtual bool InsertSeparatorAt(int index) = 0;
    virtual bool InsertItemAt(int index, int command_id, const CefString& label) = 0;
    virtual bool Remove(int command_id) = 0;
    virtual bool RemoveAt(int index) = 0;
    // Maps a command id to its position, linking the two ways of addressing items.
    virtual int GetIndexOf(int command_id) = 0;
    virtual int GetCommandIdAt(int index) = 0;
    virtual bool SetCommandIdAt(int index, int command_id) = 0;
    virtual CefString GetLabel(int command_id) = 0;
    virtual CefString GetLabelAt(int index) = 0;
    virtual bool SetLabel(int command_id, const CefString& label) = 0;
    virtual bool SetLabelAt(int index, const CefString& label) = 0;
    virtual MenuItemType GetType(int command_id) = 0;
    virtual MenuItemType GetTypeAt(int index) = 0;
    virtual bool IsVisible(int command_id) = 0;
    virtual bool SetVisible(int command_id, bool visible) = 0;
    virtual bool IsEnabled(int command_id) = 0;
    virtual bool SetEnabled(int command_id, bool enabled) = 0;
};
