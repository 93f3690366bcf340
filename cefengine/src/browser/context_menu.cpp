// The context menu: WebKit's menu shown to the client as a CefMenuModel, its
// actions mapped to the engine's command ids.
#include <string>
#include <vector>

#include "include/cef_engine_layer.h"
#include "include/wrapper/cef_helpers.h"
#include "src/browser/browser_host_impl.h"
#include "src/browser/ui_helpers.h"

namespace cefengine {
namespace {

// Holds the menu as a flat vector of items in insertion order; submenus are not supported, and ids
// are looked up by linear scan, so only the first item with a given id is reachable through the
// id-based methods.
class MenuModelImpl : public CefMenuModel {
public:
    // One menu row; visible and enabled default to true, so every newly added item starts shown
    // and active.
    struct Item {
        int id;
        std::string label;
        MenuItemType type;
        bool visible = true;
        bool enabled = true;
    };
    bool IsSubMenu() override { return false; }
    bool Clear() override
    {
        items_.clear();
        return true;
    }
    int GetCount() override { return static_cast<int>(items_.size()); }
    bool AddSeparator() override
    {
        // Separators all carry id -1, so GetIndexOf(-1) and the id-based accessors with -1 resolve
        // to the first separator.
        items_.push_back({-1, "", MENUITEMTYPE_SEPARATOR});
        return true;
    }
    bool AddItem(int id, const CefString& l) override
    {
        items_.push_back({id, l.ToString(), MENUITEMTYPE_COMMAND});
        return true;
    }
    bool AddCheckItem(int id, const CefString& l) override
    {
        items_.push_back({id, l.ToString(), MENUITEMTYPE_CHECK});
        return true;
    }
    bool AddRadioItem(int id, const CefString& l, int) override
    {
        items_.push_back({id, l.ToString(), MENUITEMTYPE_RADIO});
        return true;
    }
    // Submenus are refused by returning null; the model stays one level deep.
    CefRefPtr<CefMenuModel> AddSubMenu(int, const CefString&) override { return nullptr; }
    bool InsertSeparatorAt(int index) override
    {
        if (index < 0 || index > GetCount())
            return false;
        // Index equal to GetCount() is accepted and appends; for example, with 3 items, index 3
        // inserts at the end, while index 4 returns false.
        items_.insert(items_.begin() + index, Item{-1, "", MENUITEMTYPE_SEPARATOR});
        return true;
    }
    bool InsertItemAt(int index, int id, const CefString& l) override
    {
        if (index < 0 || index > GetCount())
            return false;
        items_.insert(items_.begin() + index, Item{id, l.ToString(), MENUITEMTYPE_COMMAND});
        return true;
    }
    // An unknown id gives GetIndexOf -1, which RemoveAt rejects, so removing a missing id returns
    // false without touching the vector.
    bool Remove(int id) override { return RemoveAt(GetIndexOf(id)); }
    bool RemoveAt(int index) override
    {
        if (index < 0 || index >= GetCount())
            return false;
        items_.erase(items_.begin() + index);
        return true;
    }
    int GetIndexOf(int id) override
    {
        for (size_t i = 0; i < items_.size(); ++i) {
            if (items_[i].id == id)
                return static_cast<int>(i);
        }
        return -1;
    }
    // Out-of-range indexes return -1, the same value separators carry as their id.
    int GetCommandIdAt(int index) override { return index >= 0 && index < GetCount() ? items_[index].id : -1; }
    bool SetCommandIdAt(int index, int id) override
    {
        if (index < 0 || index >= GetCount())
            return false;
        items_[index].id = id;
        return true;
    }
    CefString GetLabel(int id) override { return GetLabelAt(GetIndexOf(id)); }
    CefString GetLabelAt(int index) override
    {
        return index >= 0 && index < GetCount() ? CefString(items_[index].label) : CefString();
    }
    bool SetLabel(int id, const CefString& l) override { return SetLabelAt(GetIndexOf(id), l); }
    bool SetLabelAt(int index, const CefString& l) override
    {
        if (index < 0 || index >= GetCount())
            return false;
        items_[index].label = l.ToString();
        return true;
    }
    MenuItemType GetType(int id) override { return GetTypeAt(GetIndexOf(id)); }
    MenuItemType GetTypeAt(int index) override
    {
        return index >= 0 && index < GetCount() ? items_[index].type : MENUITEMTYPE_NONE;
    }
    // A missing id reads as not visible, so callers cannot tell "absent" from "hidden" through
    // this method alone.
    bool IsVisible(int id) override
    {
        int i = GetIndexOf(id);
        return i >= 0 && items_[i].visible;
    }
    bool SetVisible(int id, bool v) override
    {
        int i = GetIndexOf(id);
        if (i < 0)
            return false;
        items_[i].visible = v;
        return true;
    }
    bool IsEnabled(int id) override
    {
        int i = GetIndexOf(id);
        return i >= 0 && items_[i].enabled;
    }
    bool SetEnabled(int id, bool e) override
    {
        int i = GetIndexOf(id);
        if (i < 0)
            return false;
        items_[i].enabled = e;
        return true;
    }
    // Read-only access to the rows for code in this file; the CEF interface has no bulk accessor.
    const std::vector<Item>& items() const { return items_; }

private:
    std::vector<Item> items_;
    IMPLEMENT_REFCOUNTING(MenuModelImpl);
};

// Translates a WebKit stock action into the command id the client handler sees; the same function
// is used both to build the model and to match WebKit items back to it, so the two passes agree.
int MenuIdForAction(WebKitContextMenuAction a)
{
    switch (a) {
        case WEBKIT_CONTEXT_MENU_ACTION_GO_BACK: return MENU_ID_BACK;
        case WEBKIT_CONTEXT_MENU_ACTION_GO_FORWARD: return MENU_ID_FORWARD;
        case WEBKIT_CONTEXT_MENU_ACTION_RELOAD: return MENU_ID_RELOAD;
        case WEBKIT_CONTEXT_MENU_ACTION_STOP: return MENU_ID_STOPLOAD;
        case WEBKIT_CONTEXT_MENU_ACTION_CUT: return MENU_ID_CUT;
        case WEBKIT_CONTEXT_MENU_ACTION_COPY: return MENU_ID_COPY;
        case WEBKIT_CONTEXT_MENU_ACTION_PASTE: return MENU_ID_PASTE;
        case WEBKIT_CONTEXT_MENU_ACTION_DELETE: return MENU_ID_DELETE;
        case WEBKIT_CONTEXT_MENU_ACTION_SELECT_ALL: return MENU_ID_SELECT_ALL;
        case WEBKIT_CONTEXT_MENU_ACTION_INSPECT_ELEMENT: return MENU_ID_VIEW_SOURCE;
        // Unmapped actions get an id offset from MENU_ID_USER_FIRST by the action's enum value;
        // for example, an action whose value is 7 gets MENU_ID_USER_FIRST + 7, so distinct
        // unmapped actions never share an id.
        default: return MENU_ID_USER_FIRST + static_cast<int>(a);
    }
}

// Snapshot of the hit-test result in CEF's parameter form, built once in the constructor and
// afterwards only read.
class ContextMenuParamsImpl : public CefContextMenuParams {
public:
    ContextMenuParamsImpl(WebKitHitTestResult* hit, const std::string& page_url, int x, int y)
        : x_(x), y_(y), page_url_(page_url)
    {
        // With no hit-test result, the object keeps its defaults: page-only flags, no media, not
        // editable and empty link, title and source strings.
        if (!hit)
            return;
        guint ctx = webkit_hit_test_result_get_context(hit);
        // Every menu is flagged as a page menu; the other type bits are OR-ed in on top.
        int flags = CM_TYPEFLAG_PAGE;
        if (ctx & WEBKIT_HIT_TEST_RESULT_CONTEXT_LINK) {
            flags |= CM_TYPEFLAG_LINK;
            const char* l = webkit_hit_test_result_get_link_uri(hit);
            link_ = l ? l : "";
            const char* t = webkit_hit_test_result_get_link_title(hit);
            title_ = t ? t : "";
        }
        // When WebKit reports both image and media, the image branch wins and the media branch is
        // skipped.
        if (ctx & WEBKIT_HIT_TEST_RESULT_CONTEXT_IMAGE) {
            flags |= CM_TYPEFLAG_MEDIA;
            media_ = CM_MEDIATYPE_IMAGE;
            const char* s = webkit_hit_test_result_get_image_uri(hit);
            source_ = s ? s : "";
        } else if (ctx & WEBKIT_HIT_TEST_RESULT_CONTEXT_MEDIA) {
            flags |= CM_TYPEFLAG_MEDIA;
            media_ = CM_MEDIATYPE_VIDEO;
            const char* s = webkit_hit_test_result_get_media_uri(hit);
            source_ = s ? s : "";
        }
        if (ctx & WEBKIT_HIT_TEST_RESULT_CONTEXT_SELECTION)
            flags |= CM_TYPEFLAG_SELECTION;
        if (ctx & WEBKIT_HIT_TEST_RESULT_CONTEXT_EDITABLE) {
            flags |= CM_TYPEFLAG_EDITABLE;
            editable_ = true;
        }
        // The flags are accumulated in an int because OR-ing enum values yields an int; they are
        // cast back once at the end.
        flags_ = static_cast<TypeFlags>(flags);
    }
    int GetXCoord() override { return x_; }
    int GetYCoord() override { return y_; }
    TypeFlags GetTypeFlags() override { return flags_; }
    CefString GetLinkUrl() override { return link_; }
    // The filtered and unfiltered link are the same stored string.
    CefString GetUnfilteredLinkUrl() override { return link_; }
    CefString GetSourceUrl() override { return source_; }
    bool HasImageContents() override { return media_ == CM_MEDIATYPE_IMAGE; }
    CefString GetTitleText() override { return title_; }
    CefString GetPageUrl() override { return page_url_; }
    // The frame URL is always reported as the top page's URL.
    CefString GetFrameUrl() override { return page_url_; }
    CefString GetFrameCharset() override { return CefString(); }
    MediaType GetMediaType() override { return media_; }
    MediaStateFlags GetMediaStateFlags() override { return CM_MEDIAFLAG_NONE; }
    CefString GetSelectionText() override { return CefString(); }
    CefString GetMisspelledWord() override { return CefString(); }
    bool GetDictionarySuggestions(std::vector<CefString>&) override { return false; }
    bool IsEditable() override { return editable_; }
    bool IsSpellCheckEnabled() override { return false; }
    EditStateFlags GetEditStateFlags() override { return CM_EDITFLAG_NONE; }
    bool IsCustomMenu() override { return false; }
    bool IsPepperMenu() override { return false; }

private:
    int x_, y_;
    std::string page_url_, link_, title_, source_;
    TypeFlags flags_ = CM_TYPEFLAG_PAGE;
    MediaType media_ = CM_MEDIATYPE_NONE;
    bool editable_ = false;
    IMPLEMENT_REFCOUNTING(ContextMenuParamsImpl);
};

}  // namespace

// Must run on the UI thread. It mirrors WebKit's menu into a model, lets the handler edit it, then
// prunes WebKit items whose ids were removed or hidden. It returns false only when the handler
// leaves the model empty.
bool RunContextMenuHandler(CefRefPtr<BrowserHostImpl> browser, CefRefPtr<CefContextMenuHandler> handler,
                           WebKitContextMenu* menu, WebKitHitTestResult* hit)
{
    CEF_REQUIRE_UI_THREAD();
    CefRefPtr<MenuModelImpl> model = new MenuModelImpl();
    for (GList* l = webkit_context_menu_get_items(menu); l; l = l->next) {
        WebKitContextMenuItem* item = WEBKIT_CONTEXT_MENU_ITEM(l->data);
        if (webkit_context_menu_item_is_separator(item)) {
            model->AddSeparator();
            continue;
        }
        // Items are added with empty labels, so the handler sees ids only. Two WebKit items with
        // the same stock action produce two rows with the same id.
        model->AddItem(MenuIdForAction(webkit_context_menu_item_get_stock_action(item)), CefString());
    }
    const char* uri = webkit_web_view_get_uri(browser->view());
    // Coordinates are passed as 0,0, so the handler always sees x and y as zero.
    CefRefPtr<ContextMenuParamsImpl> params = new ContextMenuParamsImpl(hit, uri ? uri : "", 0, 0);
    handler->OnBeforeContextMenu(browser.get(), browser->GetMainFrame(), params.get(), model.get());
    // An emptied model returns false before the pruning pass, so the WebKit menu is left
    // unmodified in that case.
    if (model->GetCount() == 0)
        return false;
    // Items the handler removed leave the engine's menu too.
    std::vector<WebKitContextMenuItem*> remove;
    // Items to drop are collected first and removed afterwards, so the list being walked is not
    // changed during the walk.
    for (GList* l = webkit_context_menu_get_items(menu); l; l = l->next) {
        WebKitContextMenuItem* item = WEBKIT_CONTEXT_MENU_ITEM(l->data);
        if (webkit_context_menu_item_is_separator(item))
            continue;
        int id = MenuIdForAction(webkit_context_menu_item_get_stock_action(item));
        // Matching is by id through GetIndexOf, so WebKit items sharing an id are kept or dropped
        // together based on the first matching row. Only removal and hiding carry back; label,
        // enabled or added rows stay in the model alone.
        if (model->GetIndexOf(id) < 0 || !model->IsVisible(id))
            remove.push_back(item);
    }
    for (auto* item : remove)
        webkit_context_menu_remove(menu, item);
    return true;
}

}  // namespace cefengine
