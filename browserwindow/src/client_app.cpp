/*
 * ClientApp is the engine application object for both the browser and the renderer process. On the
 * browser side it sets command-line switches and cookie schemes, and it passes the
 * enable-binary-transport switch to each renderer as a bool at index 0 of extraInfo. On the
 * renderer side OnRenderThreadCreated reads that bool, and OnWebKitInitialized registers the
 * channel functions only if the bool was true. Page contexts and browsers drive channel stop,
 * suspend and resume, the cached JSON.stringify values, the message callbacks and windowStates_.
 * Each hook does its own work and then forwards to the matching delegate set.
 */
#include "client_app.h"

#include "client_app_renderer.h"
#include "foundation/log/swallowed.h"
#include "include/base/cef_logging.h"
#include "include/cef_cookie.h"
#include "include/cef_engine_layer.h"
#include "include/cef_process_message.h"
#include "main_message_loop_external_pump.h"
#include "names.h"

ClientApp::ClientApp()
{
    CreateBrowserDelegates(browserDelegates_);
    CreateRenderDelegates(renderDelegates_);
    // Only these two schemes reach the cookie manager in OnContextInitialized;
    // RegisterCustomSchemes leaves this list unchanged.
    cookieableSchemes_.push_back("http");
    cookieableSchemes_.push_back("https");
    windowStates_ = std::make_shared<ClientAppWindowStates>();
}

ClientApp::~ClientApp()
{
    // terminateTransport stops the thread pool and then rethrows any termination failure, so the
    // failure must be caught here.
    try {
        terminateTransport();
    } catch (...) {
        // Nothing may leave a destructor.
        foundation::log::log_swallowed("ClientApp::~ClientApp");
    }
}

void ClientApp::CreateBrowserDelegates(BrowserDelegateSet& delegates) {}

void ClientApp::CreateRenderDelegates(RenderDelegateSet& delegates)
{
    client_renderer::CreateRenderDelegates(delegates);
}

void ClientApp::RegisterCustomSchemes(CefSchemeRegistrar* registrar, std::vector<CefString>& cookieableSchemes)
{
    if (!registrar)
        return;
    // Both custom schemes get the same flag set, in which only the fifth flag is true.
    registrar->AddCustomScheme("veskar", false, false, false, false, true, false);
    registrar->AddCustomScheme("error", false, false, false, false, true, false);
}

void ClientApp::OnBeforeCommandLineProcessing(const CefString& processType, CefRefPtr<CefCommandLine> commandLine)
{
    // processType is not checked, so every process type gets this switch.
    if (commandLine)
        commandLine->AppendSwitch("disable-gpu-shader-disk-cache");
}

void ClientApp::OnRegisterCustomSchemes(CefRawPtr<CefSchemeRegistrar> registrar)
{
    RegisterCustomSchemes(registrar, cookieableSchemes_);
}

void ClientApp::OnContextInitialized()
{
    CreateBrowserDelegates(browserDelegates_);
    CefRefPtr<CefCookieManager> manager = CefCookieManager::GetGlobalManager(nullptr);
    if (manager)
        manager->SetSupportedSchemes(cookieableSchemes_, nullptr);
    for (const auto& delegate : browserDelegates_)
        delegate->OnContextInitialized(this);
}

void ClientApp::OnBeforeChildProcessLaunch(CefRefPtr<CefCommandLine> commandLine)
{
    for (const auto& delegate : browserDelegates_)
        delegate->OnBeforeChildProcessLaunch(this, commandLine);
}

void ClientApp::OnRenderProcessThreadCreated(CefRefPtr<CefListValue> extraInfo)
{
    CefRefPtr<CefCommandLine> commandLine = CefCommandLine::GetGlobalCommandLine();
    // The switch is read in the browser process; a renderer learns of it only through index 0 of
    // extraInfo. Without the switch nothing is written, and the renderer keeps its current
    // binaryTransportEnabled_.
    if (commandLine && commandLine->HasSwitch("enable-binary-transport")) {
        LOG(INFO) << "Found the enable binary transport switch, so enabling it.";
        if (extraInfo)
            extraInfo->SetBool(0, true);
    } else {
        LOG(INFO) << "Didn't find the binary transport switch, so not enabling it.";
    }
    for (const auto& delegate : browserDelegates_)
        delegate->OnRenderProcessThreadCreated(this, extraInfo);
}

