// Renderer half of ClientApp: the page API's scripts and their handlers.
#include "client_app_renderer.h"

#include <limits>
#include <memory>

#include "include/base/cef_logging.h"
#include "include/cef_engine_layer.h"
#include "include/cef_process_message.h"
#include "include/wrapper/cef_message_router.h"
#include "names.h"

namespace client_app_extensions {

// Made by glib-compile-resources from src/js (see CMakeLists.txt).
extern "C" void qx_page_scripts_register_resource(void);

// Returns the text of the named script from the compiled-in resource bundle under
// /qx/browserwindow/js/. The function-local static registers the bundle exactly once, on the first
// call, even if several threads call at once.
std::string PageScript(const std::string& name)
{
    // Registered on first use: the library is also loaded into the web
    // process, where load-time constructors run in no order we control.
    static const bool registered = [] {
        qx_page_scripts_register_resource();
        return true;
    }();
    (void)registered;
    return CefEngineResourceText("/qx/browserwindow/js/" + name);
}

}  // namespace client_app_extensions

namespace {

// Page arrays are outside input: an array may hold itself, or share nested
// arrays so that walking it never ends. The walk stops at this depth.
constexpr int kMaxListDepth = 16;

// Copies a page array into list, counting every element against budget at every level. The top
// array is depth 0, so arrays nested 16 levels down are still copied, while one at 17 makes the
// whole conversion fail.
bool convertArray(CefRefPtr<CefV8Value> array, CefRefPtr<CefListValue> list, int depth, PageArgumentBudget& budget)
{
    if (depth > kMaxListDepth)
        return false;
    const int length = array->GetArrayLength();
    // An empty array succeeds and leaves list empty.
    if (length <= 0)
        return true;
    // The full length is charged before any element is read, so an oversized array fails at once
    // rather than part way through.
    if (!budget.takeValues(static_cast<size_t>(length)))
        return false;
    // Slots whose value is not copied below (undefined, null, objects, functions) keep the null
    // type that SetSize gives new entries.
    list->SetSize(static_cast<size_t>(length));
    for (int i = 0; i < length; ++i) {
        CefRefPtr<CefV8Value> value = array->GetValue(i);
        const size_t index = static_cast<size_t>(i);
        if (!value) {
            continue;
        } else if (value->IsArray()) {
            CefRefPtr<CefListValue> sub = CefListValue::Create();
            // The partly filled sublist is attached before the failure is returned. Callers must
            // look at the return value, not at how full list is.
            const bool complete = convertArray(value, sub, depth + 1, budget);
            list->SetList(index, sub);
            if (!complete)
                return false;
        } else if (value->IsString()) {
            const CefString text = value->GetStringValue();
            if (!budget.takeString(text))
                return false;
            list->SetString(index, text);
        } else if (value->IsBool()) {
            list->SetBool(index, value->GetBoolValue());
        } else if (value->IsInt()) {
            list->SetInt(index, value->GetIntValue());
        } else if (value->IsDouble()) {
            list->SetDouble(index, value->GetDoubleValue());
        }
    }
    return true;
}

}  // namespace

// stringName_ names the string in the message for a string over longestString_. Without one, a
// generic phrase naming the function is used.
PageArgumentBudget::PageArgumentBudget(const std::string& function, size_t longestString, const std::string& stringName)
    : function_(function),
      longestString_(longestString),
      stringName_(stringName.empty() ? "A string in the arguments to " + function : stringName)
{}

// values_ is the allowance that is left. A request beyond it records failure_ and leaves values_
// unchanged. The message quotes the total kMaxValues, not what was left.
bool PageArgumentBudget::takeValues(size_t count)
{
    if (count > values_) {
        failure_ = "The arguments to " + function_ + " hold more than " + std::to_string(kMaxValues) + " values";
        return false;
    }
    values_ -= count;
    return true;
}

// Two limits in order: the per-string longestString_ first, then the characters_ still left for
// all strings of the call. A string that passes both reduces characters_ by its length as
// CefString counts it.
bool PageArgumentBudget::takeString(const CefString& text)
{
    if (text.length() > longestString_) {
        failure_ = stringName_ + " is longer than " + std::to_string(longestString_) + " characters";
        return false;
    }
    if (text.length() > characters_) {
        failure_ =
            "The arguments to " + function_ + " hold more than " + std::to_string(kMaxCharacters) + " characters";
        return false;
    }
    characters_ -= text.length();
    return true;
}

