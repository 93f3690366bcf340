// Renderer end of the binary data channel: the page functions
// cefclient.createChannel, cefclient.stop and cefclient.sendData, the client
// transport to the host, and the channels of this renderer.
#include "client_app_channel.h"

#include <algorithm>
#include <cstdlib>
#include <deque>
#include <utility>

#include "cef/transport/CEFTransportSession.h"
#include "cefexchange/messages.h"
#include "cefexchange/requests.h"
#include "client_app_renderer.h"
#include "foundation/i18n/unicode.h"
#include "foundation/text/number.h"
#include "foundation/text/utf.h"
#include "include/base/cef_logging.h"
#include "include/cef_engine_layer.h"
#include "include/cef_task.h"

qx::Mutex ClientApp::veskarDataReceiverMapMutex_;
std::map<std::string, std::shared_ptr<VeskarDataReceiver>> ClientApp::veskarDataReceiverMap_;
std::once_flag ClientApp::setDataDeliverFcnFlag_;

namespace {

const char kApplicationName[] = "CEF";
const char kApplicationVersion[] = "CURRENT_VESKAR_VERSION";

// A well-formed UTF-16 page string as a valid channel name.
bool channelNameFromPage(CefRefPtr<CefV8Value> value, std::string& name)
{
    if (!value || !value->IsString())
        return false;
    const std::u16string text = value->GetStringValue().ToString16();
    if (foundation::text::first_invalid_utf16(text) != foundation::text::npos)
        return false;
    name = foundation::i18n::to_string(text);
    return cefexchange::isValidChannelName(name);
}

const char kInvalidChannelName[] =
    "Invalid channel name: a non-empty string of at most 256 bytes of UTF-8 "
    "is expected.";

}  // namespace

// ---------------------------------------------------------------------------
// Transport

void ClientApp::initializeTransport()
{
    LOG(INFO) << "Initializing transport...";
    if (!channelRequests_)
        channelRequests_ = std::make_shared<ChannelRequests>();
    if (exchangeURI_.empty()) {
        LOG(INFO) << "InitializeTransport called even though no URI is specified, "
                     "aborting.";
        channelRequests_->setHost(std::string());
        return;
    }
    transportInitialized_ = true;
    try {
        transportSession_ = cef::transport::CEFTransportSession::create();
        threadPool_ = foundation::veltrane::threadpool::IOServiceThreadpool::createThreadpool(threadCount_);
        transportSession_->initStack(threadPool_, kApplicationName, kApplicationVersion);
        transportApi_ = transportSession_->createTransport("");
        hostExchangeName_ =
            transportApi_->connectToServer(foundation::i18n::to_ustring(exchangeURI_), [] {}).partnerName;
    } catch (const std::exception& error) {
        // The page keeps working; its channel requests then fail.
        LOG(ERROR) << "Transport failed: " << error.what();
    }
    channelRequests_->setHost(hostExchangeName_);
    LOG(INFO) << "Transport Initialized.";
}

void ClientApp::terminateTransport()
{
    LOG(INFO) << "Terminating transport...";
    LOG(INFO) << "Is Transport Initialized? " << transportInitialized_;
    if (channelRequests_)
        channelRequests_->stop();
    if (!transportInitialized_) {
        LOG(INFO) << "Transport not intialized. No need to terminate.";
        return;
    }
    transportInitialized_ = false;
    if (transportSession_)
        transportSession_->release();
    std::exception_ptr failure;
    if (transportApi_) {
        try {
            std::shared_future<unsigned int> ended = transportApi_->terminate(false);
            // Bounded: a host that never confirms cannot hold the renderer.
            if (ended.valid() && ended.wait_for(ChannelRequests::kReplyTimeout) == std::future_status::ready)
                ended.get();
        } catch (...) {
            failure = std::current_exception();
        }
    }
    if (threadPool_)
        threadPool_->stop();
    LOG(INFO) << "Transport termination done";
    if (failure)
        std::rethrow_exception(failure);
}

