/*
 * Declares the abstract interfaces for a browser and its browser-process host, plus the small
 * ref-counted callback interfaces that the host's asynchronous methods report to. CefBrowser
 * covers navigation, frame lookup and process messaging; CefBrowserHost, reached through GetHost,
 * covers creation, closing, focus, zoom, dialogs, downloads, printing, find, developer tools and
 * the forwarding of keyboard, mouse, focus and drag input. Apart from the two static creation
 * functions, each method is pure virtual and must come from a derived class, and every object is
 * held through CefRefPtr with the counting of CefBaseRefCounted.
 */
#pragma once

#include <vector>

#include "include/cef_base.h"
#include "include/cef_drag_data.h"
#include "include/cef_frame.h"
#include "include/cef_navigation_entry.h"
#include "include/cef_process_message.h"
#include "include/cef_request_context.h"

// Declared ahead so CefBrowser::GetHost and the host's methods can name these types inside
// CefRefPtr before or without their definitions.
class CefBrowserHost;
class CefClient;

// A browser (one page view). Usable in the browser process and, with a subset
// that works there, in a renderer.
class CefBrowser : public virtual CefBaseRefCounted {
public:
    // Browser process only.
    virtual CefRefPtr<CefBrowserHost> GetHost() = 0;
    virtual bool CanGoBack() = 0;
    virtual void GoBack() = 0;
    virtual bool CanGoForward() = 0;
    virtual void GoForward() = 0;
    virtual bool IsLoading() = 0;
    virtual void Reload() = 0;
    virtual void ReloadIgnoreCache() = 0;
    virtual void StopLoad() = 0;
    // Same id in both processes (the engine's page id).
    virtual int GetIdentifier() = 0;
    virtual bool IsSame(CefRefPtr<CefBrowser> that) = 0;
    virtual bool IsPopup() = 0;
    virtual bool HasDocument() = 0;
    virtual CefRefPtr<CefFrame> GetMainFrame() = 0;
    virtual CefRefPtr<CefFrame> GetFocusedFrame() = 0;
    // Two overloads look a frame up by int64 identifier or by name; GetFrameIdentifiers and
    // GetFrameNames give lists of the same two key types.
    virtual CefRefPtr<CefFrame> GetFrame(int64 identifier) = 0;
    virtual CefRefPtr<CefFrame> GetFrame(const CefString& name) = 0;
    virtual size_t GetFrameCount() = 0;
    // Fills the caller's vector rather than returning one, so the caller owns the storage.
    virtual void GetFrameIdentifiers(std::vector<int64>& identifiers) = 0;
    virtual void GetFrameNames(std::vector<CefString>& names) = 0;
    // Sends a copy of |message| to the other process; false when it cannot be
    // sent (invalid target or message).
    virtual bool SendProcessMessage(CefProcessId target_process, CefRefPtr<CefProcessMessage> message) = 0;
};

// Passed to RunFileDialog; the int it receives is of the same kind as RunFileDialog's
// selected_accept_filter argument.
class CefRunFileDialogCallback : public virtual CefBaseRefCounted {
public:
    // |file_paths| is empty when the dialog was cancelled.
    virtual void OnFileDialogDismissed(int selected_accept_filter, const std::vector<CefString>& file_paths) = 0;
};

// Passed to GetNavigationEntries; each Visit call gets one entry with its index, the total count
// and a current flag.
class CefNavigationEntryVisitor : public virtual CefBaseRefCounted {
public:
    virtual bool Visit(CefRefPtr<CefNavigationEntry> entry, bool current, int index, int total) = 0;
};

// The callback type PrintToPDF takes; it receives a path string and a bool.
class CefPdfPrintCallback : public virtual CefBaseRefCounted {
public:
    virtual void OnPdfPrintFinished(const CefString& path, bool ok) = 0;
};

// The callback type DownloadImage takes; the image arrives typed only as CefBaseRefCounted, so
// nothing in this interface says what concrete type it has.
class CefDownloadImageCallback : public virtual CefBaseRefCounted {
public:
    virtual void OnDownloadImageFinished(const CefString& image_url, int http_status_code,
                                         CefRefPtr<CefBaseRefCounted> image) = 0;
};

// The browser-process side of a browser.
class CefBrowserHost : public virtual CefBaseRefCounted {
public:
    // Short names for the C enum types that the drag, file dialog and mouse methods below take.
    typedef cef_drag_operations_mask_t DragOperationsMask;
    typedef cef_file_dialog_mode_t FileDialogMode;
    typedef cef_mouse_button_type_t MouseButtonType;

    // Creates a browser asynchronously; OnAfterCreated reports it. UI thread or
    // any thread (the work is moved to the UI thread).
    static bool CreateBrowser(const CefWindowInfo& windowInfo, CefRefPtr<CefClient> client, const CefString& url,
                              const CefBrowserSettings& settings, CefRefPtr<CefRequestContext> request_context);
    // Creates a browser at once; UI thread only.
    static CefRefPtr<CefBrowser> CreateBrowserSync(const CefWindowInfo& windowInfo, CefRefPtr<CefClient> client,
                                                   const CefString& url, const CefBrowserSettings& settings,
                                                   CefRefPtr<CefRequestContext> request_context);