bool v8ArrayToList(CefRefPtr<CefV8Value> array, CefRefPtr<CefListValue> list, PageArgumentBudget& budget)
{
    // A missing array, missing list or non-array value counts as success and leaves list
    // unchanged.
    if (!array || !list || !array->IsArray())
        return true;
    return convertArray(array, list, 0, budget);
}

// Uses a fresh budget with the default limits, named "the page function" in failure messages.
bool v8ArrayToList(CefRefPtr<CefV8Value> array, CefRefPtr<CefListValue> list)
{
    PageArgumentBudget budget("the page function");
    return v8ArrayToList(array, list, budget);
}

// Turns a process message list into page values, recursing into nested lists. Any type not handled
// below, such as binary or dictionary, becomes null. array must already exist; entries are set by
// index.
void listToV8Array(CefRefPtr<CefListValue> list, CefRefPtr<CefV8Value> array)
{
    if (!list || !array)
        return;
    const size_t size = list->GetSize();
    for (size_t i = 0; i < size; ++i) {
        const int index = static_cast<int>(i);
        CefRefPtr<CefV8Value> value;
        switch (list->GetType(i)) {
            case VTYPE_BOOL: value = CefV8Value::CreateBool(list->GetBool(i)); break;
            case VTYPE_INT: value = CefV8Value::CreateInt(list->GetInt(i)); break;
            case VTYPE_DOUBLE: value = CefV8Value::CreateDouble(list->GetDouble(i)); break;
            case VTYPE_STRING: value = CefV8Value::CreateString(list->GetString(i)); break;
            case VTYPE_LIST: {
                CefRefPtr<CefListValue> sub = list->GetList(i);
                value = CefV8Value::CreateArray(static_cast<int>(sub->GetSize()));
                listToV8Array(sub, value);
                break;
            }
            default: value = CefV8Value::CreateNull(); break;
        }
        array->SetValue(index, value);
    }
}

namespace {

// The browser of the entered context, or null when no page is calling.
CefRefPtr<CefBrowser> currentBrowser()
{
    CefRefPtr<CefV8Context> context = CefV8Context::GetCurrentContext();
    return context ? context->GetBrowser() : nullptr;
}

// True in a frame that may reach the main frame's document: only frames of
// its origin may (cross-origin, sandboxed and data: frames get a security
// error). window and top cannot be replaced by the page.
const char kSameOriginAsMainFrame[] =
    "(function() { try { var d = window.top.document; return d !== undefined && d !== null; }"
    " catch (e) { return false; } })()";

// Missing, null and undefined arguments all count as absent, so f(a, undefined, b) behaves as if
// the second argument were left out.
bool present(const CefV8ValueList& arguments, size_t index)
{
    return arguments.size() > index && arguments[index] && !arguments[index]->IsUndefined();
}

// Misuse that a page API call answers with undefined and no error: the text
// goes to the page's console, where the page's author looks, and to the log.
void warnUnhandled(const CefString& text)
{
    // The warning is always logged. It reaches the console only if the current global still has a
    // console.warn function; a page that replaced it gets the log line alone.
    LOG(WARNING) << text.ToString();
    CefRefPtr<CefV8Context> context = CefV8Context::GetCurrentContext();
    CefRefPtr<CefV8Value> global = context ? context->GetGlobal() : nullptr;
    CefRefPtr<CefV8Value> console = global ? global->GetValue("console") : nullptr;
    CefRefPtr<CefV8Value> warn = console && console->IsObject() ? console->GetValue("warn") : nullptr;
    if (!warn || !warn->IsFunction())
        return;
    CefV8ValueList arguments;
    arguments.push_back(CefV8Value::CreateString(text));
    warn->ExecuteFunction(console, arguments);
}

}  // namespace