// ---------------------------------------------------------------------------
// Channels

void ClientApp::createChannel(std::string channelName, CefRefPtr<CefV8Value> callback, CefRefPtr<CefV8Value> scope,
                              CefRefPtr<CefV8Context> context)
{
    LOG(INFO) << "Calling createChannel in ClientApp for channel: " << channelName;
    std::call_once(setDataDeliverFcnFlag_, [] {
        cefexchange::setDataToCEFDeliverFuncPtr(&ClientApp::deliverData);
        cefexchange::setStopChannelFuncPtr(&ClientApp::hostEndedChannel);
    });
    std::shared_ptr<VeskarDataReceiver> created;
    std::shared_ptr<VeskarDataReceiver> cached;
    {
        qx::MutexLock lock(veskarDataReceiverMapMutex_);
        auto it = veskarDataReceiverMap_.find(channelName);
        // A page of the window made the channel while the one that held it
        // sits in the page cache: the new page takes it over, as if the
        // cached one had stopped it.
        if (it != veskarDataReceiverMap_.end() && it->second->suspended()) {
            cached = std::move(it->second);
            veskarDataReceiverMap_.erase(it);
            it = veskarDataReceiverMap_.end();
        }
        // A new callback keeps the channel's queue and its room.
        auto budget = it != veskarDataReceiverMap_.end()
                          ? it->second->budget()
                          : std::make_shared<ChannelQueueBudget>(ChannelQueueSettings::current().bytes);
        auto receiver = std::make_shared<VeskarDataReceiver>(channelName, callback, scope, context, budget);
        if (it == veskarDataReceiverMap_.end()) {
            LOG(INFO) << "Create new binary channel: " << channelName;
            veskarDataReceiverMap_.emplace(channelName, receiver);
            created = std::move(receiver);
        } else {
            LOG(INFO) << "Binary channel " << channelName << " already exists. Update callback for this channel.";
            it->second = std::move(receiver);
        }
    }
    if (created) {
        if (!channelRequests_)
            channelRequests_ = std::make_shared<ChannelRequests>();
        if (cached) {
            LOG(INFO) << "The page of channel " << channelName << " in the page cache gives it up.";
            if (cached->budget())
                cached->budget()->close();
            channelRequests_->submit(boost::make_shared<const cefexchange::StopChannel>(channelName));
        }
        CefRefPtr<CefBrowser> browser = context ? context->GetBrowser() : nullptr;
        // The registration is the channel's queue budget, which outlives the
        // receivers a page makes anew while the host has not answered yet.
        std::weak_ptr<ChannelQueueBudget> registration = created->budget();
        channelRequests_->submitRegistration(
            channelName, cefexchange::localExchangeName(), browser ? browser->GetIdentifier() : 0,
            [channelName, registration] { channelRefused(channelName, registration); });
    }
}

