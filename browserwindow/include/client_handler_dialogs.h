// File and JavaScript dialogs of one window: the file-dialog half with the
// page's preset answer (a renderer-message delegate of the window's client
// handler) and the GTK half that also answers JavaScript dialogs.
#ifndef QX_BROWSERWINDOW_CLIENT_HANDLER_DIALOGS_H_
#define QX_BROWSERWINDOW_CLIENT_HANDLER_DIALOGS_H_

#include <vector>

#include "client_handler.h"
#include "include/cef_dialog_handler.h"
#include "include/cef_jsdialog_handler.h"

namespace client {

class DialogHandler : public CefDialogHandler, public CEFProcessMessageDelegate {
 public:
  // Registers itself as a renderer-message delegate of |handler|.
  explicit DialogHandler(CefRefPtr<ClientHandler> handler);

  // Answers at once with the page's preset while one is set.
  bool OnFileDialog(CefRefPtr<CefBrowser> browser, FileDialogMode mode,
                    const CefString& title, const CefString& defaultFilePath,
                    const std::vector<CefString>& acceptFilters,
                    int selectedAcceptFilter,
                    CefRefPtr<CefFileDialogCallback> callback) override;

  bool OnProcessMessageReceived(CefRefPtr<ClientHandler> handler,
                                CefRefPtr<CefBrowser> browser,
                                CefProcessId source,
                                CefRefPtr<CefProcessMessage> message) override;

  // The platform's file chooser; false leaves the dialog to the engine.
  virtual bool RunFileChooser(CefRefPtr<CefBrowser> browser, FileDialogMode mode,
                              const CefString& title,
                              const CefString& defaultFilePath,
                              const std::vector<CefString>& acceptFilters,
                              int selectedAcceptFilter,
                              CefRefPtr<CefFileDialogCallback> callback) = 0;

  // Reference counting comes from CEFProcessMessageDelegate.
  void AddRef() const override { CEFProcessMessageDelegate::AddRef(); }
  bool Release() const override { return CEFProcessMessageDelegate::Release(); }
  bool HasOneRef() const override { return CEFProcessMessageDelegate::HasOneRef(); }
  bool HasAtLeastOneRef() const override {
    return CEFProcessMessageDelegate::HasAtLeastOneRef();
  }

 protected:
  CefRefPtr<ClientHandler> m_Handler;
  bool m_FileDialogStateSet = false;
  std::vector<CefString> m_FileDialogPaths;
  int m_FileDialogFilterIndex = 0;
};

class ClientDialogHandlerGtk : public DialogHandler, public CefJSDialogHandler {
 public:
  explicit ClientDialogHandlerGtk(CefRefPtr<ClientHandler> handler);

  // The GTK chooser is not built yet: the engine shows its own dialog.
  bool RunFileChooser(CefRefPtr<CefBrowser> browser, FileDialogMode mode,
                      const CefString& title, const CefString& defaultFilePath,
                      const std::vector<CefString>& acceptFilters,
                      int selectedAcceptFilter,
                      CefRefPtr<CefFileDialogCallback> callback) override {
    return false;
  }

  // The GTK widget whose top-level window parents the dialogs.
  void SetParentWidget(unsigned long widget) { m_ParentWidget = widget; }
  unsigned long parentWidget() const { return m_ParentWidget; }

  void AddRef() const override { DialogHandler::AddRef(); }
  bool Release() const override { return DialogHandler::Release(); }
  bool HasOneRef() const override { return DialogHandler::HasOneRef(); }
  bool HasAtLeastOneRef() const override {
    return DialogHandler::HasAtLeastOneRef();
  }

 private:
  CefRefPtr<ClientHandler> m_ClientHandler;
  unsigned long m_ParentWidget = 0;
};

}  // namespace client

#endif  // QX_BROWSERWINDOW_CLIENT_HANDLER_DIALOGS_H_