// An empty result means the call may go on. Any other text is the exception the handler throws.
// The main frame is always allowed. Other frames run the same-origin probe in their own context,
// and any Eval failure or non-true result refuses the call.
std::string WindowFunctionRefusal(const std::string& function)
{
    // Without a calling page nothing reaches a window (there is no browser to
    // send through); the functions' own checks still apply.
    CefRefPtr<CefV8Context> context = CefV8Context::GetCurrentContext();
    if (!context)
        return std::string();
    CefRefPtr<CefFrame> frame = context->GetFrame();
    if (frame && frame->IsMain())
        return std::string();
    CefRefPtr<CefV8Value> result;
    CefRefPtr<CefV8Exception> failure;
    if (context->Eval(kSameOriginAsMainFrame, CefString(), 1, result, failure) && result && result->IsBool() &&
        result->GetBoolValue())
        return std::string();
    LOG(WARNING) << "cefclient." << function << " refused in a frame of another origin than the main frame";
    return "cefclient." + function +
           " is only available to the main frame and to frames of the main frame's origin; "
           "this frame has another origin";
}

// Returning true with exception set throws in the page. The false path after warnUnhandled gives
// undefined with a console warning instead. The origin check runs before the arguments are looked
// at.
bool SendMessageHandler::Execute(const CefString& name, CefRefPtr<CefV8Value> object, const CefV8ValueList& arguments,
                                 CefRefPtr<CefV8Value>& retval, CefString& exception)
{
    if (name != "sendMessage") {
        exception = "Unexpected call to sendMessage handler.";
        return false;
    }
    const std::string refusal = WindowFunctionRefusal("sendMessage");
    if (!refusal.empty()) {
        exception = refusal;
        return true;
    }
    if (arguments.empty() || !arguments[0] || !arguments[0]->IsString()) {
        exception = "Incorrect parameters to sendMessage";
        return true;
    }
    // Without a browser the message is still checked and built, but it is not sent, and the call
    // still succeeds.
    CefRefPtr<CefBrowser> browser = currentBrowser();
    const CefString messageName = arguments[0]->GetStringValue();
    if (messageName.empty()) {
        exception = "No message name provided in sendMessage";
        warnUnhandled(exception);
        return false;
    }
    // Pages are outside input: they may not forge the system's own messages.
    const std::string nameText = messageName.ToString();
    if (process_messages::IsReservedName(nameText)) {
        exception = "Reserved message name in sendMessage: " + nameText;
        return true;
    }
    CefRefPtr<CefProcessMessage> message = CefProcessMessage::Create(messageName);
    CefRefPtr<CefListValue> args = message->GetArgumentList();
    // A window title is short, as document.title is.
    PageArgumentBudget budget =
        nameText == "setTitle"
            ? PageArgumentBudget("sendMessage", PageArgumentBudget::kMaxTitleLength, "The title given to setTitle")
            : PageArgumentBudget("sendMessage");
    // Arguments are packed without gaps. sendMessage("x", undefined, "a") sends ["a"], while
    // sendMessage("x", [1], "a", "b") sends [[1], "a", "b"]. A second argument that is not an
    // array is ignored.
    size_t next = 0;
    if (present(arguments, 1) && arguments[1]->IsArray()) {
        CefRefPtr<CefListValue> list = CefListValue::Create();
        if (!v8ArrayToList(arguments[1], list, budget)) {
            // An array nested too deeply fails without setting failure_, which is why the fallback
            // text is needed.
            exception = budget.failure().empty() ? "The arguments to sendMessage are nested too deeply or too large"
                                                 : budget.failure();
            return true;
        }
        args->SetList(next++, list);
    }
    // Only the third and fourth arguments are read, and only when they are strings; any others are
    // skipped.
    for (size_t index : {size_t{2}, size_t{3}}) {
        if (!present(arguments, index) || !arguments[index]->IsString())
            continue;
        const CefString text = arguments[index]->GetStringValue();
        if (!budget.takeString(text)) {
            exception = budget.failure();
            return true;
        }
        args->SetString(next++, text);
    }
    if (browser)
        browser->SendProcessMessage(PID_BROWSER, message);
    return true;
}

