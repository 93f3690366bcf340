/*
 * Declares the browser-process frame, which stands for the browser's single main frame. It
 * forwards editing commands, loads and queries to the browser through a pointer that holds no
 * reference.
 */
#pragma once

#include <webkit2/webkit2.h>

#include "include/cef_frame.h"

namespace cefengine {

class BrowserHostImpl;

// The main frame as the browser process sees it. The engine's UI process
// knows no sub-frames; their work happens in the renderer.
class BrowserFrameImpl : public CefFrame {
public:
    // |browser| is held without a reference; only Detach clears it, after which IsValid is false.
    explicit BrowserFrameImpl(BrowserHostImpl* browser) : browser_(browser) {}
    void Detach() { browser_ = nullptr; }

    bool IsValid() override { return browser_ != nullptr; }
    void Undo() override { Command(WEBKIT_EDITING_COMMAND_UNDO); }
    void Redo() override { Command(WEBKIT_EDITING_COMMAND_REDO); }
    void Cut() override { Command(WEBKIT_EDITING_COMMAND_CUT); }
    void Copy() override { Command(WEBKIT_EDITING_COMMAND_COPY); }
    void Paste() override { Command(WEBKIT_EDITING_COMMAND_PASTE); }
    void Delete() override { Command("Delete"); }
    void SelectAll() override { Command(WEBKIT_EDITING_COMMAND_SELECT_ALL); }
    void ViewSource() override;
    void GetSource(CefRefPtr<CefStringVisitor> visitor) override;
    void GetText(CefRefPtr<CefStringVisitor> visitor) override;
    void LoadRequest(CefRefPtr<CefRequest> request) override;
    void LoadURL(const CefString& url) override;
    void LoadString(const CefString& string_val, const CefString& url) override;
    void ExecuteJavaScript(const CefString& code, const CefString& script_url, int start_line) override;
    bool IsMain() override { return true; }
    bool IsFocused() override;
    CefString GetName() override { return CefString(); }
    int64 GetIdentifier() override;
    // Always the main frame, so it has no parent and an empty name.
    CefRefPtr<CefFrame> GetParent() override { return nullptr; }
    CefString GetURL() override;
    CefRefPtr<CefBrowser> GetBrowser() override;
    CefRefPtr<CefV8Context> GetV8Context() override;
    // Does nothing; the visitor is never called.
    void VisitDOM(CefRefPtr<CefDOMVisitor> visitor) override {}

private:
    void Command(const char* command);
    void EvaluateForText(const char* script, CefRefPtr<CefStringVisitor> visitor);
    // Cleared by Detach; every use checks it first.
    BrowserHostImpl* browser_;
    IMPLEMENT_REFCOUNTING(BrowserFrameImpl);
};

}  // namespace cefengine