void ClientApp::OnScheduleMessagePumpWork(int64 delayMs)
{
    // When no external pump exists, the scheduling request is dropped.
    if (client::MainMessageLoopExternalPump* pump = client::MainMessageLoopExternalPump::Get())
        pump->PostScheduleWork(delayMs);
}

void ClientApp::OnRenderThreadCreated(CefRefPtr<CefListValue> extraInfo)
{
    // For example, if the browser wrote true at index 0, binaryTransportEnabled_ becomes true and
    // OnWebKitInitialized later adds createChannel, sendData and stop. An empty list or a non-bool
    // value leaves the flag untouched.
    if (extraInfo && extraInfo->GetSize() > 0) {
        LOG(INFO) << "The extra_info parameter has information";
        if (extraInfo->GetType(0) == VTYPE_BOOL) {
            binaryTransportEnabled_ = extraInfo->GetBool(0);
            LOG(INFO) << "The extra_info parameter has value " << binaryTransportEnabled_;
        } else {
            LOG(INFO) << "extra_info(0) is not a bool";
        }
    } else {
        LOG(INFO) << "No extra_info found";
    }
    CreateRenderDelegates(renderDelegates_);
    for (const auto& delegate : renderDelegates_)
        delegate->OnRenderThreadCreated(this, extraInfo);
}

void ClientApp::OnWebKitInitialized()
{
    using namespace client_app_extensions;
    // A page the engine drops from its page cache went away for good.
    CefEngineSetCachedPageDroppedHandler([this](CefRefPtr<CefV8Context> context) {
        // A suspended page that is dropped for good has its channels removed, and a StopChannel is
        // sent to the host for each one.
        if (context)
            stopChannelsOf(context);
    });
    // Each extension pairs a page script with a handler that calls back into this ClientApp.
    CefRegisterExtension("v8/cefclientSendMessage", PageScript("send_message.js"), new SendMessageHandler(this));
    CefRegisterExtension("v8/cefclientsetMessageCallback", PageScript("set_message_callback.js"),
                         new SetMessageCallbackHandler(this));
    CefRegisterExtension("v8/cefclientremoveMessageCallback", PageScript("remove_message_callback.js"),
                         new RemoveMessageCallbackHandler(this));
    CefRegisterExtension("v8/cefclientsetFileDialogState", PageScript("set_file_dialog_state.js"),
                         new SetFileDialogStateHandler(this));
    CefRegisterExtension("v8/cefclientclearFileDialogState", PageScript("clear_file_dialog_state.js"),
                         new ClearFileDialogStateHandler(this));
    CefRegisterExtension("v8/cefclientwindowStateFunctions", PageScript("window_state_functions.js"),
                         new WindowStateFunctionHandler(this));
    // This depends on OnRenderThreadCreated having already set the flag; otherwise pages get no
    // channel functions.
    if (binaryTransportEnabled_) {
        LOG(INFO) << "Transport is enabled, adding JS methods";
        CefRegisterExtension("v8/cefclientcreateChannel", PageScript("create_channel.js"),
                             new CreateChannelHandler(this));
        CefRegisterExtension("v8/cefclientsendData", PageScript("send_data.js"), new SendDataHandler(this));
        CefRegisterExtension("v8/cefclientstop", PageScript("stop.js"), new StopHandler(this));
    }
    for (const auto& delegate : renderDelegates_)
        delegate->OnWebKitInitialized(this);
}

void ClientApp::OnBrowserCreated(CefRefPtr<CefBrowser> browser)
{
    for (const auto& delegate : renderDelegates_)
        delegate->OnBrowserCreated(this, browser);
}