namespace {

// Raises `text` in the page of `context` as an uncaught error of its own, as
// a failed call would, once the current task is done.
void raiseInPage(CefRefPtr<CefV8Context> context, const std::string& text)
{
    if (!context || !context->IsValid() || !context->Enter())
        return;
    CefRefPtr<CefV8Value> raise;
    CefRefPtr<CefV8Exception> failure;
    // Named after the page, so that the page's error handlers see the text
    // (a script of no origin reaches them as "Script error.").
    CefRefPtr<CefFrame> frame = context->GetFrame();
    const CefString source = frame ? frame->GetURL() : CefString();
    if (context->Eval("(function(m) { setTimeout(function() { throw new Error(m); }, 0); })", source, 1, raise,
                      failure) &&
        raise && raise->IsFunction()) {
        CefV8ValueList arguments;
        arguments.push_back(CefV8Value::CreateString(text));
        raise->ExecuteFunction(nullptr, arguments);
    }
    context->Exit();
}

const char kRefusedText[] =
    ": it is held by a page of another window or renderer, or bound to another window, or this window has closed";

// Runs on the renderer thread of the refused page.
class ChannelRefusedTask : public CefTask {
public:
    ChannelRefusedTask(std::string channelName, std::weak_ptr<ChannelQueueBudget> registration, std::string why)
        : channelName_(std::move(channelName)), registration_(std::move(registration)), why_(std::move(why))
    {}
    void Execute() override
    {
        const std::shared_ptr<ChannelQueueBudget> registration = registration_.lock();
        if (!registration)
            return;
        std::shared_ptr<VeskarDataReceiver> refused;
        {
            // Only the page whose registration was refused loses the name,
            // with the callback it gave last; one that made the channel anew
            // since (after a stop) waits for its own answer.
            qx::MutexLock lock(ClientApp::veskarDataReceiverMapMutex_);
            auto it = ClientApp::veskarDataReceiverMap_.find(channelName_);
            if (it == ClientApp::veskarDataReceiverMap_.end() || it->second->budget() != registration)
                return;
            refused = std::move(it->second);
            ClientApp::veskarDataReceiverMap_.erase(it);
        }
        registration->close();
        LOG(WARNING) << "The host ended the channel " << channelName_;
        raiseInPage(refused->context(), why_);
    }

private:
    const std::string channelName_;
    const std::weak_ptr<ChannelQueueBudget> registration_;
    const std::string why_;
    IMPLEMENT_REFCOUNTING(ChannelRefusedTask);
};

}  // namespace

void ClientApp::channelRefused(const std::string& channelName, const std::weak_ptr<ChannelQueueBudget>& registration)
{
    // The receiver is looked at on the renderer thread only: its page values
    // must not be let go here.
    CefRefPtr<CefTaskRunner> runner = CefTaskRunner::GetForThread(TID_RENDERER);
    if (runner)
        runner->PostTask(new ChannelRefusedTask(
            channelName, registration,
            "cefclient.createChannel: the host refused the channel name " + channelName + kRefusedText));
}

bool ClientApp::hostEndedChannel(const std::string& channelName, const std::string& /*sourceExchange*/)
{
    // This renderer's exchange is reached only through the session it opened
    // to the host: the stop is the host's.
    std::shared_ptr<VeskarDataReceiver> receiver;
    {
        qx::MutexLock lock(veskarDataReceiverMapMutex_);
        auto it = veskarDataReceiverMap_.find(channelName);
        if (it != veskarDataReceiverMap_.end())
            receiver = it->second;
    }
    if (!receiver)
        return true;
    CefRefPtr<CefTaskRunner> runner = CefTaskRunner::GetForThread(TID_RENDERER);
    if (runner)
        runner->PostTask(new ChannelRefusedTask(channelName, receiver->budget(),
                                                "cefclient: the host gave the channel " + channelName +
                                                    " to another window; this page no longer holds it"));
    return true;
}

namespace {

// Who holds each channel name: the origin, browser and context of the page
// that made it.
struct ChannelHolder {
    std::string origin;
    int browserId = 0;
    CefRefPtr<CefV8Context> context;
};
std::map<std::string, ChannelHolder>& channelHolders() QX_REQUIRES(ClientApp::veskarDataReceiverMapMutex_)
{
    static std::map<std::string, ChannelHolder> holders;
    return holders;
}

}  // namespace

bool ClientApp::claimChannel(const std::string& channelName, const std::string& origin, CefRefPtr<CefV8Context> context)
{
    CefRefPtr<CefBrowser> browser = context ? context->GetBrowser() : nullptr;
    const int browserId = browser ? browser->GetIdentifier() : 0;
    qx::MutexLock lock(veskarDataReceiverMapMutex_);
    auto& holders = channelHolders();
    auto holder = holders.find(channelName);
    if (veskarDataReceiverMap_.count(channelName) > 0 && holder != holders.end()) {
        // Opaque origins ("null") match only their own page; another
        // window's page never matches, whatever its origin.
        const bool sameOrigin = !origin.empty() && origin != "null" && holder->second.origin == origin &&
                                holder->second.browserId == browserId;
        const bool samePage = holder->second.context && context && holder->second.context->IsSame(context);
        if (!sameOrigin && !samePage)
            return false;
    }
    holders[channelName] = ChannelHolder{origin, browserId, context};
    return true;
}

