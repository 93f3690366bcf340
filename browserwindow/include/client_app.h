// The one CEF application object of every process of the browser-window
// executable: browser-process set-up (command line, schemes, cookies, binary
// transport flag for renderers) and the renderer half (page JavaScript API,
// page callbacks, window-state cache, binary channel).
#pragma once

#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "foundation/core/thread_annotations.h"
#include "include/cef_app.h"
#include "include/cef_browser_process_handler.h"
#include "include/cef_render_process_handler.h"
#include "include/cef_v8.h"

class ClientAppWindowStateManager;
class ClientAppWindowStates;
class ChannelRequests;
class ChannelQueueBudget;
class VeskarDataReceiver;
namespace cef {
namespace transport {
class CEFTransportSession;
class CEFTransportAPI;
}  // namespace transport
}  // namespace cef
namespace foundation {
namespace veltrane {
namespace threadpool {
class IOServiceThreadpool;
}  // namespace threadpool
}  // namespace veltrane
}  // namespace foundation

class ClientApp : public CefApp, public CefBrowserProcessHandler, public CefRenderProcessHandler {
public:
    // Browser-process extension point; every operation defaults to nothing.
    class BrowserDelegate : public virtual CefBaseRefCounted {
    public:
        virtual void OnContextInitialized(CefRefPtr<ClientApp> /*app*/) {}
        virtual void OnBeforeChildProcessLaunch(CefRefPtr<ClientApp> /*app*/, CefRefPtr<CefCommandLine> /*commandLine*/)
        {}
        virtual void OnRenderProcessThreadCreated(CefRefPtr<ClientApp> /*app*/, CefRefPtr<CefListValue> /*extraInfo*/)
        {}
    };

    // Renderer extension point; every operation defaults to nothing.
    class RenderDelegate : public virtual CefBaseRefCounted {
    public:
        virtual void OnRenderThreadCreated(CefRefPtr<ClientApp> /*app*/, CefRefPtr<CefListValue> /*extraInfo*/) {}
        virtual void OnWebKitInitialized(CefRefPtr<ClientApp> /*app*/) {}
        virtual void OnBrowserCreated(CefRefPtr<ClientApp> /*app*/, CefRefPtr<CefBrowser> /*browser*/) {}
        virtual void OnBrowserDestroyed(CefRefPtr<ClientApp> /*app*/, CefRefPtr<CefBrowser> /*browser*/) {}
        virtual CefRefPtr<CefLoadHandler> GetLoadHandler(CefRefPtr<ClientApp> /*app*/) { return nullptr; }
        virtual void OnContextCreated(CefRefPtr<ClientApp> /*app*/, CefRefPtr<CefBrowser> /*browser*/,
                                      CefRefPtr<CefFrame> /*frame*/, CefRefPtr<CefV8Context> /*context*/)
        {}
        virtual void OnContextReleased(CefRefPtr<ClientApp> /*app*/, CefRefPtr<CefBrowser> /*browser*/,
                                       CefRefPtr<CefFrame> /*frame*/, CefRefPtr<CefV8Context> /*context*/)
        {}
        virtual void OnUncaughtException(CefRefPtr<ClientApp> /*app*/, CefRefPtr<CefBrowser> /*browser*/,
                                         CefRefPtr<CefFrame> /*frame*/, CefRefPtr<CefV8Context> /*context*/,
                                         CefRefPtr<CefV8Exception> /*exception*/,
                                         CefRefPtr<CefV8StackTrace> /*stackTrace*/)
        {}
        virtual void OnFocusedNodeChanged(CefRefPtr<ClientApp> /*app*/, CefRefPtr<CefBrowser> /*browser*/,
                                          CefRefPtr<CefFrame> /*frame*/, CefRefPtr<CefDOMNode> /*node*/)
        {}
        virtual bool OnProcessMessageReceived(CefRefPtr<ClientApp> /*app*/, CefRefPtr<CefBrowser> /*browser*/,
                                              cef_process_id_t /*sourceProcess*/,
                                              CefRefPtr<CefProcessMessage> /*message*/)
        {
            return false;
        }
    };

    typedef std::set<CefRefPtr<BrowserDelegate>> BrowserDelegateSet;
    typedef std::set<CefRefPtr<RenderDelegate>> RenderDelegateSet;

    ClientApp();
    ClientApp(const ClientApp&) = delete;
    ClientApp& operator=(const ClientApp&) = delete;
    ~ClientApp() override;

