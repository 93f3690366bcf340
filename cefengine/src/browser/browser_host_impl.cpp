/*
 * Implements the browser object around a WebKitWebView. Create wraps the view (taken from
 * preparation, handed over by the engine for a pop-up, or newly made) in a GTK event box with its
 * own window, records it in a process-wide map keyed by view, places it in a parent widget or a
 * toplevel holder window, and tells the client's life-span handler. Lookups by view, id or X11
 * window all scan that map. Messages for the renderer become GVariants that wait in order until
 * the page reports "__cef:page-ready". The renderer's internal "__cef:" reports set navigation,
 * origin, file-input, pop-up and script-dialog state, which later pop-up attribution reads.
 * Destroy tears the browser down once, and the public entry points at the end check the runtime
 * and thread before reaching the class.
 */
#include "src/browser/browser_host_impl.h"

#include <gdk/gdkx.h>

#include <cmath>
#include <map>
#include <memory>

#include "include/cef_engine_layer.h"
#include "include/wrapper/cef_helpers.h"
#include "src/browser/drag_impl.h"
#include "src/browser/prepared_view.h"
#include "src/browser/runtime.h"
#include "src/browser/ui_helpers.h"
#include "src/common/threads.h"
#include "src/common/value_gvariant.h"
#include "src/common/values_impl.h"