bool SetMessageCallbackHandler::Execute(const CefString& name, CefRefPtr<CefV8Value> object,
                                        const CefV8ValueList& arguments, CefRefPtr<CefV8Value>& retval,
                                        CefString& exception)
{
    if (name != "setMessageCallback") {
        exception = "Unexpected call to setMessageCallback handler.";
        return false;
    }
    const std::string refusal = WindowFunctionRefusal("setMessageCallback");
    if (!refusal.empty()) {
        exception = refusal;
        return true;
    }
    // Exactly two arguments are accepted. Misuse answers undefined with a console warning rather
    // than throwing.
    if (arguments.size() != 2 || !arguments[0] || !arguments[0]->IsString() || !arguments[1] ||
        !arguments[1]->IsFunction()) {
        exception = "Invalid arguments to setMessageCallback handler";
        warnUnhandled(exception);
        return false;
    }
    CefRefPtr<CefV8Context> context = CefV8Context::GetCurrentContext();
    CefRefPtr<CefBrowser> browser = context ? context->GetBrowser() : nullptr;
    // Without a browser nothing is stored and the call answers undefined.
    if (!browser)
        return false;
    // The current context is stored with the function. A second call for the same name in the same
    // browser leaves the first function in place.
    app_->SetMessageCallback(arguments[0]->GetStringValue().ToString(), browser->GetIdentifier(), context,
                             arguments[1]);
    return true;
}

bool RemoveMessageCallbackHandler::Execute(const CefString& name, CefRefPtr<CefV8Value> object,
                                           const CefV8ValueList& arguments, CefRefPtr<CefV8Value>& retval,
                                           CefString& exception)
{
    if (name != "removeMessageCallback") {
        exception = "Unexpected call to removeMessageCallback handler.";
        return false;
    }
    const std::string refusal = WindowFunctionRefusal("removeMessageCallback");
    if (!refusal.empty()) {
        exception = refusal;
        return true;
    }
    if (arguments.size() != 1 || !arguments[0] || !arguments[0]->IsString()) {
        exception = "Invalid arguments to removeMessageCallback handler";
        warnUnhandled(exception);
        return false;
    }
    CefRefPtr<CefBrowser> browser = currentBrowser();
    if (!browser)
        return false;
    // The page gets true only if a callback for that name was registered in this browser.
    const bool removed =
        app_->RemoveMessageCallback(arguments[0]->GetStringValue().ToString(), browser->GetIdentifier());
    retval = CefV8Value::CreateBool(removed);
    return true;
}

bool SetFileDialogStateHandler::Execute(const CefString& name, CefRefPtr<CefV8Value> object,
                                        const CefV8ValueList& arguments, CefRefPtr<CefV8Value>& retval,
                                        CefString& exception)
{
    static const char kFilesError[] =
        "The first argument to setFileDialogState must be an array containing "
        "either an empty array or an array of strings.";
    static const char kIndexError[] = "The second argument to setFileDialogState must be an integer.";
    // An unexpected name returns false without setting an exception.
    if (name != "setFileDialogState")
        return false;
    const std::string refusal = WindowFunctionRefusal("setFileDialogState");
    if (!refusal.empty()) {
        exception = refusal;
        return true;
    }

    CefRefPtr<CefV8Value> files = arguments.empty() ? nullptr : arguments[0];
    // The expected shape is [[path, ...]]: an outer array of exactly one element that is itself an
    // array. The inner array may be empty.
    bool filesOk = files && files->IsArray() && files->GetArrayLength() == 1;
    CefRefPtr<CefV8Value> paths = filesOk ? files->GetValue(0) : nullptr;
    filesOk = filesOk && paths && paths->IsArray();
    // Each path must be a string. The loop stops at the first one that is not.
    for (int i = 0; filesOk && i < paths->GetArrayLength(); ++i) {
        CefRefPtr<CefV8Value> path = paths->GetValue(i);
        filesOk = path && path->IsString();
    }
    if (!filesOk) {
        exception = kFilesError;
        return true;
    }

    CefRefPtr<CefProcessMessage> message = CefProcessMessage::Create(process_messages::kSetFileDialogState);
    CefRefPtr<CefListValue> args = message->GetArgumentList();
    CefRefPtr<CefListValue> list = CefListValue::Create();
    PageArgumentBudget budget("setFileDialogState");
    // The whole outer array is copied, so args[0] holds [[paths]]. The budget can still refuse it
    // for too many values or characters.
    if (!v8ArrayToList(files, list, budget)) {
        exception = budget.failure();
        return true;
    }
    args->SetList(0, list);

    CefRefPtr<CefV8Value> index = arguments.size() > 1 ? arguments[1] : nullptr;
    // A missing or undefined index is sent as 0. Any value that is not an integer throws.
    if (!index || index->IsUndefined()) {
        args->SetInt(1, 0);
    } else if (index->IsInt()) {
        args->SetInt(1, index->GetIntValue());
    } else {
        exception = kIndexError;
        return true;
    }
    // Without a browser the message is built but not sent, and the call still returns normally.
    if (CefRefPtr<CefBrowser> browser = currentBrowser())
        browser->SendProcessMessage(PID_BROWSER, message);
    return true;
}

