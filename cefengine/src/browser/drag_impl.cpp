/*
 * Holds back a drag that enters a web view until the client's drag handler has seen it. WatchDrags
 * attaches a DragState to the view and connects handlers for drag-motion, drag-data-received and
 * drag-drop. The first motion of a new drag is stopped and its data requested in the best format
 * offered. When that data arrives, or at once when no format fits, Decide calls OnDragEnter with
 * read-only DragDataImpl. An accepted drag is replayed to the engine and passes through from then
 * on, while a refused one keeps getting no action and its drop fails.
 */
#include "src/browser/drag_impl.h"

#include <vector>

#include <webkit2/webkit2.h>

#include "include/cef_drag_handler.h"
#include "include/wrapper/cef_helpers.h"
#include "src/browser/browser_host_impl.h"

namespace cefengine {
namespace {

// Drag data kept as plain fields. The setters and AddFile do nothing once MakeReadOnly has been
// called, and file contents and link metadata are not stored.
class DragDataImpl : public CefDragData {
public:
    CefRefPtr<CefDragData> Clone() override
    {
        // The copy constructor does not copy read_only_, so the clone is writable.
        CefRefPtr<DragDataImpl> c = new DragDataImpl(*this);
        return c.get();
    }
    bool IsReadOnly() override { return read_only_; }
    bool IsLink() override { return !link_url_.empty(); }
    // Either text or HTML makes the data a fragment.
    bool IsFragment() override { return !text_.empty() || !html_.empty(); }
    bool IsFile() override { return !files_.empty(); }
    CefString GetLinkURL() override { return link_url_; }
    CefString GetLinkTitle() override { return link_title_; }
    CefString GetLinkMetadata() override { return CefString(); }
    CefString GetFragmentText() override { return text_; }
    CefString GetFragmentHtml() override { return html_; }
    CefString GetFragmentBaseURL() override { return base_url_; }
    // Returns the first file, or an empty string when there are no files.
    CefString GetFileName() override { return files_.empty() ? CefString() : files_[0]; }
    size_t GetFileContents(CefRefPtr<CefStreamWriter>) override { return 0; }
    bool GetFileNames(std::vector<CefString>& names) override
    {
        // Appends to the caller's vector and keeps its existing entries.
        names.insert(names.end(), files_.begin(), files_.end());
        return !files_.empty();
    }
    void SetLinkURL(const CefString& v) override { Set(link_url_, v); }
    void SetLinkTitle(const CefString& v) override { Set(link_title_, v); }
    void SetLinkMetadata(const CefString&) override {}
    void SetFragmentText(const CefString& v) override { Set(text_, v); }
    void SetFragmentHtml(const CefString& v) override { Set(html_, v); }
    void SetFragmentBaseURL(const CefString& v) override { Set(base_url_, v); }
    void ResetFileContents() override {}
    void AddFile(const CefString& path, const CefString&) override
    {
        if (!read_only_)
            files_.push_back(path);
    }
    void MakeReadOnly() { read_only_ = true; }

