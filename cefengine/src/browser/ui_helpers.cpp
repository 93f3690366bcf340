/*
 * Glue between the engine's GTK widgets and the client-facing callback API; several functions
 * assert that they run on the UI thread. FindWidgetForXid walks each toplevel's widget tree
 * depth-first through the mutually recursive SearchWidget and SearchChildren, and stops once a
 * realized widget with a native X11 window of the wanted id turns up. RunHostFileDialog offers the
 * dialog to the client's handler first and otherwise shows a GTK file chooser. Both routes answer
 * through one RunFileDialogAdapter, which forwards a single dismissal to the caller's callback on
 * the UI thread. The exported CefEngine* functions at the end recognize these callbacks by
 * downcasting, or read host state by looking the host up by browser id.
 */
#include "src/browser/ui_helpers.h"

#include <gdk/gdkkeysyms.h>
#include <gdk/gdkx.h>

#include <mutex>

#include "include/cef_engine_layer.h"
#include "include/wrapper/cef_helpers.h"
#include "src/browser/browser_callbacks.h"
#include "src/browser/browser_host_impl.h"
#include "src/browser/error_codes.h"
#include "src/browser/runtime.h"
#include "src/common/threads.h"

namespace cefengine {
namespace {

// State shared across the recursive walk: the X11 id to match, and the first widget found, which
// stays null until a match. Once it is set, every further SearchWidget call returns at once.
struct XidSearch {
    unsigned long xid;
    GtkWidget* found;
};

// Declared ahead because SearchChildren and SearchWidget call each other.
void SearchWidget(GtkWidget* w, gpointer data);

void SearchChildren(GtkWidget* w, XidSearch* s)
{
    // gtk_container_forall also visits internal children that gtk_container_foreach skips, so
    // widgets inside composite widgets are reached too.
    if (GTK_IS_CONTAINER(w))
        gtk_container_forall(GTK_CONTAINER(w), SearchWidget, s);
}

void SearchWidget(GtkWidget* w, gpointer data)
{
    XidSearch* s = static_cast<XidSearch*>(data);
    // forall cannot be stopped early, so later siblings are skipped here once a match exists.
    if (s->found)
        return;
    // Only realized widgets have a GdkWindow. A widget without its own window reports its
    // parent's, so testing it would tie the parent's id to the wrong widget.
    if (gtk_widget_get_realized(w) && (gtk_widget_get_has_window(w) || gtk_widget_is_toplevel(w))) {
        GdkWindow* gw = gtk_widget_get_window(w);
        // Asking a non-native window for its id would make it native.
        if (gw && GDK_IS_X11_WINDOW(gw) && gdk_window_has_native(gw) && gdk_x11_window_get_xid(gw) == s->xid) {
            s->found = w;
            return;
        }
    }
    // Descend even when this widget had a window of its own, because a child may hold the wanted
    // one.
    SearchChildren(w, s);
}

// Turns the answer on the per-dialog CefFileDialogCallback into one OnFileDialogDismissed call on
// the caller's CefRunFileDialogCallback. Continue, Cancel and destruction all route through Done,
// and only the first of them counts.
class RunFileDialogAdapter : public CefFileDialogCallback {
public:
    RunFileDialogAdapter(CefRefPtr<CefRunFileDialogCallback> cb, bool download_destination)
        : cb_(cb), download_destination_(download_destination)
    {}
    // Released unanswered: dismissed without paths, as a cancel, so that the
    // waiting side (a download's destination, a page command) never hangs.
    ~RunFileDialogAdapter() override { Done(0, {}); }
    // The selected filter index and the paths are passed on unchanged.
    void Continue(int selected, const std::vector<CefString>& paths) override { Done(selected, paths); }
    void Cancel() override { Done(0, {}); }
    // Read by CefEngineIsDownloadDestinationDialog after a downcast.
    bool download_destination() const { return download_destination_; }

private:
    // mutex_ and done_ make a Continue followed by a Cancel, or the destructor after an answer,
    // send nothing more; a null cb_ turns every call into a no-op. The callback is copied into the
    // posted task, so it stays alive after the adapter is gone, and the dismissal runs on the UI
    // thread whichever thread answered.
    void Done(int selected, const std::vector<CefString>& paths)
    {
        std::lock_guard<std::mutex> lock(mutex_);
        if (done_ || !cb_)
            return;
        done_ = true;
        CefRefPtr<CefRunFileDialogCallback> cb = cb_;
        // paths is captured by value because the caller's vector may be gone before the task runs.
        PostFunction(TID_UI, [cb, selected, paths] { cb->OnFileDialogDismissed(selected, paths); });
    }
    CefRefPtr<CefRunFileDialogCallback> cb_;
    const bool download_destination_;
    std::mutex mutex_;  // the answer may come from any thread
    bool done_ = false;
    IMPLEMENT_REFCOUNTING(RunFileDialogAdapter);
};

}  // namespace

// Walks the toplevels in list order and stops after the first one whose tree holds a match, so if
// two widgets report the same id, the one found first wins.
GtkWidget* FindWidgetForXid(unsigned long xid)
{
    CEF_REQUIRE_UI_THREAD();
    XidSearch s{xid, nullptr};
    GList* tops = gtk_window_list_toplevels();
    for (GList* l = tops; l && !s.found; l = l->next)
        SearchWidget(GTK_WIDGET(l->data), &s);
    // The list does not hold references to the toplevels, so only the list itself is freed.
    g_list_free(tops);
    return s.found;
}

// x and y are used only by GtkFixed and GtkLayout, and every other container ignores them. A bin
// that already holds a container is retried on that inner container, so a window wrapping a box
// packs into the box. A bin holding a non-container child gives false.
bool PlaceWidget(GtkWidget* child, GtkWidget* container, int x, int y, int width, int height)
{
    CEF_REQUIRE_UI_THREAD();
    if (!container || !GTK_IS_CONTAINER(container))
        return false;
    // A zero or negative dimension leaves the size request untouched; for example (0, 300) sets
    // nothing.
    if (width > 0 && height > 0)
        gtk_widget_set_size_request(child, width, height);
    if (GTK_IS_FIXED(container)) {
        gtk_fixed_put(GTK_FIXED(container), child, x, y);
    } else if (GTK_IS_LAYOUT(container)) {
        gtk_layout_put(GTK_LAYOUT(container), child, x, y);
    } else if (GTK_IS_BOX(container)) {
        // Boxes take the child at the start, expanding and filling, with no padding.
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
        // Any other container type falls back to its default add.
        gtk_container_add(GTK_CONTAINER(container), child);
    }
    // The child is shown here so callers need not show it. The recursive branch returns before
    // this line, and the nested call shows the child instead.
    gtk_widget_show(child);
    return true;
}

// The client's dialog handler gets the adapter first; a true result means the handler took the
// dialog and answers through the adapter later. Otherwise a GTK chooser is shown without blocking
// and this returns at once, the answer arriving through the response signal.
void RunHostFileDialog(CefRefPtr<BrowserHostImpl> browser, cef_file_dialog_mode_t mode, const CefString& title,
                       const CefString& default_file_path, const std::vector<CefString>& accept_filters,
                       int selected_accept_filter, CefRefPtr<CefRunFileDialogCallback> callback,
                       bool download_destination)
{
    CEF_REQUIRE_UI_THREAD();
    CefRefPtr<CefClient> client = browser->GetClient();
    CefRefPtr<CefDialogHandler> h = client ? client->GetDialogHandler() : nullptr;
    // Created before the handler is asked, so both routes share the same adapter.
    CefRefPtr<RunFileDialogAdapter> adapter = new RunFileDialogAdapter(callback, download_destination);
    if (h && h->OnFileDialog(browser.get(), mode, title, default_file_path, accept_filters, selected_accept_filter,
                             adapter.get()))
        return;
    // Only the base type chooses the chooser action; flag bits such as the overwrite prompt are
    // masked off first. Open and open-multiple both map to OPEN.
    int base = mode & FILE_DIALOG_TYPE_MASK;
    GtkFileChooserAction action = GTK_FILE_CHOOSER_ACTION_OPEN;
    if (base == FILE_DIALOG_SAVE)
        action = GTK_FILE_CHOOSER_ACTION_SAVE;
    else if (base == FILE_DIALOG_OPEN_FOLDER)
        action = GTK_FILE_CHOOSER_ACTION_SELECT_FOLDER;
    // The browser's toplevel becomes the dialog's transient parent only when it is a GtkWindow;
    // otherwise the dialog has no parent.
    GtkWidget* top = gtk_widget_get_toplevel(browser->widget());
    GtkWidget* dlg = gtk_file_chooser_dialog_new(
        title.empty() ? nullptr : title.ToString().c_str(), GTK_IS_WINDOW(top) ? GTK_WINDOW(top) : nullptr, action,
        "_Cancel", GTK_RESPONSE_CANCEL, base == FILE_DIALOG_SAVE ? "_Save" : "_Open", GTK_RESPONSE_ACCEPT, nullptr);
    // Multiple selection is enabled only for FILE_DIALOG_OPEN_MULTIPLE.
    gtk_file_chooser_set_select_multiple(GTK_FILE_CHOOSER(dlg), base == FILE_DIALOG_OPEN_MULTIPLE);
    gtk_file_chooser_set_do_overwrite_confirmation(GTK_FILE_CHOOSER(dlg),
                                                   (mode & FILE_DIALOG_OVERWRITEPROMPT_FLAG) != 0);
    std::string def = default_file_path.ToString();
    // An empty default path leaves the chooser at its own start folder. The open modes preselect
    // the path itself through set_filename.
    if (!def.empty()) {
        // Save splits the default into a folder, applied only if it exists, and a name. For
        // example /tmp/out/a.txt opens /tmp/out with a.txt typed in, while /tmp/out/ sets only the
        // folder.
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
    // A heap-held reference keeps the adapter alive while the dialog is open, since the local
    // |adapter| ends with this function. The response handler deletes it.
    auto* ad = new CefRefPtr<RunFileDialogAdapter>(adapter);
    // Unary plus turns the non-capturing lambda into a plain function pointer so it can serve as a
    // GCallback.
    g_signal_connect(dlg, "response", G_CALLBACK(+[](GtkDialog* d, gint response, gpointer data) {
                         auto* a = static_cast<CefRefPtr<RunFileDialogAdapter>*>(data);
                         std::vector<CefString> paths;
                         // Any response other than accept, including closing the window, answers
                         // with no paths: the same dismissal that Cancel sends.
                         if (response == GTK_RESPONSE_ACCEPT) {
                             GSList* files = gtk_file_chooser_get_filenames(GTK_FILE_CHOOSER(d));
                             for (GSList* f = files; f; f = f->next) {
                                 paths.push_back(static_cast<char*>(f->data));
                                 // gtk_file_chooser_get_filenames hands over owned strings. Each
                                 // is copied into a CefString and then freed, and the list itself
                                 // is freed afterwards.
                                 g_free(f->data);
                             }
                             g_slist_free(files);
                         }
                         (*a)->Continue(0, paths);
                         // Dropping this reference may release the adapter. Done has already
                         // marked it answered, so its destructor posts nothing more.
                         delete a;
                         // The dialog is destroyed inside its own handler, so each dialog answers
                         // only once.
                         gtk_widget_destroy(GTK_WIDGET(d));
                     }),
                     ad);
    gtk_widget_show(dlg);
}

// Any value not listed here gives an empty string.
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

// The scheme is the text before the first colon, lowercased as ASCII; for example 'MailTo:x' gives
// 'mailto'. A URI with no colon, or one starting with a colon, is never external. A scheme is
// internal if it is in kServed, registered as a runtime custom scheme, or has a factory in the
// browser's request context.
bool IsExternalProtocol(BrowserHostImpl* browser, const char* uri)
{
    CEF_REQUIRE_UI_THREAD();
    const char* colon = strchr(uri, ':');
    if (!colon || colon == uri)
        return false;
    std::string scheme(uri, colon - uri);
    for (char& c : scheme)
        c = static_cast<char>(g_ascii_tolower(c));
    // Schemes handled by the web view itself.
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
    // A browser without a request context skips this check.
    if (browser->request_context() && browser->request_context()->FindSchemeFactory(scheme, ""))
        return false;
    return true;
}

}  // namespace cefengine

// True only for dialogs started by RunHostFileDialog with download_destination set. Any other
// callback, including a page's own chooser, gives false.
bool CefEngineIsDownloadDestinationDialog(CefRefPtr<CefFileDialogCallback> callback)
{
    auto* adapter = dynamic_cast<cefengine::RunFileDialogAdapter*>(callback.get());
    return adapter && adapter->download_destination();
}

// Empty when the callback is not a FileChooserCallbackImpl.
std::string CefEngineFileChooserDocument(CefRefPtr<CefFileDialogCallback> callback)
{
    auto* chooser = dynamic_cast<cefengine::FileChooserCallbackImpl*>(callback.get());
    return chooser ? chooser->document() : std::string();
}

// Empty when the callback is not a FileChooserCallbackImpl.
std::string CefEngineFileChooserOrigin(CefRefPtr<CefFileDialogCallback> callback)
{
    auto* chooser = dynamic_cast<cefengine::FileChooserCallbackImpl*>(callback.get());
    return chooser ? chooser->origin() : std::string();
}

// The host is found by the browser's id, so a null browser, or one whose host is gone, gives an
// empty string.
std::string CefEngineTopDocumentOrigin(CefRefPtr<CefBrowser> browser)
{
    auto host = browser ? cefengine::BrowserHostImpl::FromId(browser->GetIdentifier()) : nullptr;
    return host ? host->top_origin() : std::string();
}

// Copies the popup request that the host is currently deciding into |request|. It returns false,
// leaving |request| untouched, when there is no host, no pending decision or no output.
bool CefEngineDecidingPopup(CefRefPtr<CefBrowser> browser, CefEnginePopupRequest* request)
{
    CEF_REQUIRE_UI_THREAD();
    auto host = browser ? cefengine::BrowserHostImpl::FromId(browser->GetIdentifier()) : nullptr;
    if (!host || !host->deciding_popup() || !request)
        return false;
    *request = *host->deciding_popup();
    return true;
}

// False when the host cannot be found by id.
bool CefEngineTopIsAddressLoad(CefRefPtr<CefBrowser> browser)
{
    auto host = browser ? cefengine::BrowserHostImpl::FromId(browser->GetIdentifier()) : nullptr;
    return host && host->top_from_address_load();
}

// False when the host cannot be found by id.
bool CefEngineMainLoadIsAddressLoad(CefRefPtr<CefBrowser> browser)
{
    auto host = browser ? cefengine::BrowserHostImpl::FromId(browser->GetIdentifier()) : nullptr;
    return host && host->main_load_is_address_load();
}

// Distinguishes a page-started chooser from RunHostFileDialog's adapter.
bool CefEngineIsPageFileChooser(CefRefPtr<CefFileDialogCallback> callback)
{
    return dynamic_cast<cefengine::FileChooserCallbackImpl*>(callback.get()) != nullptr;
}

// False for callbacks that are not a CefEngineAuthChallenge.
bool CefEngineIsAuthRetry(CefRefPtr<CefAuthCallback> callback)
{
    auto* challenge = dynamic_cast<CefEngineAuthChallenge*>(callback.get());
    return challenge && challenge->IsRetry();
}