namespace cefengine {
namespace {

// Each browser stays referenced by this map from Create until Destroy erases it. The map is
// heap-allocated and never deleted, so no destructor runs on it at exit.
std::map<WebKitWebView*, CefRefPtr<BrowserHostImpl>>& Registry()
{
    static auto* m = new std::map<WebKitWebView*, CefRefPtr<BrowserHostImpl>>();
    return *m;
}

}  // namespace

// ---------------------------------------------------------------------------
// Browser

BrowserHostImpl::BrowserHostImpl(CefRefPtr<CefClient> client, CefRefPtr<RequestContextImpl> context,
                                 WebKitWebView* view, bool is_popup)
    : client_(client), context_(context), view_(view), is_popup_(is_popup)
{
    // The only frame object: every frame getter below returns it or null.
    frame_ = new BrowserFrameImpl(this);
}

// Releases what may still be held when the last reference goes: payloads of queued process
// messages, and the referenced resource of a refused top load.
BrowserHostImpl::~BrowserHostImpl()
{
    // A last reference dropped on another thread (a task of the request
    // handler on IO, the application's own threads) brings the browser here.
    CEF_REQUIRE_UI_THREAD();
    for (auto& m : pending_messages_)
        g_variant_unref(m.second);
    if (refused_load_)
        g_object_unref(refused_load_);
}

CefRefPtr<BrowserHostImpl> BrowserHostImpl::Create(const CefWindowInfo& window_info, CefRefPtr<CefClient> client,
                                                   const std::string& url, const CefBrowserSettings& settings,
                                                   CefRefPtr<RequestContextImpl> context, WebKitWebView* view,
                                                   bool is_popup, BrowserHostImpl* opener)
{
    // A null context falls back to the global one; without a web context from either, creation
    // fails and returns null.
    if (!context)
        context = RequestContextImpl::Global();
    if (!context || !context->web_context())
        return nullptr;
    // A view prepared for this context already runs its processes.
    std::vector<WebKitUserMessage*> held;
    // A prepared view is taken only for an ordinary browser, never when the engine hands over a
    // view or for a pop-up. |held| receives the user messages that view's page already sent.
    WebKitWebView* prepared = view || is_popup ? nullptr : TakePreparedView(context->web_context(), &held);
    // The prepared view gets this browser's settings in place of the ones it was prepared with;
    // the local settings reference is dropped once they are set.
    if (prepared) {
        WebKitSettings* ws = CreateWebSettings(settings);
        webkit_web_view_set_settings(prepared, ws);
        g_object_unref(ws);
        view = prepared;
    } else if (!view) {
        WebKitSettings* ws = CreateWebSettings(settings);
        view = WEBKIT_WEB_VIEW(
            g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", context->web_context(), "settings", ws, nullptr));
        g_object_unref(ws);
    }
    // A taken prepared view is not sunk again. Any other view gets a reference here, which Destroy
    // releases with g_object_unref.
    if (!prepared)
        g_object_ref_sink(view);
    CefRefPtr<BrowserHostImpl> b = new BrowserHostImpl(client, context, view, is_popup);
    // The browser id is the view's page id, so FromId and IsSame compare page ids.
    b->id_ = static_cast<int>(webkit_web_view_get_page_id(view));
    if (opener)
        b->opener_handle_ = opener->GetWindowHandle();
    // A pop-up's first load is still to come from its opener.
    b->initial_load_pending_ = is_popup;
    b->top_navigation_.SetEnforced(TopNavigationRuleApplies(webkit_web_view_get_settings(view)));
    // The wrapper has a window of its own so the browser has its own X11 id.
    b->wrapper_ = gtk_event_box_new();
    // The wrapper is owned by the browser, so it survives being taken out of a container by
    // Reparent; Destroy drops this reference.
    g_object_ref_sink(b->wrapper_);
    gtk_event_box_set_visible_window(GTK_EVENT_BOX(b->wrapper_), TRUE);
    gtk_container_add(GTK_CONTAINER(b->wrapper_), GTK_WIDGET(view));
    gtk_widget_show(GTK_WIDGET(view));
    gtk_widget_show(b->wrapper_);
    // Registering happens before ConnectSignals and OnAfterCreated, so signal handlers and
    // FromView calls made meanwhile already find the browser.
    Registry()[view] = b;
    b->ConnectSignals();
    b->Place(window_info);

    // OnAfterCreated runs before the held messages are dispatched and before the URL load starts,
    // so the client knows the browser before any page message about it.
    CefRefPtr<CefLifeSpanHandler> ls = client ? client->GetLifeSpanHandler() : nullptr;
    if (ls)
        ls->OnAfterCreated(b.get());
    // What the prepared view's page said before it had a browser.
    for (WebKitUserMessage* message : held) {
        // The client may close the browser in OnAfterCreated or while handling an earlier message.
        // The remaining held messages are then only released, not dispatched.
        if (!b->destroyed_)
            OnUserMessage(view, message, b.get());
        g_object_unref(message);
    }
    // The load is marked as the application's before it is issued. Both recorders then read the
    // address the view shows once webkit_web_view_load_uri has run.
    if (!url.empty() && !b->destroyed_) {
        b->app_load_pending_ = true;
        webkit_web_view_load_uri(view, url.c_str());
        b->ApplicationLoadIssued();
        b->AddressLoadIssued();
    }
    return b;
}

// Null for a view that is not registered, that is before Create registers it or after Destroy
// erases it.
CefRefPtr<BrowserHostImpl> BrowserHostImpl::FromView(WebKitWebView* view)
{
    auto it = Registry().find(view);
    return it == Registry().end() ? nullptr : it->second;
}

// Linear scan that returns the first browser whose page id matches.
CefRefPtr<BrowserHostImpl> BrowserHostImpl::FromId(int id)
{
    for (auto& kv : Registry()) {
        if (kv.second->id_ == id)
            return kv.second;
    }
    return nullptr;
}

// Errs towards "shared": it answers false only when this browser's process id is known, no pop-up
// of it waits in the opener queue, and no other live browser reported the same id. For example,
// two browsers that both reported process 42 each get true.
bool BrowserHostImpl::PageProcessMayBeShared() const
{
    CEF_REQUIRE_UI_THREAD();
    if (page_process_ == 0)
        return true;  // the process never said who it is
    for (const OpenerEvent& event : opener_queue_) {
        if (event.popup)
            return true;  // a pop-up's view shares its opener's process from the start
    }
    for (auto& kv : Registry()) {
        const BrowserHostImpl* other = kv.second.get();
        // Destroy sets destroyed_ before it erases the entry, so a browser being closed is still
        // in the map during DoClose and OnBeforeClose; it is skipped here.
        if (other != this && !other->destroyed_ && other->page_process_ == page_process_)
            return true;
    }
    return false;
}

// Matches only wrappers that already have a native X11 window. Unlike GetWindowHandle, it neither
// realizes a widget nor makes a window native.
CefRefPtr<BrowserHostImpl> BrowserHostImpl::FromWindowHandle(unsigned long xid)
{
    for (auto& kv : Registry()) {
        GdkWindow* w = kv.second->wrapper_ ? gtk_widget_get_window(kv.second->wrapper_) : nullptr;
        if (w && gdk_window_has_native(w) && GDK_IS_X11_WINDOW(w) && gdk_x11_window_get_xid(w) == xid)
            return kv.second;
    }
    return nullptr;
}

void BrowserHostImpl::DestroyAllBrowsers()
{
    // References are copied out first: Destroy erases from the map, which would invalidate an
    // iterator over it.
    std::vector<CefRefPtr<BrowserHostImpl>> all;
    for (auto& kv : Registry())
        all.push_back(kv.second);
    for (auto& b : all)
        b->Destroy();
}

// parent_window is an X11 id. When no widget of this process is found for it, the browser goes
// into the holder toplevel instead.
void BrowserHostImpl::Place(const CefWindowInfo& info)
{
    CEF_REQUIRE_UI_THREAD();
    GtkWidget* container = info.parent_window ? FindWidgetForXid(info.parent_window) : nullptr;
    if (container)
        PutIntoContainer(container, info.x, info.y, info.width, info.height);
    else
        UseHolder(info.width, info.height);
}

void BrowserHostImpl::PutIntoContainer(GtkWidget* container, int x, int y, int width, int height)
{
    CEF_REQUIRE_UI_THREAD();
    // If the widget cannot be placed in the container, the holder window is used with the same
    // size.
    if (!PlaceWidget(wrapper_, container, x, y, width, height)) {
        UseHolder(width, height);
        return;
    }
    gtk_widget_realize(wrapper_);
}

void BrowserHostImpl::UseHolder(int width, int height)
{
    CEF_REQUIRE_UI_THREAD();
    if (!holder_) {
        holder_ = gtk_window_new(GTK_WINDOW_TOPLEVEL);
        g_object_ref_sink(holder_);
        gtk_window_set_title(GTK_WINDOW(holder_), "cefengine-holder");
    }
    // A size of zero or less falls back to 800 by 600 per dimension. For example, width 0 and
    // height 500 give 800 by 500 for both the window's default and the wrapper's request.
    gtk_window_set_default_size(GTK_WINDOW(holder_), width > 0 ? width : 800, height > 0 ? height : 600);
    gtk_widget_set_size_request(wrapper_, width > 0 ? width : 800, height > 0 ? height : 600);
    gtk_container_add(GTK_CONTAINER(holder_), wrapper_);
    gtk_widget_realize(holder_);
    gtk_widget_realize(wrapper_);
}

// Only a holder left without a child is dropped, that is after the wrapper has moved out of it.
void BrowserHostImpl::DropEmptyHolder()
{
    CEF_REQUIRE_UI_THREAD();
    if (holder_ && !gtk_bin_get_child(GTK_BIN(holder_))) {
        gtk_widget_destroy(holder_);
        g_object_unref(holder_);
        holder_ = nullptr;
    }
}

// An extra wrapper reference spans the move between parents. The size request is reset to -1 so
// the new container decides the size. On failure the wrapper goes to the holder, where -1 means
// 800 by 600. It is realized only when the container already is.
bool BrowserHostImpl::Reparent(GtkWidget* container)
{
    CEF_REQUIRE_UI_THREAD();
    if (destroyed_ || !container || !GTK_IS_CONTAINER(container))
        return false;
    g_object_ref(wrapper_);
    GtkWidget* parent = gtk_widget_get_parent(wrapper_);
    if (parent)
        gtk_container_remove(GTK_CONTAINER(parent), wrapper_);
    gtk_widget_set_size_request(wrapper_, -1, -1);
    bool ok = PlaceWidget(wrapper_, container, 0, 0, -1, -1);
    if (!ok)
        UseHolder(-1, -1);
    g_object_unref(wrapper_);
    DropEmptyHolder();
    if (ok && gtk_widget_get_realized(container))
        gtk_widget_realize(wrapper_);
    return ok;
}

bool BrowserHostImpl::SetSize(int width, int height)
{
    CEF_REQUIRE_UI_THREAD();
    if (destroyed_)
        return false;
    // Negative sizes mean "no request" (GTK accepts -1 only).
    width = std::max(-1, width);
    height = std::max(-1, height);
    gtk_widget_set_size_request(wrapper_, width, height);
    if (holder_)
        gtk_window_resize(GTK_WINDOW(holder_), std::max(1, width), std::max(1, height));
    return true;
}

// Goes through SendNow, so before the page is ready the script waits behind earlier messages in
// the same queue.
void BrowserHostImpl::ExecuteJavaScriptInPage(const std::string& code, const std::string& url, int start_line)
{
    CEF_REQUIRE_UI_THREAD();
    if (destroyed_)
        return;
    // The renderer runs it (with the script's URL and first line), in order
    // with the process messages sent before.
    CefRefPtr<CefListValue> args = CefListValue::Create();
    args->SetString(0, code);
    args->SetString(1, url);
    args->SetInt(2, start_line);
    args->SetString(3, "");
    // ListToGVariant's result is sunk, so the sunk reference belongs to SendNow, which releases
    // it.
    SendNow("__cef:execute-js", g_variant_ref_sink(ListToGVariant(args)));
}

// Reads the address the view shows after the load call, so it must run after the engine has been
// asked for the load.
void BrowserHostImpl::ApplicationLoadIssued()
{
    CEF_REQUIRE_UI_THREAD();
    const char* uri = view_ ? webkit_web_view_get_uri(view_) : nullptr;
    if (uri)
        top_navigation_.ApplicationLoad(uri);
}

void BrowserHostImpl::AddressLoadIssued()
{
    CEF_REQUIRE_UI_THREAD();
    const char* uri = view_ ? webkit_web_view_get_uri(view_) : nullptr;
    // With no address shown, an empty string is recorded.
    address_load_ = uri ? uri : "";
}

bool BrowserHostImpl::CanGoBack()
{
    CEF_REQUIRE_UI_THREAD();
    return view_ && webkit_web_view_can_go_back(view_);
}
void BrowserHostImpl::GoBack()
{
    CEF_REQUIRE_UI_THREAD();
    if (view_) {
        EndScriptDialogsForNavigation();
        // Without a step to take, the address the top shows is not the
        // application's.
        const bool steps = webkit_web_view_can_go_back(view_);
        webkit_web_view_go_back(view_);
        if (steps)
            ApplicationLoadIssued();
    }
}
bool BrowserHostImpl::CanGoForward()
{
    CEF_REQUIRE_UI_THREAD();
    return view_ && webkit_web_view_can_go_forward(view_);
}
void BrowserHostImpl::GoForward()
{
    CEF_REQUIRE_UI_THREAD();
    if (view_) {
        EndScriptDialogsForNavigation();
        // Without a step to take, the address the top shows is not the
        // application's.
        const bool steps = webkit_web_view_can_go_forward(view_);
        webkit_web_view_go_forward(view_);
        if (steps)
            ApplicationLoadIssued();
    }
}
// Returns the flag kept by the load handlers; no thread check.
bool BrowserHostImpl::IsLoading()
{
    return loading_;
}
void BrowserHostImpl::Reload()
{
    CEF_REQUIRE_UI_THREAD();
    if (view_) {
        EndScriptDialogsForNavigation();
        webkit_web_view_reload(view_);
        ApplicationLoadIssued();
    }
}
void BrowserHostImpl::ReloadIgnoreCache()
{
    CEF_REQUIRE_UI_THREAD();
    if (view_) {
        EndScriptDialogsForNavigation();
        webkit_web_view_reload_bypass_cache(view_);
        ApplicationLoadIssued();
    }
}
void BrowserHostImpl::StopLoad()
{
    CEF_REQUIRE_UI_THREAD();
    if (view_)
        webkit_web_view_stop_loading(view_);
}
// Only the identifiers are compared, so two objects with the same page id count as the same
// browser.
bool BrowserHostImpl::IsSame(CefRefPtr<CefBrowser> that)
{
    return that && that->GetIdentifier() == id_;
}
bool BrowserHostImpl::HasDocument()
{
    // A document exists once a load committed or the renderer reported the page ready.
    return view_ && (committed_ || page_ready_);
}
// There is one frame. Before "__cef:page-ready" the id is 0, so GetFrame(0) returns the main frame
// then.
CefRefPtr<CefFrame> BrowserHostImpl::GetFrame(int64 identifier)
{
    return identifier == main_frame_id_ ? frame_.get() : nullptr;
}
// Only the empty name, the main frame's, matches.
CefRefPtr<CefFrame> BrowserHostImpl::GetFrame(const CefString& name)
{
    return name.empty() ? frame_.get() : nullptr;
}
// Appends without clearing the caller's vector; GetFrameNames does the same.
void BrowserHostImpl::GetFrameIdentifiers(std::vector<int64>& identifiers)
{
    identifiers.push_back(main_frame_id_);
}
void BrowserHostImpl::GetFrameNames(std::vector<CefString>& names)
{
    names.push_back(CefString());
}

// Only renderer-bound messages with a valid, non-empty name are accepted. Off the UI thread the
// send is posted and true is returned at once, even if the browser is destroyed before it runs.
bool BrowserHostImpl::SendProcessMessage(CefProcessId target_process, CefRefPtr<CefProcessMessage> message)
{
    if (target_process != PID_RENDERER || !message || !message->IsValid())
        return false;
    std::string name = message->GetName().ToString();
    if (name.empty())
        return false;
    // The arguments are copied now: later changes by the caller do not travel.
    GVariant* params = g_variant_ref_sink(ListToGVariant(message->GetArgumentList()));
    if (!CefCurrentlyOn(TID_UI)) {
        CefRefPtr<BrowserHostImpl> self = this;
        // The lambda carries the sunk arguments; SendNow on the UI thread takes over that
        // reference.
        PostFunction(TID_UI, [self, name, params] { self->SendNow(name, params); });
        return true;
    }
    SendNow(name, params);
    return true;
}

// Takes over the reference on |params|. Once anything waits, new messages queue behind it, so the
// page always receives messages in the order they were sent.
void BrowserHostImpl::SendNow(const std::string& name, GVariant* params)
{
    CEF_REQUIRE_UI_THREAD();
    if (destroyed_) {
        g_variant_unref(params);
        return;
    }
    if (!page_ready_ || !pending_messages_.empty()) {
        pending_messages_.emplace_back(name, params);
        // A ready page with messages still waiting drains the queue now, including the one just
        // added.
        if (page_ready_)
            FlushMessages();
        return;
    }
    WebKitUserMessage* msg = webkit_user_message_new(name.c_str(), params);
    // The browser's reference is dropped once the user message has been built from it.
    g_variant_unref(params);
    webkit_web_view_send_message_to_page(view_, msg, nullptr, nullptr, nullptr);
}

void BrowserHostImpl::FlushMessages()
{
    CEF_REQUIRE_UI_THREAD();
    // Conditions are checked again on every pass; each entry is removed before it is sent, and its
    // variant reference is dropped after the message is built.
    while (page_ready_ && !pending_messages_.empty() && !destroyed_) {
        auto m = pending_messages_.front();
        pending_messages_.pop_front();
        WebKitUserMessage* msg = webkit_user_message_new(m.first.c_str(), m.second);
        g_variant_unref(m.second);
        webkit_web_view_send_message_to_page(view_, msg, nullptr, nullptr, nullptr);
    }
}

void BrowserHostImpl::HandleInternalMessage(const std::string& name, CefRefPtr<CefListValue> args)
{
    CEF_REQUIRE_UI_THREAD();
    // The frame id may arrive as an int or a double. The process id is argument 2 when it is an
    // int, else 0, which PageProcessMayBeShared treats as unknown.
    if (name == "__cef:page-ready") {
        if (args->GetType(0) == VTYPE_INT)
            main_frame_id_ = args->GetInt(0);
        else if (args->GetType(0) == VTYPE_DOUBLE)
            main_frame_id_ = static_cast<int64>(args->GetDouble(0));
        page_process_ = args->GetSize() > 2 && args->GetType(2) == VTYPE_INT ? args->GetInt(2) : 0;
        page_ready_ = true;
        // Waiting messages go first, so they reach the page before anything OnRenderViewReady
        // sends.
        FlushMessages();
        // A new web process knows nothing the client told the last one.
        CefRefPtr<CefRequestHandler> rh = client_ ? client_->GetRequestHandler() : nullptr;
        if (rh && !destroyed_)
            rh->OnRenderViewReady(this);
    } else if (name == "__cef:top-navigation" || name == "__cef:frame-navigation") {
        // A navigation counts as cancelled only when argument 1 is an explicit false; a missing
        // argument means it went ahead. Reports with no string URL are ignored.
        const bool cancelled = args->GetSize() > 1 && args->GetType(1) == VTYPE_BOOL && !args->GetBool(1);
        const std::string url = args->GetType(0) == VTYPE_STRING ? args->GetString(0).ToString() : std::string();
        if (url.empty())
            return;
        if (name == "__cef:frame-navigation")
            top_navigation_.FrameNavigation(url, !cancelled);
        else if (cancelled)
            top_navigation_.OwnNavigationCancelled(url);
        else
            top_navigation_.OwnNavigation(url);
    } else if (name == "__cef:top-origin") {
        // A missing or non-string origin records "null".
        top_origin_ = args->GetType(0) == VTYPE_STRING ? args->GetString(0).ToString() : std::string("null");
    } else if (name == "__cef:file-input") {
        // [document, origin] while a document may open its chooser; [] once over.
        const bool open = args->GetSize() > 1 && args->GetType(0) == VTYPE_STRING && args->GetType(1) == VTYPE_STRING &&
                          !args->GetString(0).empty();
        file_input_document_ = open ? args->GetString(0).ToString() : std::string();
        file_input_origin_ = open ? args->GetString(1).ToString() : std::string();
    } else if (name == "__cef:popup") {
        // [true, origin, from top, gesture] as a document starts asking;
        // [false] when its window.open call returned; [] when the renderer's
        // task is over.
        if (args->GetSize() == 0) {
            popup_askers_.clear();
            popup_askers_dropped_ = 0;
        } else if (args->GetType(0) == VTYPE_BOOL && !args->GetBool(0)) {
            if (popup_askers_dropped_ > 0)
                --popup_askers_dropped_;
            else if (!popup_askers_.empty())
                popup_askers_.pop_back();
        } else if (args->GetSize() > 3 && args->GetType(1) == VTYPE_STRING && args->GetType(2) == VTYPE_BOOL &&
                   args->GetType(3) == VTYPE_BOOL) {
            if (popup_askers_.size() >= kMaxPopupAskers) {
                ++popup_askers_dropped_;
            } else {
                PopupAsker asker;
                asker.origin = args->GetString(1).ToString();
                asker.from_top = args->GetBool(2);
                asker.gesture = args->GetBool(3);
                popup_askers_.push_back(std::move(asker));
            }
        }
    } else if (name == "__cef:script-dialog") {
        // Reported only for [true, string]; anything else clears the origin.
        script_dialog_reported_ = args->GetSize() > 1 && args->GetType(0) == VTYPE_BOOL && args->GetBool(0) &&
                                  args->GetType(1) == VTYPE_STRING;
        script_dialog_origin_ = script_dialog_reported_ ? args->GetString(1).ToString() : std::string();
    } else if (name == "__cef:console") {
        // Arguments 1 to 3 are read without type checks; argument 0 is not used.
        std::string message = args->GetString(1).ToString();
        std::string source = args->GetString(2).ToString();
        int line = args->GetInt(3);
        CefRefPtr<CefDisplayHandler> dh = client_ ? client_->GetDisplayHandler() : nullptr;
        bool handled = dh && dh->OnConsoleMessage(this, message, source, line);
        if (!handled)
            LOG(INFO) << "CONSOLE(" << line << ") \"" << message << "\", source: " << source << " (" << line << ")";
    }
}

void BrowserHostImpl::Destroy()
{
    CEF_REQUIRE_UI_THREAD();
    if (destroyed_)
        return;
    // Set first, so re-entrant calls from the client's handlers and posted tasks see the browser
    // as gone.
    destroyed_ = true;
    // Erasing the registry entry below drops the map's reference; this one keeps the object alive
    // until the method returns.
    CefRefPtr<BrowserHostImpl> self = this;  // keeps this alive to the end
    CefRefPtr<CefLifeSpanHandler> ls = client_ ? client_->GetLifeSpanHandler() : nullptr;
    // DoClose is called at most once per browser.
    if (!do_close_called_) {
        do_close_called_ = true;
        if (ls)
            ls->DoClose(this);
    }
    // Dialog state is reset and open script dialogs are cancelled before OnBeforeClose, so the
    // client hears of them while the browser is still whole.
    ResetDialogState();
    CancelScriptDialogs();
    if (pdf_queue_)
        pdf_queue_->Close();
    if (ls)
        ls->OnBeforeClose(this);
    // Handlers are disconnected before the widgets are destroyed, so no signal reaches a browser
    // in teardown.
    g_signal_handlers_disconnect_by_data(view_, this);
    g_signal_handlers_disconnect_by_data(wrapper_, this);
    UnwatchDrags(GTK_WIDGET(view_));
    frame_->Detach();
    // When the wrapper is already being destroyed, it is not destroyed a second time; only the
    // browser's reference is dropped.
    if (!wrapper_destroying_)
        gtk_widget_destroy(wrapper_);
    g_object_unref(wrapper_);
    if (holder_) {
        gtk_widget_destroy(holder_);
        g_object_unref(holder_);
        holder_ = nullptr;
    }
    WebKitWebView* view = view_;
    Registry().erase(view);
    g_object_unref(view);
    for (auto& m : pending_messages_)
        g_variant_unref(m.second);
    pending_messages_.clear();
    // Waiting messages go; waiting pop-ups are cancelled once decided.
    for (auto it = opener_queue_.begin(); it != opener_queue_.end();) {
        if (it->message) {
            g_object_unref(it->message);
            it = opener_queue_.erase(it);
        } else {
            ++it;
        }
    }
}

// Off the UI thread the call posts itself there. Removing focus clears the toplevel's focus only
// when the view holds it.
void BrowserHostImpl::SetFocus(bool focus)
{
    if (!CefCurrentlyOn(TID_UI)) {
        CefRefPtr<BrowserHostImpl> self = this;
        PostFunction(TID_UI, [self, focus] { self->SetFocus(focus); });
        return;
    }
    if (destroyed_)
        return;
    if (focus) {
        gtk_widget_grab_focus(GTK_WIDGET(view_));
    } else {
        GtkWidget* top = gtk_widget_get_toplevel(wrapper_);
        if (GTK_IS_WINDOW(top) && gtk_window_get_focus(GTK_WINDOW(top)) == GTK_WIDGET(view_))
            gtk_window_set_focus(GTK_WINDOW(top), nullptr);
    }
}

// Off the UI thread the caller blocks until the UI thread answers. The wrapper is realized and its
// window made native so that an X11 id exists; 0 for a destroyed browser or a non-X11 window.
CefWindowHandle BrowserHostImpl::GetWindowHandle()
{
    if (!CefCurrentlyOn(TID_UI)) {
        CefWindowHandle h = 0;
        CefRefPtr<BrowserHostImpl> self = this;
        RunSync(TID_UI, [self, &h] { h = self->GetWindowHandle(); });
        return h;
    }
    if (destroyed_)
        return 0;
    if (!gtk_widget_get_realized(wrapper_))
        gtk_widget_realize(wrapper_);
    GdkWindow* w = gtk_widget_get_window(wrapper_);
    if (!w || !GDK_IS_X11_WINDOW(w))
        return 0;
    gdk_window_ensure_native(w);
    return gdk_x11_window_get_xid(w);
}

// The innermost report is used. When deeper reports were dropped, the innermost one is unknown and
// the request stays unattributed. The gesture needs both the engine's and the report's. For
// example, with both true, the first pop-up gets a gesture and a second one from the same report
// does not.
void BrowserHostImpl::AttributePopup(bool engine_gesture, CefEnginePopupRequest* request)
{
    CEF_REQUIRE_UI_THREAD();
    // Past the kept depth the asker is not known.
    if (popup_askers_.empty() || popup_askers_dropped_ > 0)
        return;
    PopupAsker& asker = popup_askers_.back();
    request->attributed = true;
    request->origin = asker.origin;
    request->from_top = asker.from_top;
    request->user_gesture = engine_gesture && asker.gesture;
    // A report's gesture serves one pop-up.
    asker.gesture = false;
}

// Only attributed requests are kept; past kMaxNewWindowAskers the oldest is dropped to make room.
void BrowserHostImpl::NewWindowAsked(WebKitNavigationAction* action)
{
    CEF_REQUIRE_UI_THREAD();
    CefEnginePopupRequest request;
    WebKitURIRequest* req = action ? webkit_navigation_action_get_request(action) : nullptr;
    const char* uri = req ? webkit_uri_request_get_uri(req) : nullptr;
    request.target_url = uri ? uri : "";
    AttributePopup(action && webkit_navigation_action_is_user_gesture(action), &request);
    if (!request.attributed)
        return;
    if (new_window_askers_.size() >= kMaxNewWindowAskers)
        new_window_askers_.pop_front();
    new_window_askers_.push_back(std::move(request));
}

// The referrer comes from the request's Referer header, or is empty. The first kept new-window
// request with the same target URL is used up even when the document asking now already attributed
// the pop-up.
void BrowserHostImpl::AttributePopupAction(WebKitNavigationAction* action, CefEnginePopupRequest* request)
{
    CEF_REQUIRE_UI_THREAD();
    WebKitURIRequest* req = action ? webkit_navigation_action_get_request(action) : nullptr;
    SoupMessageHeaders* headers = req ? webkit_uri_request_get_http_headers(req) : nullptr;
    const char* referrer = headers ? soup_message_headers_get_one(headers, "Referer") : nullptr;
    request->referrer = referrer ? referrer : "";
    AttributePopup(action && webkit_navigation_action_is_user_gesture(action), request);
    for (auto it = new_window_askers_.begin(); it != new_window_askers_.end(); ++it) {
        if (it->target_url != request->target_url)
            continue;
        // The new-window decision's report serves this one request, also when
        // a document claims it now.
        if (!request->attributed) {
            request->attributed = true;
            request->origin = it->origin;
            request->from_top = it->from_top;
            request->user_gesture = it->user_gesture;
        }
        new_window_askers_.erase(it);
        return;
    }
}

// Clears every renderer-reported attribution, so a later request cannot take one from an ended
// page.
void BrowserHostImpl::ForgetPageReports()
{
    CEF_REQUIRE_UI_THREAD();
    popup_askers_.clear();
    popup_askers_dropped_ = 0;
    new_window_askers_.clear();
    file_input_document_.clear();
    file_input_origin_.clear();
    script_dialog_reported_ = false;
    script_dialog_origin_.clear();
}

// Counts pop-up entries in the opener queue, whether or not they are ready yet.
int BrowserHostImpl::UndecidedPopups() const
{
    CEF_REQUIRE_UI_THREAD();
    int undecided = 0;
    for (const OpenerEvent& event : opener_queue_) {
        if (event.popup)
            ++undecided;
    }
    return undecided;
}

}  // namespace cefengine

// ---------------------------------------------------------------------------
// Public entry points

bool CefBrowserHost::CreateBrowser(const CefWindowInfo& windowInfo, CefRefPtr<CefClient> client, const CefString& url,
                                   const CefBrowserSettings& settings, CefRefPtr<CefRequestContext> request_context)
{
    // Asynchronous: the result only says whether the task was posted. The arguments are copied
    // into the task, and a null context makes Create use the global one.
    if (!cefengine::GetRuntime().initialized)
        return false;
    CefWindowInfo info = windowInfo;
    CefBrowserSettings bs = settings;
    std::string u = url.ToString();
    return cefengine::PostFunction(TID_UI, [info, client, u, bs, request_context] {
        cefengine::BrowserHostImpl::Create(info, client, u, bs,
                                           static_cast<cefengine::RequestContextImpl*>(request_context.get()), nullptr,
                                           false, nullptr);
    });
}

CefRefPtr<CefBrowser> CefBrowserHost::CreateBrowserSync(const CefWindowInfo& windowInfo, CefRefPtr<CefClient> client,
                                                        const CefString& url, const CefBrowserSettings& settings,
                                                        CefRefPtr<CefRequestContext> request_context)
{
    // The synchronous form works only on the UI thread and returns null on any failure.
    if (!cefengine::GetRuntime().initialized || !CefCurrentlyOn(TID_UI))
        return nullptr;
    auto b = cefengine::BrowserHostImpl::Create(windowInfo, client, url.ToString(), settings,
                                                static_cast<cefengine::RequestContextImpl*>(request_context.get()),
                                                nullptr, false, nullptr);
    return b ? CefRefPtr<CefBrowser>(b.get()) : nullptr;
}

// Makes a view ready ahead for the given context, or for the global one when none is given; UI
// thread only.
bool CefEnginePrepareBrowser(CefRefPtr<CefRequestContext> request_context)
{
    if (!cefengine::GetRuntime().initialized || !CefCurrentlyOn(TID_UI))
        return false;
    CefRefPtr<cefengine::RequestContextImpl> context =
        static_cast<cefengine::RequestContextImpl*>(request_context.get());
    if (!context)
        context = cefengine::RequestContextImpl::Global();
    return context && cefengine::PrepareView(context->web_context());
}

// Looks the browser up by id; null for an unknown or already erased browser.
GtkWidget* CefEngineGetBrowserWidget(CefRefPtr<CefBrowser> browser)
{
    if (!browser)
        return nullptr;
    auto b = cefengine::BrowserHostImpl::FromId(browser->GetIdentifier());
    return b ? b->widget() : nullptr;
}

// UI thread only; false when the browser is unknown, destroyed or cannot be placed.
bool CefEngineReparentBrowser(CefRefPtr<CefBrowser> browser, GtkWidget* container)
{
    if (!browser || !CefCurrentlyOn(TID_UI))
        return false;
    auto b = cefengine::BrowserHostImpl::FromId(browser->GetIdentifier());
    return b && b->Reparent(container);
}

// UI thread only; see SetSize for the handling of negative sizes.
bool CefEngineSetBrowserSize(CefRefPtr<CefBrowser> browser, int width, int height)
{
    if (!browser || !CefCurrentlyOn(TID_UI))
        return false;
    auto b = cefengine::BrowserHostImpl::FromId(browser->GetIdentifier());
    return b && b->SetSize(width, height);
}

// Null unless a registered browser's native wrapper window has this X11 id.
CefRefPtr<CefBrowser> CefEngineGetBrowserForWindow(unsigned long xid)
{
    auto b = cefengine::BrowserHostImpl::FromWindowHandle(xid);
    return b ? CefRefPtr<CefBrowser>(b.get()) : nullptr;
}
