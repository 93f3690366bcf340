// Downloads, drag and drop, context menu and keys of ClientHandler.
#include <algorithm>

#include "client_handler.h"
#include "names.h"

void ClientHandler::OnBeforeDownload(
    CefRefPtr<CefBrowser> browser, CefRefPtr<CefDownloadItem> item,
    const CefString& suggestedName,
    CefRefPtr<CefBeforeDownloadCallback> callback) {
  // With no download directory set, the path is empty rather than a bare "/" plus the name.
  const std::string path = GetDownloadPath(suggestedName.ToString());
  // Always through the save dialog, which proposes the host's folder.
  if (callback)
    callback->Continue(path, true);
  // The start is reported with the item's current full path, or with an empty file name when no
  // item came.
  updateDownloadState("downloadStarting",
                      item ? item->GetFullPath().ToString() : std::string());
}

void ClientHandler::OnDownloadUpdated(CefRefPtr<CefBrowser> browser,
                                      CefRefPtr<CefDownloadItem> item,
                                      CefRefPtr<CefDownloadItemCallback> callback) {
  if (!item)
    return;
  // A complete download is reported finished, and the cancel check below still runs for the same
  // update.
  if (item->IsComplete())
    updateDownloadState("downloadFinished", item->GetFullPath().ToString());
  // While m_StopDownload is set, each update of any download cancels it through the callback and
  // reports a cancel with an empty file, once per update.
  if (item->IsCanceled() || m_StopDownload) {
    if (callback)
      callback->Cancel();
    updateDownloadState("downloadCancelled", std::string());
  }
}

// Each state goes first to the native notifier, then to the page hook. For "downloadFinished" and
// "/tmp/a.zip" the page runs the kHandleDownload hook with the single string
// 'downloadFinished,/tmp/a.zip'.
void ClientHandler::updateDownloadState(std::string state, std::string file) {
  m_Notifier->downloadEvent(state, file);
  javascript_commands::executeJSCommand(
      this, javascript_commands::constructJSCommand(
                javascript_commands::kHandleDownload, {state, file}));
}

std::string ClientHandler::GetDownloadPath(const std::string& fileName) {
  if (m_DownloadDirectory.empty())
    return std::string();
  return m_DownloadDirectory + "/" + fileName;
}

void ClientHandler::SetLastDownloadFile(const std::string& fileName) {
  // m_Lock makes this write and the read in GetLastDownloadFile exclusive.
  std::lock_guard<std::mutex> lock(m_Lock);
  m_LastDownloadFile = fileName;
}

std::string ClientHandler::GetLastDownloadFile() {
  std::lock_guard<std::mutex> lock(m_Lock);
  return m_LastDownloadFile;
}

std::string ClientHandler::GetLogFile() {
  std::lock_guard<std::mutex> lock(m_Lock);
  return std::string();
}

// The return value follows CEF's drag handler: false lets the drag go on, and true cancels it.
bool ClientHandler::OnDragEnter(CefRefPtr<CefBrowser> browser,
                                CefRefPtr<CefDragData> dragData,
                                CefDragHandler::DragOperationsMask mask) {
  if (!dragData)
    return true;
  // With file drops off, a fragment drag goes on only when m_DragDropEnabled is set, and every
  // other drag is cancelled.
  if (!m_FileDragDropEnabled) {
    if (dragData->IsFragment())
      return !m_DragDropEnabled;
    return true;
  }
  // With file drops on, drags that carry no files go on untouched.
  if (!dragData->IsFile())
    return false;

  std::vector<CefString> names;
  dragData->GetFileNames(names);
  std::vector<std::string> files;
  for (const CefString& name : names) {
    std::string file = name.ToString();
    // Backslash separators become forward slashes, so "C:\a\b.txt" is reported as "C:/a/b.txt".
    std::replace(file.begin(), file.end(), '\\', '/');
    files.push_back(file);
  }
  // The page hook gets all names joined into one quoted string, and the host then gets the list
  // itself; the drop still goes on.
  javascript_commands::executeJSCommand(
      this, javascript_commands::constructJSCommand(
                javascript_commands::kHandleFileDragDrop, files));
  m_Notifier->droppedFilesEvent(files);
  return false;
}

void ClientHandler::OnBeforeContextMenu(CefRefPtr<CefBrowser> browser,
                                        CefRefPtr<CefFrame> frame,
                                        CefRefPtr<CefContextMenuParams> params,
                                        CefRefPtr<CefMenuModel> model) {
  // Emptying the model leaves no items, so no context menu is shown.
  if (model)
    model->Clear();
}

bool ClientHandler::OnKeyEvent(CefRefPtr<CefBrowser> browser,
                               const CefKeyEvent& event, CefEventHandle osEvent) {
  // Returning false in both key hooks leaves every key to the browser's normal handling.
  return false;
}

bool ClientHandler::OnPreKeyEvent(CefRefPtr<CefBrowser> browser,
                                  const CefKeyEvent& event,
                                  CefEventHandle osEvent,
                                  bool* isKeyboardShortcut) {
  return false;
}