void ClientApp::stopChannel(std::string channelName)
{
    LOG(INFO) << "Calling stopChannel in ClientApp for channel: " << channelName;
    std::shared_ptr<VeskarDataReceiver> stopped;
    {
        qx::MutexLock lock(veskarDataReceiverMapMutex_);
        auto it = veskarDataReceiverMap_.find(channelName);
        if (it != veskarDataReceiverMap_.end()) {
            stopped = std::move(it->second);
            veskarDataReceiverMap_.erase(it);
        }
    }
    if (!stopped)
        return;
    // Blocks waiting for room are refused now.
    if (stopped->budget())
        stopped->budget()->close();
    if (channelRequests_)
        channelRequests_->submit(boost::make_shared<const cefexchange::StopChannel>(channelName));
}

void ClientApp::stopChannelsOf(CefRefPtr<CefV8Context> context)
{
    std::vector<std::string> names;
    {
        qx::MutexLock lock(veskarDataReceiverMapMutex_);
        for (const auto& entry : veskarDataReceiverMap_) {
            CefRefPtr<CefV8Context> own = entry.second->context();
            if (own && own->IsSame(context))
                names.push_back(entry.first);
        }
    }
    for (const std::string& name : names) {
        LOG(INFO) << "The page of channel " << name << " went away; stopping the channel.";
        stopChannel(name);
    }
}

void ClientApp::suspendChannelsOf(CefRefPtr<CefV8Context> context)
{
    qx::MutexLock lock(veskarDataReceiverMapMutex_);
    for (const auto& entry : veskarDataReceiverMap_) {
        CefRefPtr<CefV8Context> own = entry.second->context();
        if (own && own->IsSame(context)) {
            LOG(INFO) << "The page of channel " << entry.first << " went into the page cache.";
            entry.second->setSuspended(true);
        }
    }
}

void ClientApp::resumeChannelsOf(CefRefPtr<CefV8Context> context)
{
    qx::MutexLock lock(veskarDataReceiverMapMutex_);
    for (const auto& entry : veskarDataReceiverMap_) {
        CefRefPtr<CefV8Context> own = entry.second->context();
        if (own && own->IsSame(context))
            entry.second->setSuspended(false);
    }
}

void ClientApp::stopChannelsOfBrowser(int browserId)
{
    std::vector<std::string> names;
    {
        qx::MutexLock lock(veskarDataReceiverMapMutex_);
        for (const auto& entry : veskarDataReceiverMap_)
            if (entry.second->browserId() == browserId)
                names.push_back(entry.first);
    }
    for (const std::string& name : names) {
        LOG(INFO) << "The browser of channel " << name << " went away; stopping the channel.";
        stopChannel(name);
    }
}

void ClientApp::sendData(std::string channelName, CefRefPtr<CefV8Value> data)
{
    // No page-to-host data path exists; the call is only logged.
    LOG(ERROR) << "Calling sendData in ClientApp for channel: " << channelName;
}

bool ClientApp::deliverData(const std::string& channelName, std::unique_ptr<unsigned char[]> data,
                            const unsigned long& size)
{
    std::shared_ptr<VeskarDataReceiver> receiver;
    {
        qx::MutexLock lock(veskarDataReceiverMapMutex_);
        auto it = veskarDataReceiverMap_.find(channelName);
        if (it != veskarDataReceiverMap_.end())
            receiver = it->second;
    }
    if (!receiver) {
        LOG(WARNING) << "Data dropped. Did not find the callback in deliverData "
                        "for channel: "
                     << channelName;
        return false;
    }
    return receiver->deliverData(channelName, data.release(), size);
}

