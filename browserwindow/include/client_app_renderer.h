// Renderer-side pieces of ClientApp: the V8 handlers behind the page object
// cefclient and window.reportUserActivity, the render delegate and the
// window-state cache.
#pragma once

#include <string>

#include "client_app.h"
#include "client_app_window_state.h"

// The bounds of one page call's arguments, so that the browser process
// decodes any call in a few milliseconds: at most kMaxValues list values in
// all, each string at most |longestString| characters (UTF-16 units, as a
// page counts them) and kMaxCharacters in all. A string named by
// |stringName| (one text of a command, as a title) that is too long is
// unusable text, not a fault of the call.
class PageArgumentBudget {
public:
    static constexpr size_t kMaxValues = 4096;
    static constexpr size_t kMaxStringLength = 32768;
    static constexpr size_t kMaxCharacters = size_t{1} << 20;
    // A window title: a few thousand characters, as document.title.
    static constexpr size_t kMaxTitleLength = 4096;

    explicit PageArgumentBudget(const std::string& function, size_t longestString = kMaxStringLength,
                                const std::string& stringName = std::string());
    // False, with failure() naming the bound, when the values or the string
    // do not fit in what is left.
    bool takeValues(size_t count);
    bool takeString(const CefString& text);
    // Empty unless a bound was passed.
    const std::string& failure() const { return failure_; }
    // The failure is a string the command cannot use but that a page may
    // well be given (a NUL in user text, a title longer than a window shows):
    // the command changes nothing and the page goes on.
    bool unusableText() const { return unusableText_; }

private:
    std::string function_;
    size_t longestString_;
    std::string stringName_;
    bool namedString_;
    size_t values_ = kMaxValues;
    size_t characters_ = kMaxCharacters;
    std::string failure_;
    bool unusableText_ = false;
};

// List conversions between page arrays and CEF lists. v8ArrayToList answers
// false when the array nests more than 16 levels deep (an array that holds
// itself does) or passes a bound of |budget| (a fresh one when none is
// given; its failure() then says which); the list then stops where the walk
// stopped.
bool v8ArrayToList(CefRefPtr<CefV8Value> array, CefRefPtr<CefListValue> list, PageArgumentBudget& budget);
bool v8ArrayToList(CefRefPtr<CefV8Value> array, CefRefPtr<CefListValue> list);
void listToV8Array(CefRefPtr<CefListValue> list, CefRefPtr<CefV8Value> array);

// Empty when the calling frame may use cefclient.|function|, one of the page
// functions that act beyond the caller's own document (window commands and
// their replies, file-dialog presets, channels): the main frame and frames of
// the main frame's origin may. Otherwise the reason, as the page's exception.
std::string WindowFunctionRefusal(const std::string& function);

// This process's one trust check, for the page functions that reach beyond
// the calling document (file-dialog presets, veskar links; channels): empty
// when the engine's origin of the calling document is the window's trusted
// origin as the browser process told this process (or it has not told it
// yet: the browser process decides again with the origin sent along).
// Otherwise the reason, as the page's exception for cefclient.|function|.
// With |decidedHere| (channels: no check in the browser process follows), a
// window whose trusted origin this process has not been told yet refuses.
std::string TrustedOriginRefusal(const ClientApp& app, const std::string& function, bool decidedHere = false);
// The engine's origin of the calling document as the trusted origin is
// compared with (an opaque one matches only in the page of a window that the
// host gave a data: URL or about:blank, and in its frames that reach that
// page).
std::string CallingDocumentTrustOrigin(const ClientApp& app);

// Base of the cefclient handlers: holds the application object.
class ClientAppV8Handler : public CefV8Handler {
public:
    explicit ClientAppV8Handler(CefRefPtr<ClientApp> app) : app_(app) {}

protected:
    CefRefPtr<ClientApp> app_;
};

// The argument names a class, which no parentheses may enclose.
// NOLINTBEGIN(bugprone-macro-parentheses)
#define QX_DECLARE_CLIENT_APP_HANDLER(Name)                                                                \
    class Name : public ClientAppV8Handler {                                                               \
    public:                                                                                                \
        explicit Name(CefRefPtr<ClientApp> app) : ClientAppV8Handler(app) {}                               \
        bool Execute(const CefString& name, CefRefPtr<CefV8Value> object, const CefV8ValueList& arguments, \
                     CefRefPtr<CefV8Value>& retval, CefString& exception) override;                        \
                                                                                                           \
    private:                                                                                               \
        IMPLEMENT_REFCOUNTING(Name);                                                                       \
    }
// NOLINTEND(bugprone-macro-parentheses)

QX_DECLARE_CLIENT_APP_HANDLER(SendMessageHandler);
QX_DECLARE_CLIENT_APP_HANDLER(SetMessageCallbackHandler);
QX_DECLARE_CLIENT_APP_HANDLER(RemoveMessageCallbackHandler);
QX_DECLARE_CLIENT_APP_HANDLER(SetFileDialogStateHandler);
QX_DECLARE_CLIENT_APP_HANDLER(WindowStateFunctionHandler);
QX_DECLARE_CLIENT_APP_HANDLER(CreateChannelHandler);
QX_DECLARE_CLIENT_APP_HANDLER(SendDataHandler);
QX_DECLARE_CLIENT_APP_HANDLER(StopHandler);

#undef QX_DECLARE_CLIENT_APP_HANDLER

// window.reportUserActivity: tells the browser process about key or pointer
// activity in the page. Frames of another origin than the main frame's get
// an exception instead.
class ReportActivityHandler : public CefV8Handler {
public:
    bool Execute(const CefString& name, CefRefPtr<CefV8Value> object, const CefV8ValueList& arguments,
                 CefRefPtr<CefV8Value>& retval, CefString& exception) override;

private:
    IMPLEMENT_REFCOUNTING(ReportActivityHandler);
};

namespace client_renderer {
// Adds the system's render delegate to |delegates|.
void CreateRenderDelegates(ClientApp::RenderDelegateSet& delegates);
}  // namespace client_renderer

// The page API's script files (src/js), e.g. "send_message.js". Empty, with
// the cause logged, when the library does not hold the file.
namespace client_app_extensions {
std::string PageScript(const std::string& name);
}  // namespace client_app_extensions
