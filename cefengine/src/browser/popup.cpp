#include "src/browser/popup.h"

#include "include/cef_engine_layer.h"
#include "include/wrapper/cef_helpers.h"
#include "src/browser/browser_host_impl.h"
#include "src/common/threads.h"

namespace cefengine {
namespace {

struct PendingPopup {
    CefRefPtr<BrowserHostImpl> opener;
    WebKitWebView* view = nullptr;
    std::string frame_name;
    // The request as the engine attributed it when the page asked.
    CefEnginePopupRequest request;
    cef_window_open_disposition_t disposition = WOD_NEW_POPUP;
    bool decided = false;
    // The geometry the page's window features asked for. The engine sets the
    // window properties from the features right after the view is created,
    // within the same dispatch; later changes (the frame it derives from the
    // opener or from a toolkit default) are not the page's request.
    GdkRectangle requested = {0, 0, 0, 0};
    guint featuresRead = 0;
    // Ready for the decision (shown, loading or closed); the opener's
    // earlier messages and pop-ups may still come first.
    bool ready = false;
    bool closed = false;
    // The bound on the wait for the engine to show the pop-up.
    guint readyBound = 0;
};

// An engine that neither shows nor loads nor closes the pop-up: it is decided
// after this long, so that the opener's messages that wait behind it go on.
constexpr guint kReadyBoundSeconds = 5;

void Decide(PendingPopup* p);
void Ready(PendingPopup* p);

void OnRequestedGeometry(WebKitWindowProperties* properties, GParamSpec*, gpointer data)
{
    CEF_REQUIRE_UI_THREAD();
    PendingPopup* p = static_cast<PendingPopup*>(data);
    if (p->featuresRead != 0)
        webkit_window_properties_get_geometry(properties, &p->requested);
}

gboolean OnFeaturesRead(gpointer data)
{
    CEF_REQUIRE_UI_THREAD();
    PendingPopup* p = static_cast<PendingPopup*>(data);
    p->featuresRead = 0;
    g_signal_handlers_disconnect_by_func(webkit_web_view_get_window_properties(p->view),
                                         reinterpret_cast<gpointer>(OnRequestedGeometry), p);
    return G_SOURCE_REMOVE;
}

// Stops watching the features; before the record goes.
void ForgetFeatures(PendingPopup* p)
{
    CEF_REQUIRE_UI_THREAD();
    if (p->featuresRead == 0)
        return;
    g_source_remove(p->featuresRead);
    OnFeaturesRead(p);
}

void OnReadyToShow(WebKitWebView*, gpointer data)
{
    CEF_REQUIRE_UI_THREAD();
    Ready(static_cast<PendingPopup*>(data));
}

void OnPendingLoadChanged(WebKitWebView*, WebKitLoadEvent event, gpointer data)
{
    CEF_REQUIRE_UI_THREAD();
    // A load that starts before the view was shown decides at once.
    if (event == WEBKIT_LOAD_COMMITTED)
        Ready(static_cast<PendingPopup*>(data));
}

void OnPendingClose(WebKitWebView*, gpointer data)
{
    CEF_REQUIRE_UI_THREAD();
    PendingPopup* p = static_cast<PendingPopup*>(data);
    p->closed = true;
    Ready(p);
}

gboolean OnReadyBound(gpointer data)
{
    CEF_REQUIRE_UI_THREAD();
    PendingPopup* p = static_cast<PendingPopup*>(data);
    p->readyBound = 0;
    Ready(p);
    return G_SOURCE_REMOVE;
}

void Ready(PendingPopup* p)
{
    CEF_REQUIRE_UI_THREAD();
    if (p->ready)
        return;
    p->ready = true;
    // Decide(p) runs from the opener's queue, now or once what came before
    // it has reached the client.
    CefRefPtr<BrowserHostImpl> opener = p->opener;
    opener->PopupReady(p);
}

// Stops watching the engine's view for the decision; before the record goes.
void StopWaiting(PendingPopup* p)
{
    CEF_REQUIRE_UI_THREAD();
    p->decided = true;
    g_signal_handlers_disconnect_by_data(p->view, p);
    if (p->readyBound != 0) {
        g_source_remove(p->readyBound);
        p->readyBound = 0;
    }
    ForgetFeatures(p);
}

void Decide(PendingPopup* p)
{
    CEF_REQUIRE_UI_THREAD();
    if (p->decided)
        return;
    StopWaiting(p);
    if (p->closed) {
        // The engine closed the view before anyone decided about it.
        WebKitWebView* v = p->view;
        delete p;
        PostFunction(TID_UI, [v] {
            gtk_widget_destroy(GTK_WIDGET(v));
            g_object_unref(v);
        });
        return;
    }

    CefPopupFeatures features;
    WebKitWindowProperties* props = webkit_web_view_get_window_properties(p->view);
    const GdkRectangle geo = p->requested;
    // The engine reports unset members as 0.
    features.widthSet = geo.width > 0;
    features.width = geo.width;
    features.heightSet = geo.height > 0;
    features.height = geo.height;
    features.xSet = geo.x != 0 || features.widthSet;
    features.x = geo.x;
    features.ySet = geo.y != 0 || features.heightSet;
    features.y = geo.y;
    features.menuBarVisible = webkit_window_properties_get_menubar_visible(props);
    features.statusBarVisible = webkit_window_properties_get_statusbar_visible(props);
    features.toolBarVisible = webkit_window_properties_get_toolbar_visible(props);
    features.scrollbarsVisible = webkit_window_properties_get_scrollbars_visible(props);

    CefWindowInfo info;
    CefRefPtr<CefClient> client = p->opener->GetClient();
    CefBrowserSettings settings;
    bool no_js_access = false;
    bool cancel = false;
    CefRefPtr<CefLifeSpanHandler> ls = client ? client->GetLifeSpanHandler() : nullptr;
    const bool openerGone = p->opener->destroyed() || !p->opener->view();
    if (!openerGone && ls) {
        p->opener->set_deciding_popup(&p->request);
        cancel =
            ls->OnBeforePopup(p->opener.get(), p->opener->GetMainFrame(), p->request.target_url, p->frame_name,
                              p->disposition, p->request.user_gesture, features, info, client, settings, &no_js_access);
        p->opener->set_deciding_popup(nullptr);
    } else if (openerGone) {
        cancel = true;  // the opener closed meanwhile
    }
    WebKitWebView* view = p->view;
    if (cancel) {
        gtk_widget_destroy(GTK_WIDGET(view));
    } else {
        FinishPopup(p->opener.get(), view, info, client);
    }
    g_object_unref(view);
    delete p;
}

}  // namespace

GtkWidget* BeginPopup(BrowserHostImpl* opener, WebKitWebView* opener_view, WebKitNavigationAction* action)
{
    CEF_REQUIRE_UI_THREAD();
    CefEnginePopupRequest request;
    WebKitURIRequest* req = action ? webkit_navigation_action_get_request(action) : nullptr;
    const char* uri = req ? webkit_uri_request_get_uri(req) : nullptr;
    request.target_url = uri ? uri : "";
    // The engine's gesture is the process's: a document's handler that runs
    // inside another document's press (a blur as the focus moves) has it
    // too. The document that asks says whether the press was its own.
    opener->AttributePopupAction(action, &request);
    request.undecided = opener->UndecidedPopups();
    auto* gate = dynamic_cast<CefEnginePopupGate*>(opener->GetClient().get());
    const bool openerGone = opener->destroyed() || !opener->view();
    // A refusal now gives the page no window: its window.open returns null.
    if (openerGone || (gate && gate->RefusesPopup(opener, request)))
        return nullptr;
    WebKitWebView* view = WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "related-view", opener_view, "settings",
                                                       webkit_web_view_get_settings(opener_view), nullptr));
    g_object_ref_sink(view);
    PendingPopup* p = new PendingPopup();
    p->opener = opener;
    p->view = view;
    p->request = std::move(request);
    const char* name = action ? webkit_navigation_action_get_frame_name(action) : nullptr;
    p->frame_name = name ? name : "";
    p->disposition =
        action && webkit_navigation_action_get_navigation_type(action) == WEBKIT_NAVIGATION_TYPE_LINK_CLICKED
            ? WOD_NEW_FOREGROUND_TAB
            : WOD_NEW_POPUP;
    p->featuresRead = g_idle_add_full(G_PRIORITY_HIGH, OnFeaturesRead, p, nullptr);
    g_signal_connect(webkit_web_view_get_window_properties(view), "notify::geometry", G_CALLBACK(OnRequestedGeometry),
                     p);
    g_signal_connect(view, "ready-to-show", G_CALLBACK(OnReadyToShow), p);
    g_signal_connect(view, "load-changed", G_CALLBACK(OnPendingLoadChanged), p);
    g_signal_connect(view, "close", G_CALLBACK(OnPendingClose), p);
    p->readyBound = g_timeout_add_seconds(kReadyBoundSeconds, OnReadyBound, p);
    opener->QueuePopup(p, [p] { Decide(p); });
    return GTK_WIDGET(view);
}

CefRefPtr<BrowserHostImpl> FinishPopup(BrowserHostImpl* opener, WebKitWebView* view, const CefWindowInfo& info,
                                       CefRefPtr<CefClient> client)
{
    CEF_REQUIRE_UI_THREAD();
    CefBrowserSettings settings;
    return BrowserHostImpl::Create(info, client, std::string(), settings, opener->request_context(), view, true,
                                   opener);
}

}  // namespace cefengine
