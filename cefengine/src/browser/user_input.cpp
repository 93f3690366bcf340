// The user's own input on a browser's view: keys for the keyboard handler,
// and each press of a button or key for the client's user-input handler.
#include "include/cef_engine_layer.h"
#include "include/wrapper/cef_helpers.h"
#include "src/browser/browser_host_impl.h"
#include "src/browser/ui_helpers.h"

namespace cefengine {

// Every handler below runs inside the engine's signal emission on the UI
// thread.
#define SELF(p)                                               \
    CEF_REQUIRE_UI_THREAD();                                  \
    BrowserHostImpl* self = static_cast<BrowserHostImpl*>(p); \
    CefRefPtr<BrowserHostImpl> keep(self)

gboolean BrowserHostImpl::OnButtonPress(GtkWidget*, GdkEventButton* event, gpointer p)
{
    SELF(p);
    if (event->type == GDK_BUTTON_PRESS)
        self->UserPressed();
    return FALSE;
}

void BrowserHostImpl::UserPressed()
{
    if (auto* h = dynamic_cast<CefEngineUserInputHandler*>(client_.get()))
        h->OnUserInput(this);
}

gboolean BrowserHostImpl::OnKeyPress(GtkWidget*, GdkEventKey* event, gpointer p)
{
    SELF(p);
    // The engine sends a key the page did not handle through the view once
    // more (for the window's own bindings): that second pass is not a new key.
    KeySignature sig{event->type, event->keyval, event->hardware_keycode, event->state, event->time};
    for (auto it = self->forwarded_keys_.begin(); it != self->forwarded_keys_.end(); ++it) {
        if (*it == sig) {
            self->forwarded_keys_.erase(it);
            return FALSE;  // OnKeyEvent follows after the view's own handling
        }
    }
    if (event->type == GDK_KEY_PRESS)
        self->UserPressed();
    CefRefPtr<CefKeyboardHandler> h = self->client_ ? self->client_->GetKeyboardHandler() : nullptr;
    if (!h)
        return FALSE;
    CefKeyEvent ke = MakeKeyEvent(event);
    bool shortcut = false;
    if (h->OnPreKeyEvent(self, ke, reinterpret_cast<CefEventHandle>(event), &shortcut))
        return TRUE;
    self->forwarded_keys_.push_back(sig);
    // Keys the page handled never come back; keep only the recent ones.
    if (self->forwarded_keys_.size() > 16)
        self->forwarded_keys_.pop_front();
    return FALSE;
}

gboolean BrowserHostImpl::OnKeyPressAfter(GtkWidget*, GdkEventKey* event, gpointer p)
{
    SELF(p);
    CefRefPtr<CefKeyboardHandler> h = self->client_ ? self->client_->GetKeyboardHandler() : nullptr;
    if (!h)
        return FALSE;
    CefKeyEvent ke = MakeKeyEvent(event);
    return h->OnKeyEvent(self, ke, reinterpret_cast<CefEventHandle>(event)) ? TRUE : FALSE;
}

}  // namespace cefengine
