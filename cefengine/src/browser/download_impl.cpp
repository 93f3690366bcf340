/*
 * Tracks each download the engine starts and reports it to the download handler of the browser
 * whose view started it. WatchDownloads hooks the context's download-started signal, and
 * OnDownloadStarted allocates a DownloadState holding the browser and a DownloadItemImpl, then
 * connects the download's own signals with that state as their data. On decide-destination the
 * handler's OnBeforeDownload gets a BeforeCallback, whose Continue sets the path directly or
 * through a save dialog. created-destination and received-data send OnDownloadUpdated, each with a
 * fresh ItemCallback. failed records why the download stopped, and finished settles the final
 * state, sends the last update, disconnects the signals, detaches the item from the engine and
 * frees the state.
 */
#include "src/browser/download_impl.h"

#include <glib/gstdio.h>

#include <atomic>
#include <cerrno>
#include <string>

#include "include/base/cef_logging.h"
#include "include/cef_download_handler.h"
#include "include/wrapper/cef_helpers.h"
#include "src/browser/browser_host_impl.h"
#include "src/browser/ui_helpers.h"
#include "src/common/threads.h"

namespace cefengine {
namespace {

// Ids start at 1 and each new item takes the next one.
std::atomic<uint32> g_next_id{1};

// One download. Lives while the engine's download does.
class DownloadItemImpl : public CefDownloadItem {
public:
    // The start time is the moment the item is made. A request without a URI leaves the URL empty.
    explicit DownloadItemImpl(WebKitDownload* d) : download_(d), id_(g_next_id++)
    {
        start_.Now();
        WebKitURIRequest* req = webkit_download_get_request(d);
        const char* u = req ? webkit_uri_request_get_uri(req) : nullptr;
        url_ = u ? u : "";
    }
    // False once Forget has detached the item from the engine's download.
    bool IsValid() override { return download_ != nullptr; }
    bool IsInProgress() override { return !complete_ && !canceled_ && !interrupted_; }
    bool IsComplete() override { return complete_; }
    bool IsCanceled() override { return canceled_; }
    bool IsInterrupted() override { return interrupted_; }
    // Average bytes per second since the start: 3,000,000 bytes over 2.0 s gives 1,500,000. It is
    // 0 before any time has passed and once the item is detached.
    int64 GetCurrentSpeed() override
    {
        CEF_REQUIRE_UI_THREAD();
        double secs = download_ ? webkit_download_get_elapsed_time(download_) : 0;
        return secs > 0 ? static_cast<int64>(GetReceivedBytes() / secs) : 0;
    }
    // Integer percent: 250 of 1000 bytes gives 25. With no known size (total 0 or -1) it is -1, or
    // 100 once the download is complete.
    int GetPercentComplete() override
    {
        int64 total = GetTotalBytes();
        if (total <= 0)
            return complete_ ? 100 : -1;
        return static_cast<int>(GetReceivedBytes() * 100 / total);
    }
    // While attached, the size comes live from the response's content length. A length of 0
    // (unknown) falls back to total_, which starts at -1 and is filled in by Finish and Forget.
    int64 GetTotalBytes() override
    {
        CEF_REQUIRE_UI_THREAD();
        if (!download_)
            return total_;
        WebKitURIResponse* r = webkit_download_get_response(download_);
        guint64 len = r ? webkit_uri_response_get_content_length(r) : 0;
        return len > 0 ? static_cast<int64>(len) : total_;
    }
    // This is the live count while attached, then the count saved by Finish or Forget.
    int64 GetReceivedBytes() override
    {
        CEF_REQUIRE_UI_THREAD();
        return download_ ? static_cast<int64>(webkit_download_get_received_data_length(download_)) : received_;
    }
    CefTime GetStartTime() override { return start_; }
    CefTime GetEndTime() override { return end_; }
    CefString GetFullPath() override { return path_; }
    uint32 GetId() override { return id_; }
    CefString GetURL() override { return url_; }
    // No redirect chain is kept, so the original URL is the request URL.
    CefString GetOriginalUrl() override { return url_; }
    CefString GetSuggestedFileName() override { return suggested_; }
    CefString GetContentDisposition() override { return CefString(); }
    CefString GetMimeType() override
    {
        CEF_REQUIRE_UI_THREAD();
        WebKitURIResponse* r = download_ ? webkit_download_get_response(download_) : nullptr;
        const char* m = r ? webkit_uri_response_get_mime_type(r) : nullptr;
        return m ? CefString(m) : CefString();
    }

