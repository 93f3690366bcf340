/*
 * Lets the window's file dialogs be answered from a preset instead of a chooser. A set-state
 * process message stores the answer: paths from the first list inside the first argument, and a
 * filter index from the second argument. A clear-state message switches the preset off. While the
 * preset is on, every file dialog is answered from it at once; otherwise it is handed to
 * RunFileChooser.
 */
#include "client_handler_dialogs.h"

#include "names.h"

namespace client {

DialogHandler::DialogHandler(CefRefPtr<ClientHandler> handler)
    : m_Handler(handler) {
  // Registration makes OnProcessMessageReceived the receiver of the window's process messages, so
  // the preset can be set; with a null handler it can never be set.
  if (handler)
    handler->RegisterProcessMessageDelegates(this);
}

bool DialogHandler::OnFileDialog(CefRefPtr<CefBrowser> browser,
                                 FileDialogMode mode, const CefString& title,
                                 const CefString& defaultFilePath,
                                 const std::vector<CefString>& acceptFilters,
                                 int selectedAcceptFilter,
                                 CefRefPtr<CefFileDialogCallback> callback) {
  if (m_FileDialogStateSet) {
    // The same stored paths and index are replayed to every dialog until the preset is cleared.
    if (callback)
      callback->Continue(m_FileDialogFilterIndex, m_FileDialogPaths);
    return true;
  }
  return RunFileChooser(browser, mode, title, defaultFilePath, acceptFilters,
                        selectedAcceptFilter, callback);
}

bool DialogHandler::OnProcessMessageReceived(
    CefRefPtr<ClientHandler> handler, CefRefPtr<CefBrowser> browser,
    CefProcessId source, CefRefPtr<CefProcessMessage> message) {
  if (!message)
    return false;
  const std::string name = message->GetName().ToString();
  if (name == process_messages::kClearFileDialogState) {
    // Only switches the preset off; other delegates may want the message too.
    m_FileDialogStateSet = false;
    return false;
  }
  if (name != process_messages::kSetFileDialogState)
    return false;

  m_FileDialogStateSet = true;
  m_FileDialogPaths.clear();
  CefRefPtr<CefListValue> args = message->GetArgumentList();
  // Expected layout is args[0] = [[path, path, ...]]; any other shape leaves the path list empty
  // but the preset still on.
  if (args->GetSize() > 0 && args->GetType(0) == VTYPE_LIST) {
    CefRefPtr<CefListValue> list = args->GetList(0);
    if (list->GetSize() > 0 && list->GetType(0) == VTYPE_LIST) {
      CefRefPtr<CefListValue> inner = list->GetList(0);
      for (size_t i = 0; i < inner->GetSize(); ++i) {
        const CefString path = inner->GetType(i) == VTYPE_STRING
                                   ? inner->GetString(i)
                                   : CefString();
        // Non-string and empty entries are dropped, so ["", "/a"] yields just "/a".
        if (!path.empty())
          m_FileDialogPaths.push_back(path);
      }
    }
  }
  // A missing or non-integer second argument makes filter index 0.
  m_FileDialogFilterIndex =
      (args->GetSize() > 1 && args->GetType(1) == VTYPE_INT) ? args->GetInt(1) : 0;
  return true;
}

ClientDialogHandlerGtk::ClientDialogHandlerGtk(CefRefPtr<ClientHandler> handler)
    : DialogHandler(handler), m_ClientHandler(handler) {}

}  // namespace client
