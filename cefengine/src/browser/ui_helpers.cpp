#include "src/browser/ui_helpers.h"

#include <gdk/gdkkeysyms.h>
#include <gdk/gdkx.h>

#include <mutex>

#include "include/cef_engine_layer.h"
#include "src/browser/browser_host_impl.h"
#include "src/browser/error_codes.h"
#include "src/browser/runtime.h"
#include "src/common/threads.h"

namespace cefengine {
namespace {

struct XidSearch {
    unsigned long xid;
    GtkWidget* found;
};

void SearchWidget(GtkWidget* w, gpointer data);

void SearchChildren(GtkWidget* w, XidSearch* s)
{
    if (GTK_IS_CONTAINER(w))
        gtk_container_forall(GTK_CONTAINER(w), SearchWidget, s);
}

void SearchWidget(GtkWidget* w, gpointer data)
{
    XidSearch* s = static_cast<XidSearch*>(data);
    if (s->found)
        return;
    if (gtk_widget_get_realized(w) && (gtk_widget_get_has_window(w) || gtk_widget_is_toplevel(w))) {
        GdkWindow* gw = gtk_widget_get_window(w);
        // Asking a non-native window for its id would make it native.
        if (gw && GDK_IS_X11_WINDOW(gw) && gdk_window_has_native(gw) && gdk_x11_window_get_xid(gw) == s->xid) {
            s->found = w;
            return;
        }
    }
    SearchChildren(w, s);
}

class RunFileDialogAdapter : public CefFileDialogCallback {
public:
    RunFileDialogAdapter(CefRefPtr<CefRunFileDialogCallback> cb, bool download_destination)
        : cb_(cb), download_destination_(download_destination)
    {}
    // Released unanswered: dismissed without paths, as a cancel, so that the
    // waiting side (a download's destination, a page command) never hangs.
    ~RunFileDialogAdapter() override { Done(0, {}); }
    void Continue(int selected, const std::vector<CefString>& paths) override { Done(selected, paths); }
    void Cancel() override { Done(0, {}); }
    bool download_destination() const { return download_destination_; }

private:
    void Done(int selected, const std::vector<CefString>& paths)
    {
        std::lock_guard<std::mutex> lock(mutex_);
        if (done_ || !cb_)
            return;
        done_ = true;
        CefRefPtr<CefRunFileDialogCallback> cb = cb_;
        PostFunction(TID_UI, [cb, selected, paths] { cb->OnFileDialogDismissed(selected, paths); });
    }
    CefRefPtr<CefRunFileDialogCallback> cb_;
    const bool download_destination_;
    std::mutex mutex_;  // the answer may come from any thread
    bool done_ = false;
    IMPLEMENT_REFCOUNTING(RunFileDialogAdapter);
};

class MenuModelImpl : public CefMenuModel {
public:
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
    CefRefPtr<CefMenuModel> AddSubMenu(int, const CefString&) override { return nullptr; }
    bool InsertSeparatorAt(int index) override
    {
        if (index < 0 || index > GetCount())
            return false;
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
    const std::vector<Item>& items() const { return items_; }

private:
    std::vector<Item> items_;
    IMPLEMENT_REFCOUNTING(MenuModelImpl);
};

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
        default: return MENU_ID_USER_FIRST + static_cast<int>(a);
    }
}

class ContextMenuParamsImpl : public CefContextMenuParams {
public:
    ContextMenuParamsImpl(WebKitHitTestResult* hit, const std::string& page_url, int x, int y)
        : x_(x), y_(y), page_url_(page_url)
    {
        if (!hit)
            return;
        guint ctx = webkit_hit_test_result_get_context(hit);
        int flags = CM_TYPEFLAG_PAGE;
        if (ctx & WEBKIT_HIT_TEST_RESULT_CONTEXT_LINK) {
            flags |= CM_TYPEFLAG_LINK;
            const char* l = webkit_hit_test_result_get_link_uri(hit);
            link_ = l ? l : "";
            const char* t = webkit_hit_test_result_get_link_title(hit);
            title_ = t ? t : "";
        }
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
        flags_ = static_cast<TypeFlags>(flags);
    }
    int GetXCoord() override { return x_; }
    int GetYCoord() override { return y_; }
    TypeFlags GetTypeFlags() override { return flags_; }
    CefString GetLinkUrl() override { return link_; }
    CefString GetUnfilteredLinkUrl() override { return link_; }
    CefString GetSourceUrl() override { return source_; }
    bool HasImageContents() override { return media_ == CM_MEDIATYPE_IMAGE; }
    CefString GetTitleText() override { return title_; }
    CefString GetPageUrl() override { return page_url_; }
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

class PrincipalImpl : public CefX509CertPrincipal {
public:
    explicit PrincipalImpl(const std::string& dn) : dn_(dn) {}
    CefString GetDisplayName() override { return dn_; }
    CefString GetCommonName() override { return Field("CN"); }
    CefString GetLocalityName() override { return Field("L"); }
    CefString GetStateOrProvinceName() override { return Field("ST"); }
    CefString GetCountryName() override { return Field("C"); }
    void GetStreetAddresses(std::vector<CefString>&) override {}
    void GetOrganizationNames(std::vector<CefString>& n) override
    {
        std::string o = Field("O");
        if (!o.empty())
            n.push_back(o);
    }
    void GetOrganizationUnitNames(std::vector<CefString>& n) override
    {
        std::string o = Field("OU");
        if (!o.empty())
            n.push_back(o);
    }
    void GetDomainComponents(std::vector<CefString>&) override {}

private:
    // Reads "KEY=value" from a distinguished name such as "CN=a,O=b".
    std::string Field(const std::string& key)
    {
        gchar** parts = g_strsplit(dn_.c_str(), ",", -1);
        std::string out;
        for (int i = 0; parts[i]; ++i) {
            std::string p = g_strstrip(parts[i]);
            if (p.compare(0, key.size() + 1, key + "=") == 0) {
                out = p.substr(key.size() + 1);
                break;
            }
        }
        g_strfreev(parts);
        return out;
    }
    std::string dn_;
    IMPLEMENT_REFCOUNTING(PrincipalImpl);
};

class CertificateImpl : public CefX509Certificate {
public:
    explicit CertificateImpl(GTlsCertificate* cert) : cert_(G_TLS_CERTIFICATE(g_object_ref(cert))) {}
    ~CertificateImpl() override { g_object_unref(cert_); }
    CefRefPtr<CefX509CertPrincipal> GetSubject() override
    {
        gchar* s = g_tls_certificate_get_subject_name(cert_);
        CefRefPtr<CefX509CertPrincipal> p = new PrincipalImpl(s ? s : "");
        g_free(s);
        return p;
    }
    CefRefPtr<CefX509CertPrincipal> GetIssuer() override
    {
        gchar* s = g_tls_certificate_get_issuer_name(cert_);
        CefRefPtr<CefX509CertPrincipal> p = new PrincipalImpl(s ? s : "");
        g_free(s);
        return p;
    }
    CefRefPtr<CefBinaryValue> GetSerialNumber() override { return CefBinaryValue::Create("", 0); }
    CefTime GetValidStart() override { return TimeOf(g_tls_certificate_get_not_valid_before(cert_)); }
    CefTime GetValidExpiry() override { return TimeOf(g_tls_certificate_get_not_valid_after(cert_)); }
    CefRefPtr<CefBinaryValue> GetDEREncoded() override
    {
        GByteArray* der = nullptr;
        g_object_get(cert_, "certificate", &der, nullptr);
        CefRefPtr<CefBinaryValue> v = der ? CefBinaryValue::Create(der->data, der->len) : CefBinaryValue::Create("", 0);
        if (der)
            g_byte_array_unref(der);
        return v;
    }
    CefRefPtr<CefBinaryValue> GetPEMEncoded() override
    {
        gchar* pem = nullptr;
        g_object_get(cert_, "certificate-pem", &pem, nullptr);
        CefRefPtr<CefBinaryValue> v = CefBinaryValue::Create(pem ? pem : "", pem ? strlen(pem) : 0);
        g_free(pem);
        return v;
    }
    size_t GetIssuerChainSize() override
    {
        size_t n = 0;
        for (GTlsCertificate* c = g_tls_certificate_get_issuer(cert_); c; c = g_tls_certificate_get_issuer(c))
            ++n;
        return n;
    }
    void GetDEREncodedIssuerChain(IssuerChainBinaryList& chain) override
    {
        for (GTlsCertificate* c = g_tls_certificate_get_issuer(cert_); c; c = g_tls_certificate_get_issuer(c)) {
            CefRefPtr<CertificateImpl> ci = new CertificateImpl(c);
            chain.push_back(ci->GetDEREncoded());
        }
    }
    void GetPEMEncodedIssuerChain(IssuerChainBinaryList& chain) override
    {
        for (GTlsCertificate* c = g_tls_certificate_get_issuer(cert_); c; c = g_tls_certificate_get_issuer(c)) {
            CefRefPtr<CertificateImpl> ci = new CertificateImpl(c);
            chain.push_back(ci->GetPEMEncoded());
        }
    }

private:
    static CefTime TimeOf(GDateTime* dt)
    {
        CefTime t;
        if (dt) {
            t.SetTimeT(g_date_time_to_unix(dt));
            g_date_time_unref(dt);
        }
        return t;
    }
    GTlsCertificate* cert_;
    IMPLEMENT_REFCOUNTING(CertificateImpl);
};

class SSLInfoImpl : public CefSSLInfo {
public:
    SSLInfoImpl(GTlsCertificate* cert, GTlsCertificateFlags errors)
        : cert_(cert ? new CertificateImpl(cert) : nullptr), status_(CertStatusFromTlsErrors(errors))
    {}
    cef_cert_status_t GetCertStatus() override { return status_; }
    CefRefPtr<CefX509Certificate> GetX509Certificate() override { return cert_; }

private:
    CefRefPtr<CefX509Certificate> cert_;
    cef_cert_status_t status_;
    IMPLEMENT_REFCOUNTING(SSLInfoImpl);
};

int WindowsKeyCode(guint keyval)
{
    if (keyval >= GDK_KEY_a && keyval <= GDK_KEY_z)
        return static_cast<int>(keyval - GDK_KEY_a) + 'A';
    if (keyval >= GDK_KEY_A && keyval <= GDK_KEY_Z)
        return static_cast<int>(keyval - GDK_KEY_A) + 'A';
    if (keyval >= GDK_KEY_0 && keyval <= GDK_KEY_9)
        return static_cast<int>(keyval - GDK_KEY_0) + '0';
    if (keyval >= GDK_KEY_F1 && keyval <= GDK_KEY_F24)
        return 0x70 + static_cast<int>(keyval - GDK_KEY_F1);
    if (keyval >= GDK_KEY_KP_0 && keyval <= GDK_KEY_KP_9)
        return 0x60 + static_cast<int>(keyval - GDK_KEY_KP_0);
    switch (keyval) {
        case GDK_KEY_BackSpace: return 0x08;
        case GDK_KEY_Tab:
        case GDK_KEY_ISO_Left_Tab: return 0x09;
        case GDK_KEY_Return:
        case GDK_KEY_KP_Enter: return 0x0D;
        case GDK_KEY_Shift_L:
        case GDK_KEY_Shift_R: return 0x10;
        case GDK_KEY_Control_L:
        case GDK_KEY_Control_R: return 0x11;
        case GDK_KEY_Alt_L:
        case GDK_KEY_Alt_R: return 0x12;
        case GDK_KEY_Pause: return 0x13;
        case GDK_KEY_Caps_Lock: return 0x14;
        case GDK_KEY_Escape: return 0x1B;
        case GDK_KEY_space: return 0x20;
        case GDK_KEY_Page_Up: return 0x21;
        case GDK_KEY_Page_Down: return 0x22;
        case GDK_KEY_End: return 0x23;
        case GDK_KEY_Home: return 0x24;
        case GDK_KEY_Left: return 0x25;
        case GDK_KEY_Up: return 0x26;
        case GDK_KEY_Right: return 0x27;
        case GDK_KEY_Down: return 0x28;
        case GDK_KEY_Insert: return 0x2D;
        case GDK_KEY_Delete: return 0x2E;
        case GDK_KEY_Super_L: return 0x5B;
        case GDK_KEY_Super_R: return 0x5C;
        case GDK_KEY_Menu: return 0x5D;
        case GDK_KEY_KP_Multiply: return 0x6A;
        case GDK_KEY_KP_Add: return 0x6B;
        case GDK_KEY_KP_Subtract: return 0x6D;
        case GDK_KEY_KP_Decimal: return 0x6E;
        case GDK_KEY_KP_Divide: return 0x6F;
        case GDK_KEY_Num_Lock: return 0x90;
        case GDK_KEY_Scroll_Lock: return 0x91;
        case GDK_KEY_semicolon:
        case GDK_KEY_colon: return 0xBA;
        case GDK_KEY_equal:
        case GDK_KEY_plus: return 0xBB;
        case GDK_KEY_comma:
        case GDK_KEY_less: return 0xBC;
        case GDK_KEY_minus:
        case GDK_KEY_underscore: return 0xBD;
        case GDK_KEY_period:
        case GDK_KEY_greater: return 0xBE;
        case GDK_KEY_slash:
        case GDK_KEY_question: return 0xBF;
        case GDK_KEY_grave:
        case GDK_KEY_asciitilde: return 0xC0;
        case GDK_KEY_bracketleft:
        case GDK_KEY_braceleft: return 0xDB;
        case GDK_KEY_backslash:
        case GDK_KEY_bar: return 0xDC;
        case GDK_KEY_bracketright:
        case GDK_KEY_braceright: return 0xDD;
        case GDK_KEY_apostrophe:
        case GDK_KEY_quotedbl: return 0xDE;
        default: return 0;
    }
}

}  // namespace

GtkWidget* FindWidgetForXid(unsigned long xid)
{
    XidSearch s{xid, nullptr};
    GList* tops = gtk_window_list_toplevels();
    for (GList* l = tops; l && !s.found; l = l->next)
        SearchWidget(GTK_WIDGET(l->data), &s);
    g_list_free(tops);
    return s.found;
}

bool PlaceWidget(GtkWidget* child, GtkWidget* container, int x, int y, int width, int height)
{
    if (!container || !GTK_IS_CONTAINER(container))
        return false;
    if (width > 0 && height > 0)
        gtk_widget_set_size_request(child, width, height);
    if (GTK_IS_FIXED(container)) {
        gtk_fixed_put(GTK_FIXED(container), child, x, y);
    } else if (GTK_IS_LAYOUT(container)) {
        gtk_layout_put(GTK_LAYOUT(container), child, x, y);
    } else if (GTK_IS_BOX(container)) {
        gtk_box_pack_start(GTK_BOX(container), child, TRUE, TRUE, 0);
    } else if (GTK_IS_BIN(container)) {
        GtkWidget* inner = gtk_bin_get_child(GTK_BIN(container));
        if (!inner)
            gtk_container_add(GTK_CONTAINER(container), child);
        else if (GTK_IS_CONTAINER(inner))
            return PlaceWidget(child, inner, x, y, width, height);
        else
            return false;
    } else {
        gtk_container_add(GTK_CONTAINER(container), child);
    }
    gtk_widget_show(child);
    return true;
}

void RunHostFileDialog(CefRefPtr<BrowserHostImpl> browser, cef_file_dialog_mode_t mode, const CefString& title,
                       const CefString& default_file_path, const std::vector<CefString>& accept_filters,
                       int selected_accept_filter, CefRefPtr<CefRunFileDialogCallback> callback,
                       bool download_destination)
{
    CefRefPtr<CefClient> client = browser->GetClient();
    CefRefPtr<CefDialogHandler> h = client ? client->GetDialogHandler() : nullptr;
    CefRefPtr<RunFileDialogAdapter> adapter = new RunFileDialogAdapter(callback, download_destination);
    if (h && h->OnFileDialog(browser.get(), mode, title, default_file_path, accept_filters, selected_accept_filter,
                             adapter.get()))
        return;
    int base = mode & FILE_DIALOG_TYPE_MASK;
    GtkFileChooserAction action = GTK_FILE_CHOOSER_ACTION_OPEN;
    if (base == FILE_DIALOG_SAVE)
        action = GTK_FILE_CHOOSER_ACTION_SAVE;
    else if (base == FILE_DIALOG_OPEN_FOLDER)
        action = GTK_FILE_CHOOSER_ACTION_SELECT_FOLDER;
    GtkWidget* top = gtk_widget_get_toplevel(browser->widget());
    GtkWidget* dlg = gtk_file_chooser_dialog_new(
        title.empty() ? nullptr : title.ToString().c_str(), GTK_IS_WINDOW(top) ? GTK_WINDOW(top) : nullptr, action,
        "_Cancel", GTK_RESPONSE_CANCEL, base == FILE_DIALOG_SAVE ? "_Save" : "_Open", GTK_RESPONSE_ACCEPT, nullptr);
    gtk_file_chooser_set_select_multiple(GTK_FILE_CHOOSER(dlg), base == FILE_DIALOG_OPEN_MULTIPLE);
    gtk_file_chooser_set_do_overwrite_confirmation(GTK_FILE_CHOOSER(dlg),
                                                   (mode & FILE_DIALOG_OVERWRITEPROMPT_FLAG) != 0);
    std::string def = default_file_path.ToString();
    if (!def.empty()) {
        if (base == FILE_DIALOG_SAVE) {
            gchar* dir = g_path_get_dirname(def.c_str());
            if (g_file_test(dir, G_FILE_TEST_IS_DIR))
                gtk_file_chooser_set_current_folder(GTK_FILE_CHOOSER(dlg), dir);
            g_free(dir);
            if (def.back() != '/') {
                gchar* name = g_path_get_basename(def.c_str());
                gtk_file_chooser_set_current_name(GTK_FILE_CHOOSER(dlg), name);
                g_free(name);
            }
        } else
            gtk_file_chooser_set_filename(GTK_FILE_CHOOSER(dlg), def.c_str());
    }
    auto* ad = new CefRefPtr<RunFileDialogAdapter>(adapter);
    g_signal_connect(dlg, "response", G_CALLBACK(+[](GtkDialog* d, gint response, gpointer data) {
                         auto* a = static_cast<CefRefPtr<RunFileDialogAdapter>*>(data);
                         std::vector<CefString> paths;
                         if (response == GTK_RESPONSE_ACCEPT) {
                             GSList* files = gtk_file_chooser_get_filenames(GTK_FILE_CHOOSER(d));
                             for (GSList* f = files; f; f = f->next) {
                                 paths.push_back(static_cast<char*>(f->data));
                                 g_free(f->data);
                             }
                             g_slist_free(files);
                         }
                         (*a)->Continue(0, paths);
                         delete a;
                         gtk_widget_destroy(GTK_WIDGET(d));
                     }),
                     ad);
    gtk_widget_show(dlg);
}

bool RunContextMenuHandler(CefRefPtr<BrowserHostImpl> browser, CefRefPtr<CefContextMenuHandler> handler,
                           WebKitContextMenu* menu, WebKitHitTestResult* hit)
{
    CefRefPtr<MenuModelImpl> model = new MenuModelImpl();
    for (GList* l = webkit_context_menu_get_items(menu); l; l = l->next) {
        WebKitContextMenuItem* item = WEBKIT_CONTEXT_MENU_ITEM(l->data);
        if (webkit_context_menu_item_is_separator(item)) {
            model->AddSeparator();
            continue;
        }
        model->AddItem(MenuIdForAction(webkit_context_menu_item_get_stock_action(item)), CefString());
    }
    const char* uri = webkit_web_view_get_uri(browser->view());
    CefRefPtr<ContextMenuParamsImpl> params = new ContextMenuParamsImpl(hit, uri ? uri : "", 0, 0);
    handler->OnBeforeContextMenu(browser.get(), browser->GetMainFrame(), params.get(), model.get());
    if (model->GetCount() == 0)
        return false;
    // Items the handler removed leave the engine's menu too.
    std::vector<WebKitContextMenuItem*> remove;
    for (GList* l = webkit_context_menu_get_items(menu); l; l = l->next) {
        WebKitContextMenuItem* item = WEBKIT_CONTEXT_MENU_ITEM(l->data);
        if (webkit_context_menu_item_is_separator(item))
            continue;
        int id = MenuIdForAction(webkit_context_menu_item_get_stock_action(item));
        if (model->GetIndexOf(id) < 0 || !model->IsVisible(id))
            remove.push_back(item);
    }
    for (auto* item : remove)
        webkit_context_menu_remove(menu, item);
    return true;
}

CefKeyEvent MakeKeyEvent(const GdkEventKey* event)
{
    CefKeyEvent ke;
    ke.type = event->type == GDK_KEY_PRESS ? KEYEVENT_RAWKEYDOWN : KEYEVENT_KEYUP;
    uint32 mods = 0;
    if (event->state & GDK_SHIFT_MASK)
        mods |= EVENTFLAG_SHIFT_DOWN;
    if (event->state & GDK_CONTROL_MASK)
        mods |= EVENTFLAG_CONTROL_DOWN;
    if (event->state & GDK_MOD1_MASK)
        mods |= EVENTFLAG_ALT_DOWN;
    if (event->state & GDK_LOCK_MASK)
        mods |= EVENTFLAG_CAPS_LOCK_ON;
    if (event->state & GDK_MOD2_MASK)
        mods |= EVENTFLAG_NUM_LOCK_ON;
    if (event->state & GDK_BUTTON1_MASK)
        mods |= EVENTFLAG_LEFT_MOUSE_BUTTON;
    if (event->state & GDK_BUTTON2_MASK)
        mods |= EVENTFLAG_MIDDLE_MOUSE_BUTTON;
    if (event->state & GDK_BUTTON3_MASK)
        mods |= EVENTFLAG_RIGHT_MOUSE_BUTTON;
    if (event->keyval >= GDK_KEY_KP_Space && event->keyval <= GDK_KEY_KP_9)
        mods |= EVENTFLAG_IS_KEY_PAD;
    ke.modifiers = mods;
    ke.windows_key_code = WindowsKeyCode(event->keyval);
    ke.native_key_code = event->hardware_keycode;
    gunichar c = gdk_keyval_to_unicode(event->keyval);
    ke.character = c < 0x10000 ? static_cast<char16>(c) : 0;
    ke.unmodified_character = ke.character;
    return ke;
}

std::string AuthSchemeName(WebKitAuthenticationScheme scheme)
{
    switch (scheme) {
        case WEBKIT_AUTHENTICATION_SCHEME_HTTP_BASIC: return "basic";
        case WEBKIT_AUTHENTICATION_SCHEME_HTTP_DIGEST: return "digest";
        case WEBKIT_AUTHENTICATION_SCHEME_NTLM: return "ntlm";
        case WEBKIT_AUTHENTICATION_SCHEME_NEGOTIATE: return "negotiate";
        case WEBKIT_AUTHENTICATION_SCHEME_HTML_FORM: return "form";
        default: return "";
    }
}

bool IsExternalProtocol(BrowserHostImpl* browser, const char* uri)
{
    const char* colon = strchr(uri, ':');
    if (!colon || colon == uri)
        return false;
    std::string scheme(uri, colon - uri);
    for (char& c : scheme)
        c = static_cast<char>(g_ascii_tolower(c));
    static const char* kServed[] = {"http", "https", "file",       "data",        "about",  "blob",
                                    "ws",   "wss",   "javascript", "view-source", "webkit", "ftp"};
    for (const char* s : kServed) {
        if (scheme == s)
            return false;
    }
    for (const auto& s : GetRuntime().custom_schemes) {
        if (s.name == scheme)
            return false;
    }
    if (browser->request_context() && browser->request_context()->FindSchemeFactory(scheme, ""))
        return false;
    return true;
}

CefRefPtr<CefSSLInfo> MakeSSLInfo(GTlsCertificate* cert, GTlsCertificateFlags errors)
{
    return new SSLInfoImpl(cert, errors);
}

}  // namespace cefengine

bool CefEngineIsDownloadDestinationDialog(CefRefPtr<CefFileDialogCallback> callback)
{
    auto* adapter = dynamic_cast<cefengine::RunFileDialogAdapter*>(callback.get());
    return adapter && adapter->download_destination();
}

bool CefEngineIsAuthRetry(CefRefPtr<CefAuthCallback> callback)
{
    auto* challenge = dynamic_cast<CefEngineAuthChallenge*>(callback.get());
    return challenge && challenge->IsRetry();
}
