#include "src/browser/prepared_view.h"

#include <map>
#include <set>

#include "include/cef_browser.h"
#include "include/wrapper/cef_helpers.h"
#include "src/browser/runtime.h"

namespace cefengine {
namespace {

// A prepared view and what its page sent before it had a browser (the
// renderer announces its page at once).
struct Prepared {
    WebKitWebView* view = nullptr;
    std::vector<WebKitUserMessage*> held;
};

std::map<WebKitWebContext*, Prepared*>& AllPrepared()
{
    static auto* views = new std::map<WebKitWebContext*, Prepared*>();
    return *views;
}

// Set on a prepared view until its web process has answered the script that
// started it.
const char kStartPending[] = "cefengine-start-pending";

// Set on a parked view (below): its Parked.
const char kParked[] = "cefengine-parked";

// Set on a prepared view once its page has sent anything: its web process
// has started and runs the page.
const char kAnnounced[] = "cefengine-announced";

// How long a closed view waits for its web process to answer before that
// process is ended.
constexpr guint kParkLimitSeconds = 10;

// How long a closed view waits for its web process to start at all. Ending a
// process the engine still starts can lose the script's answer, and with it
// the view; only a process that never starts is ended so.
constexpr guint kLaunchLimitSeconds = 120;

// A view closed while its web process still starts: out of its window, with
// its load stopped, it is closed once that process has answered. Closed (or
// ended) earlier, the engine would keep the view, its context and the
// context's network process for good.
struct Parked {
    WebKitWebView* view = nullptr;
    guint timer = 0;
    guint launch_timer = 0;
    guint idle = 0;
    // The answer is late: the process is ended as soon as it has started.
    bool overdue = false;
};

std::set<Parked*>& AllParked()
{
    static auto* parked = new std::set<Parked*>();
    return *parked;
}

gboolean CloseParked(gpointer data)
{
    CEF_REQUIRE_UI_THREAD();
    auto* parked = static_cast<Parked*>(data);
    AllParked().erase(parked);
    g_signal_handlers_disconnect_by_data(parked->view, parked);
    g_object_set_data(G_OBJECT(parked->view), kParked, nullptr);
    if (parked->timer)
        g_source_remove(parked->timer);
    if (parked->launch_timer)
        g_source_remove(parked->launch_timer);
    if (parked->idle)
        g_source_remove(parked->idle);
    webkit_web_view_try_close(parked->view);
    gtk_widget_destroy(GTK_WIDGET(parked->view));
    g_object_unref(parked->view);
    delete parked;
    return G_SOURCE_REMOVE;
}

// Closed after the current signal, never inside it.
void CloseParkedSoon(Parked* parked)
{
    if (!parked->idle)
        parked->idle = g_idle_add(
            [](gpointer data) -> gboolean {
                static_cast<Parked*>(data)->idle = 0;
                return CloseParked(data);
            },
            parked);
}

// Ends a parked view's web process and closes the view.
void EndParked(Parked* parked)
{
    webkit_web_view_terminate_web_process(parked->view);
    CloseParkedSoon(parked);
}

// The launch bound: at its time, or at once when a late process has started.
gboolean EndLate(gpointer data)
{
    auto* late = static_cast<Parked*>(data);
    late->launch_timer = 0;
    EndParked(late);
    return G_SOURCE_REMOVE;
}

void OnStartAnswered(GObject* view, GAsyncResult* result, gpointer)
{
    JSCValue* value = webkit_web_view_evaluate_javascript_finish(WEBKIT_WEB_VIEW(view), result, nullptr);
    if (value)
        g_object_unref(value);
    g_object_set_data(view, kStartPending, nullptr);
    if (auto* parked = static_cast<Parked*>(g_object_get_data(view, kParked)))
        CloseParkedSoon(parked);
}

gboolean HoldMessage(WebKitWebView*, WebKitUserMessage* message, gpointer data)
{
    CEF_REQUIRE_UI_THREAD();
    static_cast<Prepared*>(data)->held.push_back(WEBKIT_USER_MESSAGE(g_object_ref(message)));
    return TRUE;
}

// Ends the holding; the view keeps its one reference.
WebKitWebView* Detach(Prepared* prepared)
{
    WebKitWebView* view = prepared->view;
    g_signal_handlers_disconnect_by_data(view, prepared);
    return view;
}

void Release(Prepared* prepared)
{
    CEF_REQUIRE_UI_THREAD();
    WebKitWebView* view = Detach(prepared);
    for (WebKitUserMessage* m : prepared->held)
        g_object_unref(m);
    if (!EndUnansweredStart(view))
        webkit_web_view_try_close(view);
    g_object_unref(view);
    delete prepared;
}

}  // namespace

bool PrepareView(WebKitWebContext* context)
{
    CEF_REQUIRE_UI_THREAD();
    if (!context || AllPrepared().count(context))
        return false;
    WebKitSettings* settings = CreateWebSettings(CefBrowserSettings());
    auto* prepared = new Prepared();
    prepared->view =
        WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", context, "settings", settings, nullptr));
    g_object_unref(settings);
    g_object_ref_sink(prepared->view);
    // First, so that it sees every message whoever holds the view.
    g_signal_connect(prepared->view, "user-message-received",
                     G_CALLBACK(+[](GObject* view, WebKitUserMessage*, gpointer) {
                         g_object_set_data(view, kAnnounced, GINT_TO_POINTER(1));
                         return FALSE;
                     }),
                     nullptr);
    g_signal_connect(prepared->view, "user-message-received", G_CALLBACK(HoldMessage), prepared);
    // A script starts the web process without a navigation, so the browser
    // that takes the view starts with an empty history.
    g_object_set_data(G_OBJECT(prepared->view), kStartPending, GINT_TO_POINTER(1));
    webkit_web_view_evaluate_javascript(prepared->view, "0", -1, nullptr, nullptr, nullptr, OnStartAnswered, nullptr);
    AllPrepared()[context] = prepared;
    return true;
}

WebKitWebView* TakePreparedView(WebKitWebContext* context, std::vector<WebKitUserMessage*>* held)
{
    CEF_REQUIRE_UI_THREAD();
    auto it = AllPrepared().find(context);
    if (it == AllPrepared().end())
        return nullptr;
    Prepared* prepared = it->second;
    AllPrepared().erase(it);
    WebKitWebView* view = Detach(prepared);
    held->swap(prepared->held);
    delete prepared;
    return view;
}

bool EndUnansweredStart(WebKitWebView* view)
{
    CEF_REQUIRE_UI_THREAD();
    if (!view || !g_object_get_data(G_OBJECT(view), kStartPending) || g_object_get_data(G_OBJECT(view), kParked))
        return false;
    auto* parked = new Parked();
    parked->view = WEBKIT_WEB_VIEW(g_object_ref(view));
    g_object_set_data(G_OBJECT(view), kParked, parked);
    AllParked().insert(parked);
    webkit_web_view_stop_loading(view);
    if (GtkWidget* parent = gtk_widget_get_parent(GTK_WIDGET(view)))
        gtk_container_remove(GTK_CONTAINER(parent), GTK_WIDGET(view));
    // What its page sends is nobody's any more; the first of it tells that a
    // late process has started.
    g_signal_connect(view, "user-message-received", G_CALLBACK(+[](WebKitWebView*, WebKitUserMessage*, gpointer data) {
                         auto* late = static_cast<Parked*>(data);
                         if (late->overdue && late->launch_timer) {
                             late->overdue = false;
                             g_source_remove(late->launch_timer);
                             late->launch_timer = g_idle_add(EndLate, late);
                         }
                         return TRUE;
                     }),
                     parked);
    g_signal_connect(view, "web-process-terminated",
                     G_CALLBACK(+[](WebKitWebView*, WebKitWebProcessTerminationReason, gpointer data) {
                         CloseParkedSoon(static_cast<Parked*>(data));
                     }),
                     parked);
    parked->timer = g_timeout_add_seconds(
        kParkLimitSeconds,
        [](gpointer data) -> gboolean {
            auto* late = static_cast<Parked*>(data);
            late->timer = 0;
            if (g_object_get_data(G_OBJECT(late->view), kAnnounced))
                EndParked(late);
            else
                late->overdue = true;
            return G_SOURCE_REMOVE;
        },
        parked);
    parked->launch_timer = g_timeout_add_seconds(kLaunchLimitSeconds, EndLate, parked);
    return true;
}

void ForgetUnansweredStart(WebKitWebView* view)
{
    CEF_REQUIRE_UI_THREAD();
    if (view)
        g_object_set_data(G_OBJECT(view), kStartPending, nullptr);
}

void DropPreparedViews(WebKitWebContext* context)
{
    CEF_REQUIRE_UI_THREAD();
    auto& all = AllPrepared();
    for (auto it = all.begin(); it != all.end();) {
        if (!context || it->first == context) {
            Release(it->second);
            it = all.erase(it);
        } else {
            ++it;
        }
    }
    // At shutdown the parked views still get their answers (each is closed
    // within its bound), so that the engine lets go of their contexts.
    while (!context && !AllParked().empty())
        g_main_context_iteration(nullptr, TRUE);
}

}  // namespace cefengine