    // Leads back from the host to its CefBrowser, the reverse of CefBrowser::GetHost.
    virtual CefRefPtr<CefBrowser> GetBrowser() = 0;
    // force = false runs the page's unload handlers, which may keep it open.
    virtual void CloseBrowser(bool force_close) = 0;
    virtual bool TryCloseBrowser() = 0;
    virtual void SetFocus(bool focus) = 0;
    virtual CefWindowHandle GetWindowHandle() = 0;
    virtual CefWindowHandle GetOpenerWindowHandle() = 0;
    virtual bool HasView() = 0;
    virtual CefRefPtr<CefClient> GetClient() = 0;
    virtual CefRefPtr<CefRequestContext> GetRequestContext() = 0;
    // Zoom factor is 1.2 to the power of the level.
    virtual double GetZoomLevel() = 0;
    // With a factor of 1.2 to the power of the level, level 0 gives 1.0, level 1 gives 1.2, level
    // 2 about 1.44 and level -1 about 0.83.
    virtual void SetZoomLevel(double zoomLevel) = 0;
    virtual void RunFileDialog(FileDialogMode mode, const CefString& title, const CefString& default_file_path,
                               const std::vector<CefString>& accept_filters, int selected_accept_filter,
                               CefRefPtr<CefRunFileDialogCallback> callback) = 0;
    virtual void StartDownload(const CefString& url) = 0;
    virtual void DownloadImage(const CefString& image_url, bool is_favicon, uint32 max_image_size, bool bypass_cache,
                               CefRefPtr<CefDownloadImageCallback> callback) = 0;
    virtual void Print() = 0;
    virtual void PrintToPDF(const CefString& path, const CefPdfPrintSettings& settings,
                            CefRefPtr<CefPdfPrintCallback> callback) = 0;
    virtual void Find(int identifier, const CefString& searchText, bool forward, bool matchCase, bool findNext) = 0;
    virtual void StopFinding(bool clearSelection) = 0;
    virtual void ShowDevTools(const CefWindowInfo& windowInfo, CefRefPtr<CefClient> client,
                              const CefBrowserSettings& settings, const CefPoint& inspect_element_at) = 0;
    virtual void CloseDevTools() = 0;
    virtual bool HasDevTools() = 0;
    virtual void GetNavigationEntries(CefRefPtr<CefNavigationEntryVisitor> visitor, bool current_only) = 0;
    virtual void SetMouseCursorChangeDisabled(bool disabled) = 0;
    virtual bool IsMouseCursorChangeDisabled() = 0;
    virtual void ReplaceMisspelling(const CefString& word) = 0;
    virtual void AddWordToDictionary(const CefString& word) = 0;
    virtual bool IsWindowRenderingDisabled() = 0;
    virtual void WasResized() = 0;
    virtual void WasHidden(bool hidden) = 0;
    virtual void NotifyScreenInfoChanged() = 0;
    virtual void Invalidate(int type) = 0;
    // The Send*Event methods carry input from the host in CefKeyEvent and CefMouseEvent values;
    // the click and wheel calls add the button with its up/down state and click count, or the X
    // and Y deltas.
    virtual void SendKeyEvent(const CefKeyEvent& event) = 0;
    virtual void SendMouseClickEvent(const CefMouseEvent& event, MouseButtonType type, bool mouseUp,
                                     int clickCount) = 0;
    virtual void SendMouseMoveEvent(const CefMouseEvent& event, bool mouseLeave) = 0;
    virtual void SendMouseWheelEvent(const CefMouseEvent& event, int deltaX, int deltaY) = 0;
    virtual void SendFocusEvent(bool setFocus) = 0;
    virtual void SendCaptureLostEvent() = 0;
    virtual void NotifyMoveOrResizeStarted() = 0;
    virtual int GetWindowlessFrameRate() = 0;
    virtual void SetWindowlessFrameRate(int frame_rate) = 0;
    // Only DragTargetDragEnter carries CefDragData; the DragOver, DragLeave and Drop calls pass
    // just the mouse event and, for DragOver, the allowed operations mask.
    virtual void DragTargetDragEnter(CefRefPtr<CefDragData> drag_data, const CefMouseEvent& event,
                                     DragOperationsMask allowed_ops) = 0;
    virtual void DragTargetDragOver(const CefMouseEvent& event, DragOperationsMask allowed_ops) = 0;
    virtual void DragTargetDragLeave() = 0;
    virtual void DragTargetDrop(const CefMouseEvent& event) = 0;
    virtual void DragSourceEndedAt(int x, int y, DragOperationsMask op) = 0;
    virtual void DragSourceSystemDragEnded() = 0;
    virtual void SetAccessibilityState(cef_state_t accessibility_state) = 0;
    virtual void SetAutoResizeEnabled(bool enabled, const CefSize& min_size, const CefSize& max_size) = 0;
};