    // |canceled|: stopped by the application or the user; otherwise a failure
    // (network, disk) interrupted it.
    void Finish(bool ok, bool canceled)
    {
        CEF_REQUIRE_UI_THREAD();
        // Byte counts are saved first so they survive Forget. Exactly one state flag ends true: ok
        // gives complete, and otherwise canceled chooses between canceled and interrupted.
        received_ = GetReceivedBytes();
        total_ = GetTotalBytes();
        complete_ = ok;
        canceled_ = !ok && canceled;
        interrupted_ = !ok && !canceled;
        end_.Now();
    }
    // The file the engine made for a download the client cancelled.
    void RemoveCreatedFile()
    {
        CEF_REQUIRE_UI_THREAD();
        // Only a file the engine reported creating is removed, and a file that is already missing
        // is not warned about.
        if (destination_created_ && !path_.empty() && g_remove(path_.c_str()) != 0 && errno != ENOENT)
            LOG(WARNING) << "Could not remove the cancelled download " << path_;
    }
    // Keeps the last byte counts and detaches from the engine's download, which the item does not
    // own; from then on the getters use the saved values.
    void Forget()
    {
        CEF_REQUIRE_UI_THREAD();
        received_ = GetReceivedBytes();
        total_ = GetTotalBytes();
        download_ = nullptr;
    }

