// Doubles of engine objects for the browser-window tests: a browser (an id, a
// pop-up flag, an optional main frame, the process messages it was asked to
// send) and a file-dialog callback that records its answers.
#pragma once

#include <string>
#include <vector>

#include "engine_stubs.h"
#include "include/cef_dialog_handler.h"

namespace bwtest {

class FakeBrowser : public StubBrowser {
public:
    explicit FakeBrowser(int id, bool popup = false, CefRefPtr<CefFrame> mainFrame = nullptr)
        : id_(id), popup_(popup), mainFrame_(mainFrame)
    {}

    int GetIdentifier() override { return id_; }
    bool IsSame(CefRefPtr<CefBrowser> that) override { return that && that->GetIdentifier() == id_; }
    bool IsPopup() override { return popup_; }
    bool HasDocument() override { return mainFrame_ != nullptr; }
    CefRefPtr<CefFrame> GetMainFrame() override { return mainFrame_; }
    size_t GetFrameCount() override { return mainFrame_ ? 1 : 0; }
    bool SendProcessMessage(CefProcessId, CefRefPtr<CefProcessMessage> message) override
    {
        sentNames.push_back(message->GetName().ToString());
        CefRefPtr<CefListValue> args = message->GetArgumentList();
        sentFirstArgs.push_back(args->GetSize() > 0 && args->GetType(0) == VTYPE_STRING ? args->GetString(0).ToString()
                                                                                        : std::string("<none>"));
        return true;
    }

    std::vector<std::string> sentNames;
    // The first argument of each sent message when it is a string.
    std::vector<std::string> sentFirstArgs;

private:
    int id_;
    bool popup_;
    CefRefPtr<CefFrame> mainFrame_;
    IMPLEMENT_REFCOUNTING(FakeBrowser);
};

// Records each answer as "<filter> <path> <path>..." or "cancel".
class RecordingFileDialogCallback : public CefFileDialogCallback {
public:
    void Continue(int filter, const std::vector<CefString>& paths) override
    {
        std::string text = std::to_string(filter);
        for (const auto& p : paths)
            text += " " + p.ToString();
        answers.push_back(text);
    }
    void Cancel() override { answers.push_back("cancel"); }
    std::vector<std::string> answers;

private:
    IMPLEMENT_REFCOUNTING(RecordingFileDialogCallback);
};

}  // namespace bwtest
