// Engine objects that do nothing: a frame, a browser host and a browser whose
// every method answers "nothing there". The tests' doubles derive from them,
// override what they record or answer, and add the reference counting.
#pragma once

#include <vector>

#include "include/cef_browser.h"
#include "include/cef_client.h"
#include "include/cef_frame.h"
#include "include/cef_process_message.h"

namespace bwtest {

// A valid main frame with identifier 1 and an empty name and URL. It has no parent, browser or V8
// context, and every action on it is ignored.
class StubFrame : public CefFrame {
public:
    bool IsValid() override { return true; }
    void Undo() override {}
    void Redo() override {}
    void Cut() override {}
    void Copy() override {}
    void Paste() override {}
    void Delete() override {}
    void SelectAll() override {}
    void ViewSource() override {}
    // The visitor is never called, so a caller waiting for the source or text gets no answer.
    void GetSource(CefRefPtr<CefStringVisitor>) override {}
    void GetText(CefRefPtr<CefStringVisitor>) override {}
    void LoadRequest(CefRefPtr<CefRequest>) override {}
    void LoadURL(const CefString&) override {}
    void LoadString(const CefString&, const CefString&) override {}
    void ExecuteJavaScript(const CefString&, const CefString&, int) override {}
    bool IsMain() override { return true; }
    bool IsFocused() override { return false; }
    CefString GetName() override { return CefString(); }
    int64 GetIdentifier() override { return 1; }
    // Null parent and null browser, so code that walks up from this frame stops here.
    CefRefPtr<CefFrame> GetParent() override { return nullptr; }
    CefString GetURL() override { return CefString(); }
    CefRefPtr<CefBrowser> GetBrowser() override { return nullptr; }
    CefRefPtr<CefV8Context> GetV8Context() override { return nullptr; }
    void VisitDOM(CefRefPtr<CefDOMVisitor>) override {}
};

// A host with no window handle, client or request context. Its zoom stays at 0.0 and it has no dev
// tools, and it drops every input, drag, print and find call.
class StubHost : public CefBrowserHost {
public:
    CefRefPtr<CefBrowser> GetBrowser() override { return nullptr; }
    void CloseBrowser(bool) override {}
    // True: a caller asking whether the close may go ahead is told yes at once. CloseBrowser
    // itself does nothing.
    bool TryCloseBrowser() override { return true; }
    void SetFocus(bool) override {}
    // Handle 0 for both the own window and the opener, so the stub has no native window to report.
    CefWindowHandle GetWindowHandle() override { return 0; }
    CefWindowHandle GetOpenerWindowHandle() override { return 0; }
    bool HasView() override { return false; }
    CefRefPtr<CefClient> GetClient() override { return nullptr; }
    CefRefPtr<CefRequestContext> GetRequestContext() override { return nullptr; }
    double GetZoomLevel() override { return 0.0; }
    // Ignored, so GetZoomLevel keeps answering 0.0 whatever was set.
    void SetZoomLevel(double) override {}
    // The callback is dropped without being run, as are the callbacks of DownloadImage and
    // PrintToPDF below.
    void RunFileDialog(FileDialogMode, const CefString&, const CefString&, const std::vector<CefString>&, int,
                       CefRefPtr<CefRunFileDialogCallback>) override
    {}
    void StartDownload(const CefString&) override {}
    void DownloadImage(const CefString&, bool, uint32, bool, CefRefPtr<CefDownloadImageCallback>) override {}
    void Print() override {}
    void PrintToPDF(const CefString&, const CefPdfPrintSettings&, CefRefPtr<CefPdfPrintCallback>) override {}
    void Find(int, const CefString&, bool, bool, bool) override {}
    void StopFinding(bool) override {}
    void ShowDevTools(const CefWindowInfo&, CefRefPtr<CefClient>, const CefBrowserSettings&, const CefPoint&) override
    {}
    void CloseDevTools() override {}
    bool HasDevTools() override { return false; }
    void GetNavigationEntries(CefRefPtr<CefNavigationEntryVisitor>, bool) override {}
    void SetMouseCursorChangeDisabled(bool) override {}
    bool IsMouseCursorChangeDisabled() override { return false; }
    void ReplaceMisspelling(const CefString&) override {}
    void AddWordToDictionary(const CefString&) override {}
    // False: the stub reports windowed rendering, and the windowless frame rate below stays 0.
    bool IsWindowRenderingDisabled() override { return false; }
    void WasResized() override {}
    void WasHidden(bool) override {}
    void NotifyScreenInfoChanged() override {}
    void Invalidate(int) override {}
    void SendKeyEvent(const CefKeyEvent&) override {}
    void SendMouseClickEvent(const CefMouseEvent&, MouseButtonType, bool, int) override {}
    void SendMouseMoveEvent(const CefMouseEvent&, bool) override {}
    void SendMouseWheelEvent(const CefMouseEvent&, int, int) override {}
    void SendFocusEvent(bool) override {}
    void SendCaptureLostEvent() override {}
    void NotifyMoveOrResizeStarted() override {}
    int GetWindowlessFrameRate() override { return 0; }
    void SetWindowlessFrameRate(int) override {}
    void DragTargetDragEnter(CefRefPtr<CefDragData>, const CefMouseEvent&, DragOperationsMask) override {}
    void DragTargetDragOver(const CefMouseEvent&, DragOperationsMask) override {}
    void DragTargetDragLeave() override {}
    void DragTargetDrop(const CefMouseEvent&) override {}
    void DragSourceEndedAt(int, int, DragOperationsMask) override {}
    void DragSourceSystemDragEnded() override {}
    void SetAccessibilityState(cef_state_t) override {}
    void SetAutoResizeEnabled(bool, const CefSize&, const CefSize&) override {}
};

// A browser with no host and no frames. Its identifier is 0, and it reports no loading, no history
// and no document.
class StubBrowser : public CefBrowser {
public:
    CefRefPtr<CefBrowserHost> GetHost() override { return nullptr; }
    bool CanGoBack() override { return false; }
    void GoBack() override {}
    bool CanGoForward() override { return false; }
    void GoForward() override {}
    bool IsLoading() override { return false; }
    void Reload() override {}
    void ReloadIgnoreCache() override {}
    void StopLoad() override {}
    int GetIdentifier() override { return 0; }
    // Compares object identity, so only this very object, or a pointer to a subclass instance that
    // is this object, counts as the same browser.
    bool IsSame(CefRefPtr<CefBrowser> that) override { return that.get() == this; }
    bool IsPopup() override { return false; }
    bool HasDocument() override { return false; }
    // Null, although a StubFrame exists: doubles that need a main frame override this.
    CefRefPtr<CefFrame> GetMainFrame() override { return nullptr; }
    CefRefPtr<CefFrame> GetFocusedFrame() override { return nullptr; }
    CefRefPtr<CefFrame> GetFrame(int64) override { return nullptr; }
    CefRefPtr<CefFrame> GetFrame(const CefString&) override { return nullptr; }
    size_t GetFrameCount() override { return 0; }
    // The vector is left as it was passed, neither cleared nor filled, which matches
    // GetFrameCount's 0 only if the caller passes it empty.
    void GetFrameIdentifiers(std::vector<int64>&) override {}
    void GetFrameNames(std::vector<CefString>&) override {}
    // False: the message is not delivered. Doubles that record messages override this.
    bool SendProcessMessage(CefProcessId, CefRefPtr<CefProcessMessage>) override { return false; }
};

}  // namespace bwtest