    WebKitDownload* download_;
    uint32 id_;
    std::string url_, path_, suggested_;
    int64 received_ = 0, total_ = -1;
    bool complete_ = false, canceled_ = false, interrupted_ = false;
    // Set by the first client cancel. It turns later cancels into no-ops and makes OnFinished end
    // the download as cancelled.
    bool cancel_requested_ = false;
    // The engine made the file at path_.
    bool destination_created_ = false;
    CefTime start_, end_;
    IMPLEMENT_REFCOUNTING(DownloadItemImpl);
};

// Signal data of one download: created in OnDownloadStarted and deleted in OnFinished. browser is
// null for a download without a view, and such a download then finds no handler.
struct DownloadState {
    CefRefPtr<BrowserHostImpl> browser;
    CefRefPtr<DownloadItemImpl> item;
    bool destination_set = false;
};

void Update(DownloadState* s);

// Given to the handler with each update. It holds the item rather than the state, so a cancel
// after the end finds download_ null and does nothing.
class ItemCallback : public CefDownloadItemCallback {
public:
    explicit ItemCallback(CefRefPtr<DownloadItemImpl> item) : item_(item) {}
    void Cancel() override
    {
        CefRefPtr<DownloadItemImpl> item = item_;
        auto cancel = [item] {
            // The engine must be asked once: a second cancel of the same download
            // crashes it.
            if (item->download_ && item->IsInProgress() && !item->cancel_requested_) {
                item->cancel_requested_ = true;
                webkit_download_cancel(item->download_);
                item->RemoveCreatedFile();
            }
        };
        // At once on the UI thread (the client's update handler): a cancel
        // posted behind the engine's end would come after the download is
        // complete.
        if (CefCurrentlyOn(TID_UI))
            cancel();
        else
            PostFunction(TID_UI, cancel);
    }
    void Pause() override {}  // the engine cannot pause a download
    void Resume() override {}

private:
    CefRefPtr<DownloadItemImpl> item_;
    IMPLEMENT_REFCOUNTING(ItemCallback);
};

// Receives the save dialog's answer for a download. It holds its own reference so the download
// outlives the dialog.
class SavePathCallback : public CefRunFileDialogCallback {
public:
    explicit SavePathCallback(WebKitDownload* d) : d_(WEBKIT_DOWNLOAD(g_object_ref(d))) {}
    ~SavePathCallback() override { g_object_unref(d_); }
    void OnFileDialogDismissed(int, const std::vector<CefString>& paths) override
    {
        CEF_REQUIRE_UI_THREAD();
        // A dismissed dialog gives no paths and cancels the download; otherwise only the first
        // chosen path is used.
        if (paths.empty()) {
            webkit_download_cancel(d_);
            return;
        }
        gchar* uri = g_filename_to_uri(paths[0].ToString().c_str(), nullptr, nullptr);
        webkit_download_set_destination(d_, uri);
        g_free(uri);
    }

private:
    WebKitDownload* d_;
    // The client's dialog handler may let go of it on any thread.
    IMPLEMENT_REFCOUNTING_DELETE_ON_UIT(SavePathCallback);
};

class BeforeCallback : public CefBeforeDownloadCallback {
public:
    // Takes a reference on the download; s_ is borrowed from the download's state.
    BeforeCallback(WebKitDownload* d, DownloadState* s) : d_(WEBKIT_DOWNLOAD(g_object_ref(d))), s_(s) {}
    ~BeforeCallback() override
    {
        // Not continued: the download is cancelled, as CEF does.
        if (!used_) {
            WebKitDownload* d = d_;
            // The cancel and the unref are posted because the client may drop the callback on any
            // thread. The reference keeps the download alive until the cancel runs.
            PostFunction(TID_UI, [d] {
                webkit_download_cancel(d);
                g_object_unref(d);
            });
        } else {
            g_object_unref(d_);
        }
    }
    // May be called on any thread. The work is posted to the UI thread together with a reference,
    // so the callback lives until Apply runs.
    void Continue(const CefString& download_path, bool show_dialog) override
    {
        CefRefPtr<BeforeCallback> self = this;
        std::string path = download_path.ToString();
        PostFunction(TID_UI, [self, path, show_dialog] { self->Apply(path, show_dialog); });
    }

private:
    void Apply(const std::string& requested, bool show_dialog)
    {
        CEF_REQUIRE_UI_THREAD();
        // Only the first Continue counts; later ones are ignored.
        if (used_)
            return;
        used_ = true;
        std::string path = requested;
        // An empty path means the user's download directory (or the home directory when there is
        // none) plus the suggested name: suggested "report.pdf" under "/home/a/Downloads" gives
        // "/home/a/Downloads/report.pdf".
        if (path.empty()) {
            const char* dir = g_get_user_special_dir(G_USER_DIRECTORY_DOWNLOAD);
            path = std::string(dir ? dir : g_get_home_dir()) + "/" + s_->item->suggested_;
        }
        s_->item->path_ = path;
        // With a dialog, the path only seeds it, and SavePathCallback sets the destination when
        // the user answers. Without a browser no dialog is shown and the path is used as it is.
        if (show_dialog && s_->browser) {
            std::vector<CefString> filters;
            RunHostFileDialog(s_->browser,
                              static_cast<cef_file_dialog_mode_t>(FILE_DIALOG_SAVE | FILE_DIALOG_OVERWRITEPROMPT_FLAG),
                              CefString(), path, filters, 0, new SavePathCallback(d_),
                              /*download_destination=*/true);
            return;
        }
        // g_filename_to_uri fails for a relative path, and the download is then cancelled.
        gchar* uri = g_filename_to_uri(path.c_str(), nullptr, nullptr);
        if (uri)
            webkit_download_set_destination(d_, uri);
        else
            webkit_download_cancel(d_);
        g_free(uri);
    }
    WebKitDownload* d_;
    DownloadState* s_;
    bool used_ = false;
    IMPLEMENT_REFCOUNTING(BeforeCallback);
};

// Null when the download has no browser, the browser has no client, or the client has no download
// handler.
CefRefPtr<CefDownloadHandler> HandlerOf(DownloadState* s)
{
    if (!s->browser || !s->browser->GetClient())
        return nullptr;
    return s->browser->GetClient()->GetDownloadHandler();
}

// A new ItemCallback goes with every update. Without a handler nothing is sent.
void Update(DownloadState* s)
{
    CEF_REQUIRE_UI_THREAD();
    CefRefPtr<CefDownloadHandler> h = HandlerOf(s);
    if (h)
        h->OnDownloadUpdated(s->browser.get(), s->item.get(), new ItemCallback(s->item));
}

gboolean OnDecideDestination(WebKitDownload* d, gchar* suggested, gpointer data)
{
    CEF_REQUIRE_UI_THREAD();
    DownloadState* s = static_cast<DownloadState*>(data);
    // Stored before the handler is asked, so an empty Continue path can use it.
    s->item->suggested_ = suggested ? suggested : "";
    CefRefPtr<CefDownloadHandler> h = HandlerOf(s);
    if (!h) {
        webkit_download_cancel(d);  // no handler: CEF does not download
        return TRUE;
    }
    h->OnBeforeDownload(s->browser.get(), s->item.get(), s->item->suggested_, new BeforeCallback(d, s));
    return TRUE;  // the destination is set by the callback
}

void OnCreatedDestination(WebKitDownload*, gchar* destination, gpointer data)
{
    CEF_REQUIRE_UI_THREAD();
    DownloadState* s = static_cast<DownloadState*>(data);
    // The engine reports a file URI, which is turned into a local path. If the conversion fails,
    // the earlier path_ is kept.
    gchar* path = g_filename_from_uri(destination, nullptr, nullptr);
    if (path)
        s->item->path_ = path;
    g_free(path);
    // Marks the file as the engine's, so a client cancel removes it.
    s->item->destination_created_ = true;
    Update(s);
}

void OnReceivedData(WebKitDownload*, guint64, gpointer data)
{
    CEF_REQUIRE_UI_THREAD();
    // Each chunk of received data sends an update.
    Update(static_cast<DownloadState*>(data));
}

void OnFailed(WebKitDownload*, GError* error, gpointer data)
{
    CEF_REQUIRE_UI_THREAD();
    DownloadState* s = static_cast<DownloadState*>(data);
    // Only the engine's cancelled-by-user error counts as cancelled; any other failure interrupts
    // the download. No update is sent here, because the engine emits finished after failed and
    // OnFinished sends it.
    s->item->Finish(false,
                    error && g_error_matches(error, WEBKIT_DOWNLOAD_ERROR, WEBKIT_DOWNLOAD_ERROR_CANCELLED_BY_USER));
}

void OnFinished(WebKitDownload* d, gpointer data)
{
    CEF_REQUIRE_UI_THREAD();
    DownloadState* s = static_cast<DownloadState*>(data);
    if (s->item->cancel_requested_) {
        // The client cancelled it: it ends cancelled, as the client was told,
        // also when the engine had the whole file before the cancel reached it,
        // and the file it made is removed.
        s->item->RemoveCreatedFile();
        // Finish is skipped when OnFailed has already recorded the cancel.
        if (!s->item->canceled_)
            s->item->Finish(false, true);
    } else if (!s->item->canceled_ && !s->item->interrupted_) {
        // The engine reports a body cut short by the server as finished; fewer
        // bytes than the announced length (of an unencoded body) is a failure.
        WebKitURIResponse* r = webkit_download_get_response(d);
        guint64 announced = r ? webkit_uri_response_get_content_length(r) : 0;
        SoupMessageHeaders* h = r ? webkit_uri_response_get_http_headers(r) : nullptr;
        bool encoded = h && soup_message_headers_get_one(h, "Content-Encoding");
        // Example: 1000 bytes announced with 800 received and no Content-Encoding counts as cut,
        // so the item ends interrupted.
        bool cut = announced > 0 && !encoded && webkit_download_get_received_data_length(d) < announced;
        s->item->Finish(!cut, false);
    }
    // The last update comes while the item is still attached, so the handler sees live values.
    // Disconnecting before the delete keeps later signals from reaching the freed state.
    Update(s);
    g_signal_handlers_disconnect_by_data(d, s);
    s->item->Forget();
    delete s;
}

void OnDownloadStarted(WebKitWebContext*, WebKitDownload* d, gpointer)
{
    CEF_REQUIRE_UI_THREAD();
    auto* s = new DownloadState();
    // A download not started by a view leaves browser null.
    WebKitWebView* view = webkit_download_get_web_view(d);
    s->browser = view ? BrowserHostImpl::FromView(view) : nullptr;
    s->item = new DownloadItemImpl(d);
    g_signal_connect(d, "decide-destination", G_CALLBACK(OnDecideDestination), s);
    g_signal_connect(d, "created-destination", G_CALLBACK(OnCreatedDestination), s);
    g_signal_connect(d, "received-data", G_CALLBACK(OnReceivedData), s);
    g_signal_connect(d, "failed", G_CALLBACK(OnFailed), s);
    g_signal_connect(d, "finished", G_CALLBACK(OnFinished), s);
}

}  // namespace

void WatchDownloads(WebKitWebContext* context)
{
    CEF_REQUIRE_UI_THREAD();
    // No state is passed here; each download gets its own in OnDownloadStarted.
    g_signal_connect(context, "download-started", G_CALLBACK(OnDownloadStarted), nullptr);
}

}  // namespace cefengine