    DragDataImpl() {}
    DragDataImpl(const DragDataImpl& o)
        : CefDragData(),
          link_url_(o.link_url_),
          link_title_(o.link_title_),
          text_(o.text_),
          html_(o.html_),
          base_url_(o.base_url_),
          files_(o.files_)
    {}

private:
    void Set(CefString& field, const CefString& v)
    {
        if (!read_only_)
            field = v;
    }
    CefString link_url_, link_title_, text_, html_, base_url_;
    std::vector<CefString> files_;
    bool read_only_ = false;
    IMPLEMENT_REFCOUNTING(DragDataImpl);
};

// Per view: the drag being decided and the answer.
struct DragState {
    BrowserHostImpl* browser;
    GdkDragContext* context = nullptr;  // not owned; compared only
    DragSource source = DragSource::Outside;
    // requested means the data was asked for, decided that the handler was asked, and refused that
    // the handler returned true.
    bool requested = false;
    bool decided = false;
    bool refused = false;
    // The last motion, which is replayed to the engine once the drag is decided.
    int x = 0, y = 0;
    guint time = 0;
};

// Preference order is a URI list first, then HTML, then plain text. The first one the drag offers
// wins, and GDK_NONE means it offers none of them.
GdkAtom PickTarget(GtkWidget* w, GdkDragContext* ctx)
{
    const char* wanted[] = {"text/uri-list", "text/html", "UTF8_STRING", "text/plain"};
    for (const char* name : wanted) {
        GdkAtom a = gdk_atom_intern_static_string(name);
        for (GList* l = gdk_drag_context_list_targets(ctx); l; l = l->next) {
            if (GDK_POINTER_TO_ATOM(l->data) == a)
                return a;
        }
    }
    return GDK_NONE;
}

// Maps each GDK action bit to the matching CEF operation: copy plus move gives DRAG_OPERATION_COPY
// | DRAG_OPERATION_MOVE. Other GDK bits are dropped.
cef_drag_operations_mask_t MaskOf(GdkDragContext* ctx)
{
    GdkDragAction a = gdk_drag_context_get_actions(ctx);
    int m = 0;
    if (a & GDK_ACTION_COPY)
        m |= DRAG_OPERATION_COPY;
    if (a & GDK_ACTION_MOVE)
        m |= DRAG_OPERATION_MOVE;
    if (a & GDK_ACTION_LINK)
        m |= DRAG_OPERATION_LINK;
    if (a & GDK_ACTION_PRIVATE)
        m |= DRAG_OPERATION_PRIVATE;
    return static_cast<cef_drag_operations_mask_t>(m);
}

void Decide(DragState* s, GtkWidget* w, GdkDragContext* ctx, CefRefPtr<CefDragData> data)
{
    CEF_REQUIRE_UI_THREAD();
    s->decided = true;
    CefRefPtr<CefClient> client = s->browser->GetClient();
    CefRefPtr<CefDragHandler> h = client ? client->GetDragHandler() : nullptr;
    // A true result from OnDragEnter refuses the drag, and without a handler the drag is accepted.
    // A refused drag is answered with no action.
    s->refused = h && h->OnDragEnter(s->browser, data, MaskOf(ctx));
    if (s->refused) {
        gdk_drag_status(ctx, static_cast<GdkDragAction>(0), s->time);
        return;
    }
    // Let the engine see the motion it missed while the handler was asked. Its
    // drop target listens to the signal (not the class handler), so the motion
    // is emitted again; this handler now lets it through.
    gboolean handled = FALSE;
    g_signal_emit_by_name(w, "drag-motion", ctx, s->x, s->y, s->time, &handled);
}

gboolean OnDragMotion(GtkWidget* w, GdkDragContext* ctx, gint x, gint y, guint time, gpointer data)
{
    CEF_REQUIRE_UI_THREAD();
    DragState* s = static_cast<DragState*>(data);
    // A motion for a context other than the stored one starts a new drag: the state is reset,
    // keeping only the browser.
    if (s->context != ctx) {
        *s = DragState{s->browser};
        s->context = ctx;
        s->source = SourceOf(ctx);
    }
    s->x = x;
    s->y = y;
    s->time = time;
    // Once decided, an accepted drag goes through to the engine, while a refused one keeps getting
    // no action and is hidden from the engine.
    if (s->decided) {
        if (!s->refused)
            return FALSE;  // the engine handles it
        gdk_drag_status(ctx, static_cast<GdkDragAction>(0), time);
        g_signal_stop_emission_by_name(w, "drag-motion");
        return TRUE;
    }
    if (!s->requested) {
        s->requested = true;
        GdkAtom target = PickTarget(w, ctx);
        // With no usable format, the handler is asked at once with empty data, and an accepted
        // drag lets this very motion through.
        if (target == GDK_NONE) {
            Decide(s, w, ctx, MakeDragData("", "", ""));
            if (!s->refused)
                return FALSE;
        } else {
            // The answer arrives in OnDragDataReceived, which makes the decision.
            gtk_drag_get_data(w, ctx, target, time);
        }
    }
    // The engine must not see the drag before the handler is asked, so the motion is stopped while
    // the data is pending.
    g_signal_stop_emission_by_name(w, "drag-motion");
    return TRUE;
}

void OnDragDataReceived(GtkWidget* w, GdkDragContext* ctx, gint, gint, GtkSelectionData* sel, guint, guint,
                        gpointer data)
{
    CEF_REQUIRE_UI_THREAD();
    DragState* s = static_cast<DragState*>(data);
    if (s->context != ctx || s->decided || !s->requested)
        return;  // the engine's own request
    // Stopping the emission keeps the engine from taking this reply as its own.
    g_signal_stop_emission_by_name(w, "drag-data-received");
    std::string uri_list, html, text;
    gchar* name = gdk_atom_name(gtk_selection_data_get_target(sel));
    std::string target = name ? name : "";
    g_free(name);
    const guchar* raw = gtk_selection_data_get_data(sel);
    gint len = gtk_selection_data_get_length(sel);
    std::string content = raw && len > 0 ? std::string(reinterpret_cast<const char*>(raw), len) : std::string();
    // Any target other than the URI list and HTML, such as UTF8_STRING or text/plain, is taken as
    // plain text.
    if (target == "text/uri-list")
        uri_list = content;
    else if (target == "text/html")
        html = content;
    else
        text = content;
    Decide(s, w, ctx, MakeDragData(uri_list, html, text, s->source));
}

gboolean OnDragDrop(GtkWidget* w, GdkDragContext* ctx, gint, gint, guint time, gpointer data)
{
    CEF_REQUIRE_UI_THREAD();
    DragState* s = static_cast<DragState*>(data);
    // A drop goes to the engine only for the current, accepted drag. Otherwise the drop is
    // reported as failed and its emission stopped.
    if (s->context == ctx && s->decided && !s->refused)
        return FALSE;
    gtk_drag_finish(ctx, FALSE, FALSE, time);
    g_signal_stop_emission_by_name(w, "drag-drop");
    return TRUE;
}

}  // namespace

DragSource SourceOf(GdkDragContext* context)
{
    // GTK knows the source widget only of drags this process started.
    for (GtkWidget* w = context ? gtk_drag_get_source_widget(context) : nullptr; w; w = gtk_widget_get_parent(w)) {
        // A web view anywhere among the source widget's parents makes it a page drag. A drag
        // without a known source widget is Outside.
        if (WEBKIT_IS_WEB_VIEW(w))
            return DragSource::Page;
    }
    return DragSource::Outside;
}

CefRefPtr<CefDragData> MakeDragData(const std::string& uri_list, const std::string& html, const std::string& text,
                                    DragSource source)
{
    CefRefPtr<DragDataImpl> d = new DragDataImpl();
    FillDragData(d.get(), uri_list, html, text, source);
    d->MakeReadOnly();
    return d.get();
}

void FillDragData(CefRefPtr<CefDragData> d, const std::string& uri_list, const std::string& html,
                  const std::string& text, DragSource source)
{
    if (!uri_list.empty()) {
        gchar** uris = g_uri_list_extract_uris(uri_list.c_str());
        std::vector<std::string> others;
        for (int i = 0; uris && uris[i]; ++i) {
            gchar* path = source == DragSource::Outside ? g_filename_from_uri(uris[i], nullptr, nullptr) : nullptr;
            if (path) {
                d->AddFile(path, CefString());
                g_free(path);
            } else if (g_uri_is_valid(uris[i], G_URI_FLAGS_NONE, nullptr)) {
                others.push_back(uris[i]);
            }
        }
        g_strfreev(uris);
        if (!d->IsFile() && !others.empty())
            d->SetLinkURL(others.front());
    }
    if (!html.empty())
        d->SetFragmentHtml(html);
    if (!text.empty())
        d->SetFragmentText(text);
}

// Disconnects the handlers but leaves the state on the view, whose data destroy notifier frees it.
void UnwatchDrags(GtkWidget* view)
{
    CEF_REQUIRE_UI_THREAD();
    gpointer s = g_object_get_data(G_OBJECT(view), "cefengine-drag");
    if (s)
        g_signal_handlers_disconnect_by_data(view, s);
}

void WatchDrags(BrowserHostImpl* browser, GtkWidget* view)
{
    CEF_REQUIRE_UI_THREAD();
    // The state is freed by the destroy notifier passed to g_object_set_data_full below.
    DragState* s = new DragState{browser};
    g_signal_connect(view, "drag-motion", G_CALLBACK(OnDragMotion), s);
    g_signal_connect(view, "drag-data-received", G_CALLBACK(OnDragDataReceived), s);
    g_signal_connect(view, "drag-drop", G_CALLBACK(OnDragDrop), s);
    g_object_set_data_full(G_OBJECT(view), "cefengine-drag", s, [](gpointer p) { delete static_cast<DragState*>(p); });
}

}  // namespace cefengine

// Returns writable drag data; only data made by MakeDragData is read-only.
CefRefPtr<CefDragData> CefDragData::Create()
{
    return new cefengine::DragDataImpl();
}
