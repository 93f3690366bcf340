// Downloads, drag and drop, context menu and keys of ClientHandler.
#include <algorithm>

#include "client_handler.h"
#include "client_handler_dialogs.h"
#include "include/base/cef_logging.h"
#include "names.h"

void ClientHandler::OnBeforeDownload(CefRefPtr<CefBrowser> browser, CefRefPtr<CefDownloadItem> item,
                                     const CefString& suggestedName, CefRefPtr<CefBeforeDownloadCallback> callback)
{
    // The name comes from the server: it must not lead out of the folder.
    const std::string path = GetDownloadPath(client_handler_detail::PlainDownloadName(suggestedName.ToString()));
    // The user always confirms the place; the host's folder is only proposed.
    if (callback)
        callback->Continue(path, true);
    // The file is named once it is chosen: the start may carry no path yet.
    updateDownloadState("downloadStarting", item ? item->GetFullPath().ToString() : std::string());
}

void ClientHandler::OnDownloadUpdated(CefRefPtr<CefBrowser> browser, CefRefPtr<CefDownloadItem> item,
                                      CefRefPtr<CefDownloadItemCallback> callback)
{
    if (!item)
        return;
    const uint32 id = item->GetId();
    // Each download ends once: later updates of an ended one change nothing,
    // and a finished file is never cancelled afterwards.
    if (endedDownloads_.count(id))
        return;
    if (item->IsComplete()) {
        endedDownloads_.insert(id);
        updateDownloadState("downloadFinished", item->GetFullPath().ToString());
        return;
    }
    if (item->IsInterrupted()) {
        // Reported with its file so that the host can tell it from a cancel.
        endedDownloads_.insert(id);
        LOG(WARNING) << "Download failed: " << item->GetURL().ToString();
        updateDownloadState("downloadCancelled", item->GetFullPath().ToString());
        return;
    }
    if (item->IsCanceled() || stopDownload_) {
        endedDownloads_.insert(id);
        if (callback)
            callback->Cancel();
        updateDownloadState("downloadCancelled", std::string());
    }
}

void ClientHandler::setStopDownload(bool stop)
{
    stopDownload_ = stop;
    if (!stop)
        return;
    if (auto* dialogs = dynamic_cast<client::ClientDialogHandlerGtk*>(dialogHandler_.get()))
        dialogs->CancelDownloadDialogs();
}

void ClientHandler::updateDownloadState(std::string state, std::string file)
{
    notifier_->downloadEvent(state, file);
    javascript_commands::executeJSCommand(
        this, javascript_commands::constructJSCommand(javascript_commands::kHandleDownload, {state, file}));
}

std::string ClientHandler::GetDownloadPath(const std::string& fileName)
{
    if (downloadDirectory_.empty())
        return std::string();
    return downloadDirectory_ + "/" + fileName;
}

void ClientHandler::SetLastDownloadFile(const std::string& fileName)
{
    qx::MutexLock lock(lock_);
    lastDownloadFile_ = fileName;
}

std::string ClientHandler::GetLastDownloadFile()
{
    qx::MutexLock lock(lock_);
    return lastDownloadFile_;
}

std::string ClientHandler::GetLogFile()
{
    qx::MutexLock lock(lock_);
    return std::string();
}

bool ClientHandler::OnDragEnter(CefRefPtr<CefBrowser> browser, CefRefPtr<CefDragData> dragData,
                                CefDragHandler::DragOperationsMask mask)
{
    if (!dragData)
        return true;
    if (!fileDragDropEnabled_) {
        if (dragData->IsFragment())
            return !dragDropEnabled_;
        return true;
    }
    if (!dragData->IsFile())
        return false;

    std::vector<CefString> names;
    dragData->GetFileNames(names);
    std::vector<std::string> files;
    for (const CefString& name : names) {
        // POSIX names may hold backslashes: they are passed as they are.
        files.push_back(name.ToString());
    }
    javascript_commands::executeJSCommand(
        this, javascript_commands::constructJSCommand(javascript_commands::kHandleFileDragDrop, files));
    notifier_->droppedFilesEvent(files);
    return false;
}

void ClientHandler::OnBeforeContextMenu(CefRefPtr<CefBrowser> browser, CefRefPtr<CefFrame> frame,
                                        CefRefPtr<CefContextMenuParams> params, CefRefPtr<CefMenuModel> model)
{
    if (model)
        model->Clear();
}

bool ClientHandler::OnKeyEvent(CefRefPtr<CefBrowser> browser, const CefKeyEvent& event, CefEventHandle osEvent)
{
    return false;
}

bool ClientHandler::OnPreKeyEvent(CefRefPtr<CefBrowser> browser, const CefKeyEvent& event, CefEventHandle osEvent,
                                  bool* isKeyboardShortcut)
{
    return false;
}

namespace client_handler_detail {

std::string PlainDownloadName(const std::string& suggested)
{
    std::string name = suggested.substr(suggested.find_last_of('/') + 1);
    name.erase(std::remove(name.begin(), name.end(), '\0'), name.end());
    if (name.empty() || name == "." || name == "..")
        return "download";
    return name;
}

}  // namespace client_handler_detail