    static void CreateBrowserDelegates(BrowserDelegateSet& delegates);
    static void CreateRenderDelegates(RenderDelegateSet& delegates);
    static void RegisterCustomSchemes(CefSchemeRegistrar* registrar, std::vector<CefString>& cookieableSchemes);

    // CefApp
    void OnBeforeCommandLineProcessing(const CefString& processType, CefRefPtr<CefCommandLine> commandLine) override;
    void OnRegisterCustomSchemes(CefRawPtr<CefSchemeRegistrar> registrar) override;
    CefRefPtr<CefBrowserProcessHandler> GetBrowserProcessHandler() override { return this; }
    CefRefPtr<CefRenderProcessHandler> GetRenderProcessHandler() override { return this; }

    // CefBrowserProcessHandler
    void OnContextInitialized() override;
    void OnBeforeChildProcessLaunch(CefRefPtr<CefCommandLine> commandLine) override;
    void OnRenderProcessThreadCreated(CefRefPtr<CefListValue> extraInfo) override;
    void OnScheduleMessagePumpWork(int64 delayMs) override;

    // CefRenderProcessHandler
    void OnRenderThreadCreated(CefRefPtr<CefListValue> extraInfo) override;
    void OnWebKitInitialized() override;
    void OnBrowserCreated(CefRefPtr<CefBrowser> browser) override;
    void OnBrowserDestroyed(CefRefPtr<CefBrowser> browser) override;
    CefRefPtr<CefLoadHandler> GetLoadHandler() override;
    void OnContextCreated(CefRefPtr<CefBrowser> browser, CefRefPtr<CefFrame> frame,
                          CefRefPtr<CefV8Context> context) override;
    void OnContextReleased(CefRefPtr<CefBrowser> browser, CefRefPtr<CefFrame> frame,
                           CefRefPtr<CefV8Context> context) override;
    void OnUncaughtException(CefRefPtr<CefBrowser> browser, CefRefPtr<CefFrame> frame, CefRefPtr<CefV8Context> context,
                             CefRefPtr<CefV8Exception> exception, CefRefPtr<CefV8StackTrace> stackTrace) override;
    void OnFocusedNodeChanged(CefRefPtr<CefBrowser> browser, CefRefPtr<CefFrame> frame,
                              CefRefPtr<CefDOMNode> node) override;
    bool OnProcessMessageReceived(CefRefPtr<CefBrowser> browser, CefProcessId sourceProcess,
                                  CefRefPtr<CefProcessMessage> message) override;

    // The window state of the browser |browserId| as its renderer last heard
    // of it; the initial values for a browser of which nothing was heard.
    std::shared_ptr<const ClientAppWindowStateManager> getWindowStateManager(int browserId) const;
    // The window-state caches of this renderer's browsers.
    std::shared_ptr<ClientAppWindowStates> getWindowStates() const { return windowStates_; }

    // Page callbacks registered with cefclient.setMessageCallback.
    void SetMessageCallback(const std::string& name, int browserId, CefRefPtr<CefV8Context> context,
                            CefRefPtr<CefV8Value> function);
    bool RemoveMessageCallback(const std::string& name, int browserId);
    void processRemoveCallbacksMessage();
    bool processExecuteJavaScript(CefRefPtr<CefProcessMessage> message, CefRefPtr<CefBrowser> browser);
    bool processSetTitle(CefRefPtr<CefProcessMessage> message, CefRefPtr<CefBrowser> browser);
    bool processSetExchangeURI(CefRefPtr<CefProcessMessage> message, CefRefPtr<CefBrowser> browser);
    bool processCallbackMessage(CefRefPtr<CefProcessMessage> message, CefRefPtr<CefBrowser> browser);