void ClientApp::OnBrowserDestroyed(CefRefPtr<CefBrowser> browser)
{
    // Only this browser's channels stop: a renderer may hold several
    // browsers (a pop-up runs in its opener's).
    if (browser) {
        // This stops every channel whose receiver records this browser id and sends StopChannel
        // for each. Only then is the browser's window state discarded.
        stopChannelsOfBrowser(browser->GetIdentifier());
        windowStates_->removeBrowser(browser->GetIdentifier());
    }
    for (const auto& delegate : renderDelegates_)
        delegate->OnBrowserDestroyed(this, browser);
}

std::shared_ptr<const ClientAppWindowStateManager> ClientApp::getWindowStateManager(int browserId) const
{
    return windowStates_->stateOf(browserId);
}

CefRefPtr<CefLoadHandler> ClientApp::GetLoadHandler()
{
    // The first delegate that returns a non-null handler wins, so the order of renderDelegates_
    // decides which one is used.
    for (const auto& delegate : renderDelegates_) {
        CefRefPtr<CefLoadHandler> handler = delegate->GetLoadHandler(this);
        if (handler)
            return handler;
    }
    return nullptr;
}

void ClientApp::OnContextCreated(CefRefPtr<CefBrowser> browser, CefRefPtr<CefFrame> frame,
                                 CefRefPtr<CefV8Context> context)
{
    // A new top document is not the host's about:blank page until the
    // browser process says so for its commit (which this process sees after
    // the document came up here): a document that replaced the host's page
    // never runs under that page's word.
    if (browser && frame && frame->IsMain()) {
        // The message is built here and applied directly to windowStates_, never sent anywhere. It
        // marks kHostBlankTop false for this browser.
        CefRefPtr<CefProcessMessage> replaced = CefProcessMessage::Create(process_messages::kWindowState);
        replaced->GetArgumentList()->SetString(0, window_state_keys::kHostBlankTop);
        replaced->GetArgumentList()->SetBool(1, false);
        windowStates_->processWindowStateMessage(browser->GetIdentifier(), replaced);
    }
    // Before anything else runs in the new global.
    if (context && frame && frame->IsMain()) {
        // The function object is stored together with its context, so a page that later overwrites
        // JSON.stringify does not change the stored value. OnContextReleased removes the entry.
        CefRefPtr<CefV8Value> global = context->GetGlobal();
        CefRefPtr<CefV8Value> json = global ? global->GetValue("JSON") : nullptr;
        CefRefPtr<CefV8Value> stringify = json && json->IsObject() ? json->GetValue("stringify") : nullptr;
        if (stringify && stringify->IsFunction())
            serializers_.emplace_back(context, stringify);
    }
    // Back from the page cache: the page's channels take data again.
    if (context && frame && frame->IsMain())
        resumeChannelsOf(context);
    // Delegates run after the channels are resumed, so they already see the page's channels taking
    // data.
    for (const auto& delegate : renderDelegates_)
        delegate->OnContextCreated(this, browser, frame, context);

    if (context) {
        // Unlike the steps above, this applies to every frame: each gets its own
        // reportUserActivity, followed by user_activity.js run with the frame's URL as the source.
        CefRefPtr<CefV8Value> function = CefV8Value::CreateFunction("reportUserActivity", new ReportActivityHandler());
        CefRefPtr<CefV8Value> global = context->GetGlobal();
        if (global)
            global->SetValue("reportUserActivity", function, V8_PROPERTY_ATTRIBUTE_NONE);
    }
    if (frame)
        frame->ExecuteJavaScript(client_app_extensions::PageScript("user_activity.js"), frame->GetURL(), 0);
}