// One handler serves every window-state getter by name. The answer comes from the state stored for
// the calling browser, or for id 0 when no browser is calling. An unknown name, or no state,
// returns false.
bool WindowStateFunctionHandler::Execute(const CefString& name, CefRefPtr<CefV8Value> object,
                                         const CefV8ValueList& arguments, CefRefPtr<CefV8Value>& retval,
                                         CefString& exception)
{
    const std::string function = name.ToString();
    LOG(INFO) << "Window state function is being called: " << function;
    // The state of the window whose page calls; a page outside any browser
    // reads the initial values.
    CefRefPtr<CefBrowser> browser = currentBrowser();
    std::shared_ptr<const ClientAppWindowStateManager> state =
        app_->getWindowStateManager(browser ? browser->GetIdentifier() : 0);
    if (!state)
        return false;

    auto flag = [&retval](bool value) {
        LOG(INFO) << "Value is " << (value ? 1 : 0);
        retval = CefV8Value::CreateBool(value);
    };
    auto dimension = [](int value) {
        // kNoLimit becomes Infinity, so the page sees an unbounded size as a number, not as a
        // sentinel value.
        return value == ClientAppWindowStateManager::kNoLimit ? std::numeric_limits<double>::infinity()
                                                              : static_cast<double>(value);
    };
    // Sizes come back as [width, height] doubles, and rectangles as [x, y, width, height]
    // integers.
    auto size = [&retval, &dimension](const CefSize& value) {
        retval = CefV8Value::CreateArray(2);
        retval->SetValue(0, CefV8Value::CreateDouble(dimension(value.width)));
        retval->SetValue(1, CefV8Value::CreateDouble(dimension(value.height)));
    };
    auto rect = [&retval](const CefRect& value) {
        retval = CefV8Value::CreateArray(4);
        retval->SetValue(0, CefV8Value::CreateInt(value.x));
        retval->SetValue(1, CefV8Value::CreateInt(value.y));
        retval->SetValue(2, CefV8Value::CreateInt(value.width));
        retval->SetValue(3, CefV8Value::CreateInt(value.height));
    };

    if (function == "isVisible") {
        flag(state->windowVisible());
    } else if (function == "isFullscreen") {
        flag(state->windowFullscreen());
    } else if (function == "isMaximized") {
        flag(state->windowMaximized());
    } else if (function == "isMinimized") {
        flag(state->windowMinimized());
    } else if (function == "getMaxSize") {
        size(state->maxSize());
    } else if (function == "getMinSize") {
        size(state->minSize());
    } else if (function == "isResizable") {
        retval = CefV8Value::CreateBool(state->resizable());
    } else if (function == "getPosition") {
        rect(state->position());
    } else if (function == "getOuterPosition") {
        rect(state->outerPosition());
    } else if (function == "isZoomEnabled") {
        retval = CefV8Value::CreateBool(state->zoomEnabled());
    } else if (function == "getOrigin") {
        retval = CefV8Value::CreateString(state->origin());
    } else if (function == "getZoomLevel") {
        retval = CefV8Value::CreateInt(state->zoomLevel());
    } else if (function == "isWindowActivated") {
        retval = CefV8Value::CreateBool(state->windowActivated());
    } else if (function == "areAllWindowsActive") {
        retval = CefV8Value::CreateBool(state->allWindowsActivated());
    } else if (function == "isWindowModal") {
        retval = CefV8Value::CreateBool(state->windowModal());
    } else if (function == "isAlwaysOnTop") {
        retval = CefV8Value::CreateBool(state->windowOnTop());
    } else {
        return false;
    }
    return true;
}

