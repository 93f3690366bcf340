// File and JavaScript dialogs of one window: the file-dialog half with the
// page's preset answer (a renderer-message delegate of the window's client
// handler) and the GTK half that also answers JavaScript dialogs.
#pragma once

#include <list>
#include <vector>

#include "client_handler.h"
#include "include/cef_dialog_handler.h"
#include "include/cef_jsdialog_handler.h"

typedef struct _GtkDialog GtkDialog;
typedef struct _GtkWidget GtkWidget;
typedef struct _GtkWindow GtkWindow;

namespace client {

class DialogHandler : public CefDialogHandler, public CEFProcessMessageDelegate {
public:
    // Registers itself as a renderer-message delegate of |handler|.
    explicit DialogHandler(CefRefPtr<ClientHandler> handler);

    // Answers at once with the page's preset while one is set. The preset
    // holds until the page clears it or sets another, for the dialogs of the
    // browser whose page set it that a document of the window's trusted
    // origin asks for (a page's file input by its own document's origin);
    // a download's save dialog always goes to the chooser. Presets come only
    // from pages of the window's trusted origin.
    bool OnFileDialog(CefRefPtr<CefBrowser> browser, FileDialogMode mode, const CefString& title,
                      const CefString& defaultFilePath, const std::vector<CefString>& acceptFilters,
                      int selectedAcceptFilter, CefRefPtr<CefFileDialogCallback> callback) override;

    bool OnProcessMessageReceived(CefRefPtr<ClientHandler> handler, CefRefPtr<CefBrowser> browser, CefProcessId source,
                                  CefRefPtr<CefProcessMessage> message) override;

    // The platform's file chooser; false leaves the dialog to the engine.
    virtual bool RunFileChooser(CefRefPtr<CefBrowser> browser, FileDialogMode mode, const CefString& title,
                                const CefString& defaultFilePath, const std::vector<CefString>& acceptFilters,
                                int selectedAcceptFilter, CefRefPtr<CefFileDialogCallback> callback) = 0;

    // Reference counting comes from CEFProcessMessageDelegate.
    void AddRef() const override { CEFProcessMessageDelegate::AddRef(); }
    bool Release() const override { return CEFProcessMessageDelegate::Release(); }
    bool HasOneRef() const override { return CEFProcessMessageDelegate::HasOneRef(); }
    bool HasAtLeastOneRef() const override { return CEFProcessMessageDelegate::HasAtLeastOneRef(); }

protected:
    CefRefPtr<ClientHandler> handler_;
    bool fileDialogStateSet_ = false;
    std::vector<CefString> fileDialogPaths_;
    int fileDialogFilterIndex_ = 0;
    // The browser whose page set the preset.
    int fileDialogStateBrowser_ = 0;
};

class ClientDialogHandlerGtk : public DialogHandler, public CefJSDialogHandler {
public:
    explicit ClientDialogHandlerGtk(CefRefPtr<ClientHandler> handler);
    // JavaScript dialogs still on screen are closed; their callbacks are
    // released unanswered, which the engine takes as a cancel. The client
    // handler lets go of this object on the UI thread
    // (ClientHandler::ReleaseWindowReferences).
    ~ClientDialogHandlerGtk() override;

    // A modal GTK file chooser; answers |callback| before it returns. False
    // for an unknown kind or when there is no display to show it on. While a
    // chooser of the window is open, another is refused (a cancel).
    bool RunFileChooser(CefRefPtr<CefBrowser> browser, FileDialogMode mode, const CefString& title,
                        const CefString& defaultFilePath, const std::vector<CefString>& acceptFilters,
                        int selectedAcceptFilter, CefRefPtr<CefFileDialogCallback> callback) override;

    // A non-blocking GTK message dialog; the page waits until it is answered.
    // Each dialog keeps its own callback, so the window's browsers (main
    // browser, pop-ups, developer tools) can each have one open.
    bool OnJSDialog(CefRefPtr<CefBrowser> browser, const CefString& originUrl, JSDialogType type,
                    const CefString& messageText, const CefString& defaultPromptText,
                    CefRefPtr<CefJSDialogCallback> callback, bool& suppressMessage) override;
    bool OnBeforeUnloadDialog(CefRefPtr<CefBrowser> browser, const CefString& messageText, bool isReload,
                              CefRefPtr<CefJSDialogCallback> callback) override;
    // Ends the dialogs of |browser| only; their callbacks are released
    // unanswered. The engine calls it at every navigation start and at close.
    void OnResetDialogState(CefRefPtr<CefBrowser> browser) override;

    // The window closes: every dialog it has open ends as a cancel (running
    // choosers return from their nested loops).
    void CancelOpenDialogs();
    // The Save dialogs of downloads end as a cancel (their downloads end
    // cancelled); the page's own dialogs stay.
    void CancelDownloadDialogs();

    // The "response" handler of a JavaScript dialog.
    static void OnDialogResponse(GtkDialog* dialog, int responseId, ClientDialogHandlerGtk* handler);
    // The "destroy" handler of a JavaScript dialog.
    static void OnDialogDestroyed(GtkWidget* dialog, ClientDialogHandlerGtk* handler);

    // The GTK widget whose top-level window parents the dialogs (a GtkWidget*
    // as a handle; 0 for none).
    void SetParentWidget(unsigned long widget);
    unsigned long parentWidget() const { return reinterpret_cast<unsigned long>(parentWidget_); }
    // Number of JavaScript dialogs on screen.
    size_t openJSDialogCount() const { return jsDialogs_.size(); }

    void AddRef() const override { DialogHandler::AddRef(); }
    bool Release() const override { return DialogHandler::Release(); }
    bool HasOneRef() const override { return DialogHandler::HasOneRef(); }
    bool HasAtLeastOneRef() const override { return DialogHandler::HasAtLeastOneRef(); }

private:
    struct JSDialog {
        GtkWidget* dialog;
        CefRefPtr<CefJSDialogCallback> callback;
        int browserId;
    };

    // The top-level window of parentWidget_, or null.
    GtkWindow* parentWindow() const;
    // Destroys the dialog of |entry| without answering its callback.
    void destroyDialog(JSDialog& entry);
    // Tells the window when its first script dialog comes up and when the
    // last one goes.
    void reportScriptDialogs();

    CefRefPtr<ClientHandler> clientHandler_;
    // Weak: cleared when the widget goes away.
    GtkWidget* parentWidget_ = nullptr;
    std::list<JSDialog> jsDialogs_;
    bool scriptDialogShown_ = false;
    // File choosers in their nested loops (at most one but while one ends).
    std::list<GtkWidget*> fileChoosers_;
};

}  // namespace client