void ClientApp::OnContextReleased(CefRefPtr<CefBrowser> browser, CefRefPtr<CefFrame> frame,
                                  CefRefPtr<CefV8Context> context)
{
    // Delegates run first, while the serializer and callback entries for this context still exist.
    for (const auto& delegate : renderDelegates_)
        delegate->OnContextReleased(this, browser, frame, context);
    if (!context)
        return;
    // erase returns the next element, which keeps the iterator valid while entries are removed.
    for (auto it = serializers_.begin(); it != serializers_.end();) {
        if (it->first->IsSame(context))
            it = serializers_.erase(it);
        else
            ++it;
    }
    // The page went: its channels go with it. Into the page cache, they wait
    // for its return (or its browser's end).
    if (frame && frame->IsMain()) {
        // If a main page is navigated away but kept in the page cache, its channels are only
        // suspended, and OnContextCreated resumes them on return. If it is not cached, its
        // channels are stopped and the host is told.
        if (CefEngineContextInPageCache(context))
            suspendChannelsOf(context);
        else
            stopChannelsOf(context);
    }
    // Entries whose stored context is null are never matched here, so they stay.
    for (auto it = messageCallbacks_.begin(); it != messageCallbacks_.end();) {
        if (it->second.first && it->second.first->IsSame(context))
            it = messageCallbacks_.erase(it);
        else
            ++it;
    }
}

void ClientApp::OnUncaughtException(CefRefPtr<CefBrowser> browser, CefRefPtr<CefFrame> frame,
                                    CefRefPtr<CefV8Context> context, CefRefPtr<CefV8Exception> exception,
                                    CefRefPtr<CefV8StackTrace> stackTrace)
{
    for (const auto& delegate : renderDelegates_)
        delegate->OnUncaughtException(this, browser, frame, context, exception, stackTrace);
}

void ClientApp::OnFocusedNodeChanged(CefRefPtr<CefBrowser> browser, CefRefPtr<CefFrame> frame,
                                     CefRefPtr<CefDOMNode> node)
{
    for (const auto& delegate : renderDelegates_)
        delegate->OnFocusedNodeChanged(this, browser, frame, node);
}

// The wrong function name is the only case that returns false. Every other refusal returns true
// with an exception, which is raised in the calling page. The checks run in a fixed order: name,
// window refusal, no arguments, then trusted origin.
bool ClearFileDialogStateHandler::Execute(const CefString& name, CefRefPtr<CefV8Value> object,
                                          const CefV8ValueList& arguments, CefRefPtr<CefV8Value>& retval,
                                          CefString& exception)
{
    if (name != "clearFileDialogState") {
        exception = "Unexpected call to clearFileDialogState handler.";
        return false;
    }
    const std::string refusal = WindowFunctionRefusal("clearFileDialogState");
    if (!refusal.empty()) {
        exception = refusal;
        return true;
    }
    if (!arguments.empty()) {
        exception = "Invalid arguments to clearFileDialogState handler";
        return true;
    }
    // The preset is the trusted origin's: a page of another origin may not
    // take it away either. The browser process checks the origin sent along.
    const std::string trustRefusal = TrustedOriginRefusal(*app_, "clearFileDialogState");
    if (!trustRefusal.empty()) {
        exception = trustRefusal;
        return true;
    }
    CefRefPtr<CefV8Context> context = CefV8Context::GetCurrentContext();
    CefRefPtr<CefBrowser> browser = context ? context->GetBrowser() : nullptr;
    // Without a browser for the current context, nothing is sent, and the call still reports
    // success.
    if (browser) {
        CefRefPtr<CefProcessMessage> message = CefProcessMessage::Create(process_messages::kClearFileDialogState);
        // The calling document's origin goes along so that the browser process can make its own
        // check.
        message->GetArgumentList()->SetString(0, CallingDocumentTrustOrigin(*app_));
        browser->SendProcessMessage(PID_BROWSER, message);
    }
    return true;
}

extern "C" __attribute__((visibility("default"))) CefApp* qxveskarwindow_create_renderer_app()
{
    // No reference is taken here: the engine wraps the object in a CefRefPtr.
    return new ClientApp();
}

void ClientAppRegisterRendererFactory()
{
    // The factory function is handed to the engine under kClientAppFactorySymbol, so the engine
    // creates the renderer ClientApp through it.
    CefEngineSetRendererApp(&qxveskarwindow_create_renderer_app, kClientAppFactorySymbol);
}
