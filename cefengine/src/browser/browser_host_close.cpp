// Closing a browser: the client's and the page's say (beforeunload), and
// the script dialogs that a close or a navigation ends.
#include <memory>

#include "src/browser/browser_host_impl.h"
#include "src/browser/drag_impl.h"
#include "src/common/threads.h"
#include "include/wrapper/cef_helpers.h"

namespace cefengine {

void BrowserHostImpl::CloseBrowser(bool force_close)
{
    if (!CefCurrentlyOn(TID_UI)) {
        CefRefPtr<BrowserHostImpl> self = this;
        PostFunction(TID_UI, [self, force_close] { self->CloseBrowser(force_close); });
        return;
    }
    if (destroyed_)
        return;
    if (close_started_) {
        // The window that holds the browser refused to close; a forced close
        // ends the browser anyway.
        if (force_close) {
            CefRefPtr<BrowserHostImpl> self = this;
            PostFunction(TID_UI, [self] { self->Destroy(); });
        }
        return;
    }
    if (!force_close) {
        // The page's unload handlers run; the engine's "close" signal follows
        // when the page agrees.
        unload_close_pending_ = true;
        stay_unconfirmed_ = false;
        close_deferred_ = false;
        ++unload_generation_;
        webkit_web_view_try_close(view_);
        return;
    }
    StartClose();
}

bool BrowserHostImpl::TryCloseBrowser()
{
    CEF_REQUIRE_UI_THREAD();
    if (destroyed_)
        return true;
    CloseBrowser(false);
    return false;
}

void BrowserHostImpl::StartClose()
{
    CEF_REQUIRE_UI_THREAD();
    if (close_started_ || destroyed_)
        return;
    close_started_ = true;
    CefRefPtr<BrowserHostImpl> self = this;
    CefRefPtr<CefLifeSpanHandler> ls = client_ ? client_->GetLifeSpanHandler() : nullptr;
    do_close_called_ = true;
    bool handled = ls && ls->DoClose(this);
    if (handled)
        return;  // the application closes the window that holds the browser
    GtkWidget* top = gtk_widget_get_toplevel(wrapper_);
    if (top && GTK_IS_WINDOW(top) && top != holder_ && gtk_widget_is_toplevel(top)) {
        // As a window manager's close button would: the window's own handler
        // decides, and the browser goes with the window.
        gtk_window_close(GTK_WINDOW(top));
        return;
    }
    PostFunction(TID_UI, [self] { self->Destroy(); });
}

void BrowserHostImpl::ResetDialogState()
{
    CEF_REQUIRE_UI_THREAD();
    CefRefPtr<CefJSDialogHandler> h = client_ ? client_->GetJSDialogHandler() : nullptr;
    if (h)
        h->OnResetDialogState(this);
}

void BrowserHostImpl::TrackScriptDialog(std::shared_ptr<PendingScriptDialog> pending)
{
    CEF_REQUIRE_UI_THREAD();
    if (pending && pending->dialog)
        script_dialogs_.push_back(std::move(pending));
}

void BrowserHostImpl::FinishScriptDialog(const std::shared_ptr<PendingScriptDialog>& pending)
{
    CEF_REQUIRE_UI_THREAD();
    for (auto it = script_dialogs_.begin(); it != script_dialogs_.end(); ++it) {
        if (*it == pending) {
            script_dialogs_.erase(it);
            break;
        }
    }
    if (!pending || !pending->dialog)
        return;
    WebKitScriptDialog* dialog = pending->dialog;
    pending->dialog = nullptr;
    // A before-unload question ended without "leave" keeps the page.
    if (webkit_script_dialog_get_dialog_type(dialog) == WEBKIT_SCRIPT_DIALOG_BEFORE_UNLOAD_CONFIRM)
        BeforeUnloadAnswered(false);
    webkit_script_dialog_close(dialog);
    webkit_script_dialog_unref(dialog);
}

void BrowserHostImpl::BeforeUnloadAnswered(bool leave)
{
    CEF_REQUIRE_UI_THREAD();
    if (!unload_close_pending_)
        return;  // the question came from a navigation
    unload_close_pending_ = false;
    // The engine does not always follow a "leave" answer with its "close"
    // signal (seen after the page had kept itself open once): close here; the
    // signal, when it comes, finds the close started.
    close_deferred_ = false;
    if (leave) {
        CefRefPtr<BrowserHostImpl> self = this;
        PostFunction(TID_UI, [self] { self->StartClose(); });
    } else {
        GuardStayAnswer();
    }
}

void BrowserHostImpl::GuardStayAnswer()
{
    CEF_REQUIRE_UI_THREAD();
    if (destroyed_)
        return;
    // The engine gives the web process only a short time to report "stay" to
    // its close request and closes the page when that runs out (a busy
    // machine): the page would go although the user kept it, and scripts sent
    // to it would be lost. The report travels before any message sent now, so
    // until this one has been handled a "close" signal is that time-out.
    stay_unconfirmed_ = true;
    close_deferred_ = false;
    const unsigned generation = ++unload_generation_;
    CefRefPtr<BrowserHostImpl> self = this;
    RoundTrip([self, generation] {
        if (self->unload_generation_ == generation)
            self->stay_unconfirmed_ = false;
    });
}

void BrowserHostImpl::CloseWhenThePageAgrees()
{
    CEF_REQUIRE_UI_THREAD();
    // The engine also gives up on the page's answer after a short time and
    // closes it unasked. The request travels before a round trip sent now: if
    // the page asks the user, the answer decides (and comes first); otherwise
    // the page agreed when the round trip ends.
    if (close_deferred_)
        return;
    close_deferred_ = true;
    if (!page_ready_) {
        EndDeferredClose();  // no page (yet, or any more) to answer
        return;
    }
    const unsigned generation = unload_generation_;
    CefRefPtr<BrowserHostImpl> self = this;
    RoundTrip([self, generation] {
        if (self->unload_generation_ == generation && self->close_deferred_)
            self->EndDeferredClose();
    });
}

void BrowserHostImpl::EndDeferredClose()
{
    CEF_REQUIRE_UI_THREAD();
    close_deferred_ = false;
    unload_close_pending_ = false;
    CefRefPtr<BrowserHostImpl> self = this;
    PostFunction(TID_UI, [self] { self->StartClose(); });
}

namespace {

struct RoundTripDone {
    CefRefPtr<BrowserHostImpl> browser;
    std::function<void()> done;
};

}  // namespace

void BrowserHostImpl::RoundTrip(std::function<void()> done)
{
    CEF_REQUIRE_UI_THREAD();
    WebKitUserMessage* msg = webkit_user_message_new("__cef:round-trip", nullptr);
    webkit_web_view_send_message_to_page(view_, msg, nullptr, OnRoundTripDone,
                                         new RoundTripDone{this, std::move(done)});
}

void BrowserHostImpl::OnRoundTripDone(GObject* view, GAsyncResult* result, gpointer data)
{
    std::unique_ptr<RoundTripDone> call(static_cast<RoundTripDone*>(data));
    GError* error = nullptr;
    // An error (the web process went) ends the wait as well.
    WebKitUserMessage* reply = webkit_web_view_send_message_to_page_finish(WEBKIT_WEB_VIEW(view), result, &error);
    if (reply)
        g_object_unref(reply);
    if (error)
        g_error_free(error);
    if (!call->browser->destroyed_)
        call->done();
}

void BrowserHostImpl::CancelScriptDialogs()
{
    CEF_REQUIRE_UI_THREAD();
    std::vector<std::shared_ptr<PendingScriptDialog>> dialogs;
    dialogs.swap(script_dialogs_);
    for (auto& pending : dialogs)
        FinishScriptDialog(pending);
}

void BrowserHostImpl::EndScriptDialogsForNavigation()
{
    CEF_REQUIRE_UI_THREAD();
    if (script_dialogs_.empty() || destroyed_)
        return;
    CefRefPtr<BrowserHostImpl> self = this;
    ResetDialogState();
    CancelScriptDialogs();
}

}  // namespace cefengine
