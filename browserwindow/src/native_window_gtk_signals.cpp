// Signal handlers of the GTK window: destroy, close requests, shown and
// hidden, focus.
#include <string>

#include "app_settings.h"
#include "client_handler.h"
#include "include/base/cef_logging.h"
#include "include/cef_command_line.h"
#include "include/wrapper/cef_helpers.h"
#include "names.h"
#include "native_window_gtk.h"
#include "native_window_internal.h"
#include "window_notifier.h"

namespace nwl = native_window_logic;

using native_window_detail::runPageHook;

// ---------------------------------------------------------------------------
// Signal handlers.

void window_destroyed(GtkWidget* widget, gpointer data)
{
    NativeWindowGtk* self = static_cast<NativeWindowGtk*>(data);
    if (!self)
        return;
    // The local reference keeps the window object alive for the whole handler, even if a call
    // inside it drops other references.
    scoped_refptr<NativeWindow> keep(self);
    self->onToplevelDestroyed();
}

void NativeWindowGtk::onToplevelDestroyed()
{
    CEF_REQUIRE_UI_THREAD();
    // The toolkit window is gone: nothing may touch it again.
    if (resizeTimerId_) {
        g_source_remove(resizeTimerId_);
        resizeTimerId_ = 0;
    }
    // The state methods test toplevel_ and vbox_ for null, so clearing them makes later calls skip
    // their GTK calls.
    toplevel_ = nullptr;
    vbox_ = nullptr;
    visible_ = false;
    if (handler_) {
        handler_->SetMainWindowHandle(0);
        // Page commands and dialogs have no window left to act on.
        handler_->ReleaseWindowReferences();
    }
    releaseAfterClose();
}

gboolean delete_event(GtkWidget* widget, GdkEvent* event, gpointer data)
{
    NativeWindowGtk* self = static_cast<NativeWindowGtk*>(data);
    // Returning FALSE lets GTK's default handler destroy the window. Returning TRUE keeps the
    // window open for now.
    if (!self)
        return FALSE;
    scoped_refptr<NativeWindow> keep(self);
    LOG(INFO) << "In delete_event";
    // While a close is being forced, the close goes through without asking the page or the host.
    if (self->isForcingClose())
        return FALSE;
    return self->handle_close_request() ? TRUE : FALSE;
}

bool NativeWindowGtk::handle_close_request()
{
    CEF_REQUIRE_UI_THREAD();
    // The steps run in this order: the page's close hook, the host switch, the browser's own
    // close, then a close deferred until a requested browser exists. A true result keeps the
    // window and false lets GTK destroy it.
    if (!handler_)
        return false;
    scoped_refptr<ClientHandler> handler = getHandler();
    if (handler->getCustomJsClose()) {
        LOG(INFO) << "The page's close hook decides about the close";
        runPageHook(handler, javascript_commands::kHandleWindowClosedCommand, {});
        return true;
    }
    CefRefPtr<CefCommandLine> commandLine = AppGetCommandLine();
    // The switch is skipped while the handler forces a close. A value of 1 hands the decision to
    // the host through windowClosingEvent. A value of 0 falls through to the normal close, and
    // text the parser rejects is logged and also falls through.
    if (commandLine && commandLine->HasSwitch(cefclient::kCustomCloseListenerEnabled) && !handler->getForcingClose()) {
        std::string text = commandLine->GetSwitchValue(cefclient::kCustomCloseListenerEnabled).ToString();
        bool hostDecides = false;
        if (!nwl::parseBoolSwitch(text, hostDecides)) {
            LOG(WARNING) << "Ignoring the value \"" << text << "\" of the switch "
                         << cefclient::kCustomCloseListenerEnabled;
        } else if (hostDecides) {
            if (notifier_)
                notifier_->windowClosingEvent();
            return true;
        }
    }
    // A browser that is already closing needs no new request, so GTK may destroy the window.
    if (handler->isClosing())
        return false;
    if (handler->mainBrowser()) {
        if (CefRefPtr<CefBrowserHost> host = handler->mainBrowser()->GetHost())
            host->CloseBrowser(false);
        return true;
    }
    if (browserRequested_ && !browser_) {
        // The browser is on its way; close it (and the window) once it exists
        // rather than leave it without a window.
        if (!hasPendingUpdate("close"))
            deferUpdate("close");
        return true;
    }
    return false;
}

void window_shown(GtkWidget* widget, gpointer data)
{
    // The argument is whether the window is now hidden, so the shown handler passes false.
    if (NativeWindowGtk* self = static_cast<NativeWindowGtk*>(data))
        self->onVisibilityChanged(false);
}

void window_hidden(GtkWidget* widget, gpointer data)
{
    if (NativeWindowGtk* self = static_cast<NativeWindowGtk*>(data))
        self->onVisibilityChanged(true);
}

void NativeWindowGtk::onVisibilityChanged(bool hidden)
{
    CEF_REQUIRE_UI_THREAD();
    scoped_refptr<NativeWindow> keep(this);
    if (isForcingClose())
        return;
    // hidden_ also makes resize_callback ignore configure events while the window is hidden.
    hidden_ = hidden;
    sendWindowStateEvent(hidden ? "WindowHidden" : "WindowVisible");
}

gboolean focus_in(GtkWidget* widget, GdkEventFocus* event, gpointer data)
{
    NativeWindowGtk* self = static_cast<NativeWindowGtk*>(data);
    // The event must be a focus-in event. Returning FALSE lets GTK's own focus handling run as
    // well.
    if (!self || !event || !event->in)
        return FALSE;
    scoped_refptr<NativeWindow> keep(self);
    if (self->isForcingClose())
        return FALSE;
    scoped_refptr<ClientHandler> handler = self->getHandler();
    CefRefPtr<CefBrowser> browser = handler ? handler->mainBrowser() : nullptr;
    if (CefRefPtr<CefBrowserHost> host = browser ? browser->GetHost() : nullptr) {
        // With windowless rendering the browser has no widget that could take focus, so it is sent
        // a focus event instead.
        if (host->IsWindowRenderingDisabled())
            host->SendFocusEvent(true);
        else
            host->SetFocus(true);
    }
    // window_state_func reads hasHadFocus_ to choose between refocusing the browser and sending a
    // resize report.
    self->hasHadFocus_ = true;
    self->sendFocusEvent(true);
    return FALSE;
}

gboolean focus_out(GtkWidget* widget, GdkEventFocus* event, gpointer data)
{
    NativeWindowGtk* self = static_cast<NativeWindowGtk*>(data);
    // The event must be a focus-out event, mirroring focus_in.
    if (!self || !event || event->in)
        return FALSE;
    scoped_refptr<NativeWindow> keep(self);
    if (self->isForcingClose())
        return FALSE;
    self->sendFocusEvent(false);
    return FALSE;
}