bool ReportActivityHandler::Execute(const CefString& name, CefRefPtr<CefV8Value> object,
                                    const CefV8ValueList& arguments, CefRefPtr<CefV8Value>& retval,
                                    CefString& exception)
{
    if (name != "reportUserActivity") {
        exception = "Unexpected call to report user activity handler.";
        return false;
    }
    // No arguments are read, and unlike the other handlers WindowFunctionRefusal is not consulted,
    // so any frame of a browser can report activity.
    CefRefPtr<CefV8Context> context = CefV8Context::GetCurrentContext();
    CefRefPtr<CefBrowser> browser = context ? context->GetBrowser() : nullptr;
    if (browser)
        browser->SendProcessMessage(PID_BROWSER, CefProcessMessage::Create("reportUserActivity"));
    return true;
}

namespace client_renderer {
namespace {

// Tracks the editability of the focused node and carries the renderer side of
// the message router.
class ClientRenderDelegate : public ClientApp::RenderDelegate {
public:
    ClientRenderDelegate() {}

    // The router exists only from here on. Context events and messages that arrive earlier are
    // ignored, and OnProcessMessageReceived returns false for them.
    void OnWebKitInitialized(CefRefPtr<ClientApp> app) override
    {
        CefMessageRouterConfig config;
        messageRouter_ = CefMessageRouterRendererSide::Create(config);
    }

    void OnContextCreated(CefRefPtr<ClientApp> app, CefRefPtr<CefBrowser> browser, CefRefPtr<CefFrame> frame,
                          CefRefPtr<CefV8Context> context) override
    {
        if (messageRouter_)
            messageRouter_->OnContextCreated(browser, frame, context);
    }

    void OnContextReleased(CefRefPtr<ClientApp> app, CefRefPtr<CefBrowser> browser, CefRefPtr<CefFrame> frame,
                           CefRefPtr<CefV8Context> context) override
    {
        if (messageRouter_)
            messageRouter_->OnContextReleased(browser, frame, context);
    }

    void OnFocusedNodeChanged(CefRefPtr<ClientApp> app, CefRefPtr<CefBrowser> browser, CefRefPtr<CefFrame> frame,
                              CefRefPtr<CefDOMNode> node) override
    {
        // Only changes are sent. Because the flag starts false, focusing a non-editable node first
        // sends nothing. The single flag is shared by every browser and frame this delegate sees.
        const bool editable = node && node->IsEditable();
        if (editable == lastNodeIsEditable_)
            return;
        // The flag is updated even without a browser, so that change is never sent later.
        lastNodeIsEditable_ = editable;
        if (!browser)
            return;
        CefRefPtr<CefProcessMessage> message = CefProcessMessage::Create(process_messages::kFocusedNodeChanged);
        message->GetArgumentList()->SetBool(0, editable);
        browser->SendProcessMessage(PID_BROWSER, message);
    }

    bool OnProcessMessageReceived(CefRefPtr<ClientApp> app, CefRefPtr<CefBrowser> browser,
                                  cef_process_id_t sourceProcess, CefRefPtr<CefProcessMessage> message) override
    {
        // True only when the router exists and takes the message. Otherwise ClientApp goes on to
        // its own message names.
        return messageRouter_ && messageRouter_->OnProcessMessageReceived(browser, sourceProcess, message);
    }

private:
    bool lastNodeIsEditable_ = false;
    CefRefPtr<CefMessageRouterRendererSide> messageRouter_;

    IMPLEMENT_REFCOUNTING(ClientRenderDelegate);
};

}  // namespace

void CreateRenderDelegates(ClientApp::RenderDelegateSet& delegates)
{
    // Adds a single delegate, so its router and focus flag are shared by all browsers of this
    // renderer.
    delegates.insert(new ClientRenderDelegate());
}

}  // namespace client_renderer