    // Renderer end of the binary data channel (client_app_channel.cpp).
    void initializeTransport();
    void terminateTransport();
    void createChannel(std::string channelName, CefRefPtr<CefV8Value> callback, CefRefPtr<CefV8Value> scope,
                       CefRefPtr<CefV8Context> context);
    void stopChannel(std::string channelName);
    // The host refused `registration` (a channel's budget, which the page's
    // later calls for the name keep): the page loses the name (unless it
    // stopped and made the channel again since) and hears why. Any thread.
    static void channelRefused(const std::string& channelName, const std::weak_ptr<ChannelQueueBudget>& registration);
    // The stop hook: the host ended the hold of this renderer's page on
    // `channelName` (it bound the name to another window). The page loses
    // the name and hears why, as for a refusal. Transport threads.
    static bool hostEndedChannel(const std::string& channelName, const std::string& sourceExchange);
    // Stops the channels whose page ran in `context` (navigation, reload,
    // close), as if the page had stopped them.
    void stopChannelsOf(CefRefPtr<CefV8Context> context);
    // The page of `context` went into the engine's page cache: its channels
    // take no data until it comes back (resumeChannelsOf), the host keeps
    // them.
    void suspendChannelsOf(CefRefPtr<CefV8Context> context);
    void resumeChannelsOf(CefRefPtr<CefV8Context> context);
    // Stops the channels of the pages of browser `browserId` (it went away);
    // other browsers of this renderer keep theirs.
    void stopChannelsOfBrowser(int browserId);
    // False when a page of another origin or another browser (or another page
    // of an opaque origin) holds |channelName|; otherwise records the caller
    // as its holder.
    static bool claimChannel(const std::string& channelName, const std::string& origin,
                             CefRefPtr<CefV8Context> context);
    void sendData(std::string channelName, CefRefPtr<CefV8Value> data);
    // The data hook: runs on transport threads, queues the block for the
    // channel's page callback once the channel has room (waiting a bounded
    // time). False when the channel has no receiver or no room in time.
    static bool deliverData(const std::string& channelName, std::unique_ptr<unsigned char[]> data,
                            const unsigned long& size);
    // Channels of this renderer, one receiver per name.
    static qx::Mutex veskarDataReceiverMapMutex_;
    static std::map<std::string, std::shared_ptr<VeskarDataReceiver>> veskarDataReceiverMap_
        QX_GUARDED_BY(veskarDataReceiverMapMutex_);
    static std::once_flag setDataDeliverFcnFlag_;

    bool binaryTransportEnabled() const { return binaryTransportEnabled_; }

    typedef std::map<std::pair<std::string, int>, std::pair<CefRefPtr<CefV8Context>, CefRefPtr<CefV8Value>>>
        CallbackMap;

private:
    // JSON.stringify of each main frame's context as it was before the page's
    // code ran: script results do not depend on what the page did to JSON.
    CefRefPtr<CefV8Value> serializerOf(CefRefPtr<CefV8Context> context) const;

    CallbackMap messageCallbacks_;
    std::vector<std::pair<CefRefPtr<CefV8Context>, CefRefPtr<CefV8Value>>> serializers_;
    BrowserDelegateSet browserDelegates_;
    RenderDelegateSet renderDelegates_;
    std::vector<CefString> cookieableSchemes_;
    // One window-state cache per browser of this renderer.
    std::shared_ptr<ClientAppWindowStates> windowStates_;

    // Binary data channel (renderer).
    bool binaryTransportEnabled_ = false;
    std::once_flag transportOnce_;
    bool transportInitialized_ = false;
    std::shared_ptr<cef::transport::CEFTransportSession> transportSession_;
    std::shared_ptr<cef::transport::CEFTransportAPI> transportApi_;
    unsigned long threadCount_ = 4;
    std::shared_ptr<foundation::veltrane::threadpool::IOServiceThreadpool> threadPool_;
    // Registrations and stops go to the host one after the other, without
    // blocking the renderer thread.
    std::shared_ptr<ChannelRequests> channelRequests_;
    std::string hostExchangeName_;
    std::string exchangeURI_;

    IMPLEMENT_REFCOUNTING(ClientApp);
};

// V8 handler of cefclient.clearFileDialogState.
class ClearFileDialogStateHandler : public CefV8Handler {
public:
    explicit ClearFileDialogStateHandler(CefRefPtr<ClientApp> app) : app_(app) {}
    bool Execute(const CefString& name, CefRefPtr<CefV8Value> object, const CefV8ValueList& arguments,
                 CefRefPtr<CefV8Value>& retval, CefString& exception) override;

private:
    CefRefPtr<ClientApp> app_;
    IMPLEMENT_REFCOUNTING(ClearFileDialogStateHandler);
};

// The factory the engine's web extension calls to obtain the renderer's
// application object: a new ClientApp, not yet referenced (the engine holds
// it in a CefRefPtr).
extern "C" CefApp* qxveskarwindow_create_renderer_app();
inline constexpr char kClientAppFactorySymbol[] = "qxveskarwindow_create_renderer_app";

// Tells the engine to run ClientApp's renderer half in its web processes.
// Called by AppInitialize; call it before CefInitialize when initialising the
// engine another way.
void ClientAppRegisterRendererFactory();
