// The window commands that page code sends with cefclient.sendMessage: the
// browser-side delegate that checks each command's arguments and applies it
// to its window, and the callback that hands a file dialog's answer back to
// the page. Misuse is reported to the page author in the page's console.
#pragma once

#include <initializer_list>
#include <string>
#include <vector>

#include "client_handler.h"
#include "include/cef_browser.h"
#include "include/cef_process_message.h"
#include "include/cef_values.h"
#include "native_window.h"

namespace native_window {

class NativeWindowProcessMessageDelegate : public CEFProcessMessageDelegate {
public:
    explicit NativeWindowProcessMessageDelegate(CefRefPtr<NativeWindow> window);
    ~NativeWindowProcessMessageDelegate() override;

    // True when |message| names a window command (all but
    // "testSendOutputToStdErr", which is left to later delegates).
    bool OnProcessMessageReceived(CefRefPtr<ClientHandler> handler, CefRefPtr<CefBrowser> browser, CefProcessId source,
                                  CefRefPtr<CefProcessMessage> message) override;

    // The dialog's default path for the page's initial folder: an existing
    // folder with a trailing "/", an existing file, or a missing entry whose
    // parent folder exists, without a trailing "/"; empty otherwise.
    static std::string resolveInitialFolder(const std::string& folder);
    // |path| without one trailing "/".
    static std::string stripTrailingSlash(const std::string& path);

    // Dialog modes of the file-dialog commands.
    static const int kOpenMode;
    static const int kOpenMultipleMode;
    static const int kOpenFolderMode;
    static const int kSaveMode;  // save with the overwrite prompt

    // A page's titles reach the window and the host at most once a frame: the
    // newest waits this long, unless another command comes first.
    static constexpr int kTitleFrameMs = 16;
    // Page-requested sizes and positions stay within this many work areas of
    // the screen.
    static constexpr int kGeometryScreens = 4;
    // |rect| with its size between 0 and kGeometryScreens work areas and its
    // origin at most that far from the work area's.
    static CefRect limitPageRect(CefRect rect);
    // |size| between 0 and kGeometryScreens work areas, and within one work
    // area on a display without a window manager: also what a window gives
    // the window system of any size or size limit, so that its page is still
    // drawn promptly.
    static CefSize limitPageSize(CefSize size);

private:
    bool handleMinimize();
    bool handleMaximize();
    bool handleFullscreen();
    bool handleRestore();
    bool handleBringToFront();
    bool handleSetPosition(CefRefPtr<CefBrowser> browser, CefRefPtr<CefListValue> args);
    bool handleSetOuterPosition(CefRefPtr<CefBrowser> browser, CefRefPtr<CefListValue> args);
    bool handleSetTitle(CefRefPtr<CefBrowser> browser, CefRefPtr<CefListValue> args);
    bool handleSetVisible(CefRefPtr<CefBrowser> browser, CefRefPtr<CefListValue> args);
    bool handleOpenFolder(CefRefPtr<CefProcessMessage> message, CefRefPtr<CefBrowser> browser);
    bool handleOpenFile(CefRefPtr<CefProcessMessage> message, CefRefPtr<CefBrowser> browser);
    bool handleOpenIcon(CefRefPtr<CefProcessMessage> message, CefRefPtr<CefBrowser> browser);
    bool handleSaveFile(CefRefPtr<CefProcessMessage> message, CefRefPtr<CefBrowser> browser);
    bool handleCustomCloseSet(CefRefPtr<ClientHandler> handler);
    bool handleClose();
    bool handleOpenDevTools(CefRefPtr<ClientHandler> handler, CefRefPtr<CefBrowser> browser);
    bool handleCloseDevTools(CefRefPtr<ClientHandler> handler, CefRefPtr<CefBrowser> browser);
    bool handleDragAndDrop(bool all);
    bool handleAlwaysOnTop(CefRefPtr<CefBrowser> browser, CefRefPtr<CefListValue> args);
    bool handleSetDownloadPath(CefRefPtr<CefBrowser> browser, CefRefPtr<CefListValue> args);
    bool handleZoomLevel(CefRefPtr<CefBrowser> browser, CefRefPtr<CefListValue> args, bool change);
    bool handleSetResizable(CefRefPtr<CefBrowser> browser, CefRefPtr<CefListValue> args);
    bool handleSetMinSize(CefRefPtr<CefBrowser> browser, CefRefPtr<CefListValue> args);
    bool handleSetMaxSize(CefRefPtr<CefBrowser> browser, CefRefPtr<CefListValue> args);
    bool handleSetActivateAllWindows(CefRefPtr<CefBrowser> browser, CefRefPtr<CefListValue> args);
    bool handleSetWindowAsModal(CefRefPtr<CefBrowser> browser, CefRefPtr<CefListValue> args);
    bool handleSetActivateCurrentWindow(CefRefPtr<CefBrowser> browser, CefRefPtr<CefListValue> args);
    // "openFileTypes", "openMultipleFileTypes" and "saveFileTypes".
    bool showFileDialog(CefRefPtr<CefProcessMessage> message, CefRefPtr<CefBrowser> browser, const std::string& name,
                        int mode);

    // Runs |apply| with the command list of |types|, or warns with |warning|
    // when the arguments do not fit. Handled either way.
    template <typename Apply>
    static bool applyCommand(CefRefPtr<CefBrowser> browser, CefRefPtr<CefListValue> args,
                             std::initializer_list<cef_value_type_t> types, const char* warning, Apply apply);
    // Runs "console.warn('<text>');" in the browser's main frame.
    static void warnInPage(CefRefPtr<CefBrowser> browser, const std::string& text);
    // Opens a dialog on the browser's host; the answer goes to the page as a
    // message named |name|.
    static void runFileDialog(CefRefPtr<CefBrowser> browser, const std::string& name, int mode,
                              const std::string& title, const std::string& defaultPath,
                              const std::vector<CefString>& filters);
    // The same for the application's own files, from the page's arguments.
    static void runAppFileDialog(CefRefPtr<CefProcessMessage> message, CefRefPtr<CefBrowser> browser, const char* name,
                                 int mode);

    // Sends the title that waits for its frame, if any.
    void flushTitle();

    const CefRefPtr<NativeWindow> window_;
    std::string pendingTitle_;
    bool titlePending_ = false;

    NativeWindowProcessMessageDelegate(const NativeWindowProcessMessageDelegate&) = delete;
    NativeWindowProcessMessageDelegate& operator=(const NativeWindowProcessMessageDelegate&) = delete;
};

// One per dialog: sends the chosen paths and the selected filter to the
// renderer of the browser that asked, as a message named after the command.
class RunFileDialogCallback : public CefRunFileDialogCallback {
public:
    RunFileDialogCallback(const std::string& name, CefRefPtr<CefBrowser> browser);
    ~RunFileDialogCallback() override;

    void OnFileDialogDismissed(int selectedAcceptFilter, const std::vector<CefString>& filePaths) override;

private:
    const std::string name_;
    CefRefPtr<CefBrowser> browser_;

    IMPLEMENT_REFCOUNTING(RunFileDialogCallback);
    DISALLOW_COPY_AND_ASSIGN(RunFileDialogCallback);
};

}  // namespace native_window