// ---------------------------------------------------------------------------
// Page functions

namespace {

// False, with the page's exception text, when the calling page may not use
// |channelName| because a page of another origin holds it.
bool claimChannelForCaller(const std::string& channelName, CefString& exception)
{
    // The document's origin as the engine holds it ("null" for sandboxed
    // documents, whatever their address).
    CefRefPtr<CefV8Context> context = CefV8Context::GetCurrentContext();
    if (ClientApp::claimChannel(channelName, context ? CefEngineDocumentOrigin(context) : std::string(), context))
        return true;
    exception = "The channel name " + channelName + " is held by a page of another origin or window";
    return false;
}

}  // namespace

bool CreateChannelHandler::Execute(const CefString& name, CefRefPtr<CefV8Value> object, const CefV8ValueList& arguments,
                                   CefRefPtr<CefV8Value>& retval, CefString& exception)
{
    if (name != "createChannel") {
        exception = "Unexpected call to createChannel handler.";
        return false;
    }
    const std::string refusal = WindowFunctionRefusal("createChannel");
    if (!refusal.empty()) {
        exception = refusal;
        return true;
    }
    // Misuse is raised in the page (a handled call), so that a page never
    // believes a channel exists that was not made.
    if (arguments.size() != 3 || !arguments[0]->IsString() || !arguments[1]->IsFunction() ||
        !arguments[2]->IsObject()) {
        exception =
            "Invalid arguments to createChannel handler. The first input should "
            "be a channelName string.             The second input should be a "
            "function pointer as data delivery callback.             The third "
            "input should be the scope the callback executes in.";
        return true;
    }
    std::string channelName;
    if (!channelNameFromPage(arguments[0], channelName)) {
        exception = kInvalidChannelName;
        return true;
    }
    if (!claimChannelForCaller(channelName, exception))
        return true;
    // The host's channels are for the pages it trusts only. (A holder
    // recorded above for a refused page holds nothing: it has no receiver.)
    const std::string trustRefusal = TrustedOriginRefusal(*app_, "createChannel", true);
    if (!trustRefusal.empty()) {
        exception = trustRefusal;
        return true;
    }
    app_->createChannel(channelName, arguments[1], arguments[2], CefV8Context::GetCurrentContext());
    return true;
}

bool SendDataHandler::Execute(const CefString& name, CefRefPtr<CefV8Value> object, const CefV8ValueList& arguments,
                              CefRefPtr<CefV8Value>& retval, CefString& exception)
{
    if (name != "sendData") {
        exception = "Unexpected call to sendData handler.";
        return false;
    }
    const std::string refusal = WindowFunctionRefusal("sendData");
    if (!refusal.empty()) {
        exception = refusal;
        return true;
    }
    std::string channelName;
    if (!arguments.empty() && arguments[0]->IsString())
        channelName = arguments[0]->GetStringValue().ToString();
    if (channelName.empty()) {
        exception = "No channel name is provided in sendData";
        return true;
    }
    app_->sendData(channelName, arguments.size() > 1 ? arguments[1] : CefV8Value::CreateUndefined());
    return true;
}

bool StopHandler::Execute(const CefString& name, CefRefPtr<CefV8Value> object, const CefV8ValueList& arguments,
                          CefRefPtr<CefV8Value>& retval, CefString& exception)
{
    if (name != "stop")
        return false;
    const std::string refusal = WindowFunctionRefusal("stop");
    if (!refusal.empty()) {
        exception = refusal;
        return true;
    }
    if (arguments.empty() || !arguments[0]->IsString()) {
        exception =
            "Invalid arguments to stop handler. The first input should be a "
            "channelName string.";
        return true;
    }
    std::string channelName;
    if (!channelNameFromPage(arguments[0], channelName)) {
        exception = kInvalidChannelName;
        return true;
    }
    if (!claimChannelForCaller(channelName, exception))
        return true;
    app_->stopChannel(channelName);
    return true;
}
