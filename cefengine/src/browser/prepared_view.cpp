#include "src/browser/prepared_view.h"

#include <map>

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
    webkit_web_view_try_close(view);
    gtk_widget_destroy(GTK_WIDGET(view));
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
    g_signal_connect(prepared->view, "user-message-received", G_CALLBACK(HoldMessage), prepared);
    // A message to the page starts the web process without a navigation, so
    // the browser that takes the view starts with an empty history. It asks
    // for no answer: an answer still to come would make the engine hold the
    // view (and its context, and the context's network process) until its
    // web process had started, however early the view was closed. Without
    // one, a view closed while its process still starts goes at once, and
    // the engine ends that process itself.
    webkit_web_view_send_message_to_page(prepared->view, webkit_user_message_new("__cef:start", nullptr), nullptr,
                                         nullptr, nullptr);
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
}

}  // namespace cefengine
