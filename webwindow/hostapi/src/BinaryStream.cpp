#include "BinaryStreamImpl.h"

#include <boost/exception/diagnostic_information.hpp>
#include <boost/make_shared.hpp>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <set>
#include <stdexcept>
#include <typeinfo>
#include <utility>

#include "DataTransport.h"
#include "cefclient_utils.h"
#include "cefexchange/messages.h"
#include "cefexchange/requests.h"
#include "foundation/log/diagnostic_logger.h"
#include "foundation/log/function_trace_scope.h"
#include "webwindowManager.h"

namespace {

foundation::log::diagnostic_logger& g_log = *new foundation::log::diagnostic_logger("webwindow_util::BinaryStream");

std::atomic<long long> g_sendTimeoutMs{10000};

#define QX_STREAM_TRACE() FunctionTraceScope qx_stream_scope_(g_log, __PRETTY_FUNCTION__)

void logMessage(const std::string& text, const std::string& name)
{
    if (g_log.enabled(foundation::log::severity::message))
        g_log.write(foundation::log::severity::message, text + name);
}

template <class T>
connector::Future<bool> failedFuture(T error)
{
    connector::Promise<bool> promise;
    promise.setException(std::make_exception_ptr(std::move(error)));
    return promise.getFuture();
}

}  // namespace

namespace webwindow_util {

BinaryStream::~BinaryStream() = default;
BinaryStreamFactory::~BinaryStreamFactory() = default;

void BinaryStream::setSendTimeout(std::chrono::milliseconds timeout)
{
    g_sendTimeoutMs.store(timeout.count() > 0 ? timeout.count() : 0);
}

std::chrono::milliseconds BinaryStream::sendTimeout()
{
    return std::chrono::milliseconds(g_sendTimeoutMs.load());
}

std::shared_ptr<BinaryStream> createBinaryStream(const std::string& name)
{
    if (!cefclient_utils::binaryTransportEnabled()) {
        // An empty pointer surprises a host that did not know of the switch:
        // said on standard error once, or on the stream channel every time.
        static std::atomic<bool> said{false};
        const std::string text = "createBinaryStream(\"" + name +
                                 "\"): binary channels are off; start the host process with "
                                 "QX_WEBWINDOW_BINARY_TRANSPORT=1 to turn them on. No stream is made";
        if (g_log.enabled(foundation::log::severity::message))
            g_log.write(foundation::log::severity::message, text);
        else if (!said.exchange(true))
            std::fprintf(stderr, "qxwebwindow: %s\n", text.c_str());
        return {};
    }
    return BinaryStreamFactoryImpl::getInstance()->createBinaryStream(name);
}

}  // namespace webwindow_util

// ---------------------------------------------------------------------------

BinaryStreamImpl::BinaryStreamImpl(const std::string& name) : name_(name)
{
    static std::once_flag hooksInstalled;
    std::call_once(hooksInstalled, [] {
        cefexchange::setDataToVESKARDeliverFuncPtr(&BinaryStreamImpl::deliverDataFromPage);
        cefexchange::setRegisterChannelFuncPtr(&BinaryStreamImpl::registerChannel);
        cefexchange::setStopChannelFuncPtr(&BinaryStreamImpl::stopChannel);
    });
}

BinaryStreamImpl::~BinaryStreamImpl() = default;

std::string BinaryStreamImpl::getName()
{
    return name_;
}

void BinaryStreamImpl::setDataReceivedCallback(const DataReceivedCallback& callback)
{
    qx::MutexLock lock(mutex_);
    dataReceivedCallback_ = callback;
}

void BinaryStreamImpl::setChannelRegisteredCallback(const std::function<void()>& callback)
{
    qx::MutexLock lock(mutex_);
    channelRegisteredCallback_ = callback;
}

void BinaryStreamImpl::setChannelStoppedCallback(const std::function<void()>& callback)
{
    qx::MutexLock lock(mutex_);
    channelStoppedCallback_ = callback;
}

void BinaryStreamImpl::setExchangeName(const std::string& exchangeName)
{
    qx::MutexLock lock(mutex_);
    exchangeName_ = exchangeName;
}

std::string BinaryStreamImpl::exchangeName() const
{
    qx::MutexLock lock(mutex_);
    return exchangeName_;
}

connector::Future<bool> BinaryStreamImpl::sendAsync(connector::common::DataBuffer&& buffer)
{
    QX_STREAM_TRACE();
    auto manager = webwindowManager::webwindowManagerInstance();
    if (!manager)
        return failedFuture(std::bad_cast());
    webwindow_hostapi::DataTransportHost& transport = manager->transport();
    qx::MutexLock transportLock(transport.mutex());
    if (!transport.startedLocked())
        return failedFuture(std::bad_cast());

    std::string exchange;
    {
        qx::MutexLock lock(mutex_);
        // No page holds the name: nothing goes out, not even to a page that
        // stopped it or whose window closed and still takes data.
        if (!open_) {
            connector::Promise<bool> refused;
            refused.setValue(false);
            return refused.getFuture();
        }
        exchange = exchangeName_;
    }
    const unsigned long size = buffer.size();
    // Shrunk to its size ("Out of memory!" leaves the buffer as it was); an
    // empty buffer gives no block and a message of size 0.
    void* block = buffer.release();
    // The message keeps the block until a data frame takes it, so a request
    // that never goes out still frees it.
    auto message = boost::make_shared<const cefexchange::CEFDataMessageToCEF>(
        getName(), block, size, cefexchange::BlockOwner::MessageUntilSent);

    auto promise = std::make_shared<connector::Promise<bool>>();
    connector::Future<bool> future = promise->getFuture();
    if (g_log.enabled(foundation::log::severity::message))
        g_log.write(foundation::log::severity::message,
                    "Submitting data (async) to exchange: " + exchange + " from BinaryStream: " + name_);
    try {
        cefexchange::submitForStatus(message, exchange, [promise](bool status, std::exception_ptr error) {
            if (error)
                promise->setException(error);
            else
                promise->setValue(status);
        });
    } catch (...) {
        promise->setException(std::current_exception());
    }
    return future;
}

bool BinaryStreamImpl::send(connector::common::DataBuffer&& buffer)
{
    QX_STREAM_TRACE();
    struct Outcome {
        qx::Mutex mutex;
        qx::CondVar done;
        bool finished QX_GUARDED_BY(mutex) = false;
        bool value QX_GUARDED_BY(mutex) = false;
        std::exception_ptr error QX_GUARDED_BY(mutex);
    };
    auto outcome = std::make_shared<Outcome>();
    try {
        connector::Future<bool> future = sendAsync(std::move(buffer));
        future.then([outcome](connector::Future<bool> result) {
            bool value = false;
            std::exception_ptr error;
            try {
                value = result.get();
            } catch (...) {
                error = std::current_exception();
            }
            qx::MutexLock lock(outcome->mutex);
            outcome->finished = true;
            outcome->value = value;
            outcome->error = error;
            outcome->done.notify_all();
        });
        qx::MutexLock lock(outcome->mutex);
        const auto finished = [&]() QX_REQUIRES(outcome->mutex) { return outcome->finished; };
        if (!outcome->done.wait_for(outcome->mutex, sendTimeout(), finished)) {
            lock.unlock();
            future.cancel();
            throw std::runtime_error("No answer from the page within the send timeout");
        }
        if (outcome->error)
            std::rethrow_exception(outcome->error);
        return outcome->value;
    } catch (...) {
        if (g_log.enabled(foundation::log::severity::error))
            g_log.write(foundation::log::severity::error,
                        "Exception caught: " + boost::current_exception_diagnostic_information(true));
        return false;
    }
}

// ---------------------------------------------------------------------------
// Hooks

bool BinaryStreamImpl::bindToWindow(const std::string& windowKey, std::string* why)
{
    qx::MutexLock lock(mutex_);
    const char* refusal = nullptr;
    if (!windowKey_.empty() && windowKey_ != windowKey)
        refusal = "another window made a channel of this name and is still open";
    else if (open_ && holderKey_ != windowKey)
        refusal = "a page of another window holds the name";
    if (refusal) {
        if (why)
            *why = refusal;
        return false;
    }
    windowKey_ = windowKey;
    return true;
}

bool BinaryStreamImpl::boundTo(const std::string& windowKey) const
{
    qx::MutexLock lock(mutex_);
    return windowKey_ == windowKey;
}

namespace {

// Sessions that ended and windows that closed: a registration of theirs
// still on its way must not take a name for good. Their names are unique
// (random), so a later session or window never matches.
struct Ended {
    qx::Mutex mutex;
    std::set<std::string> sessions QX_GUARDED_BY(mutex);
    std::set<std::string> windows QX_GUARDED_BY(mutex);
};

Ended& ended()
{
    // Never destroyed: sessions may end while the host's statics go at exit.
    static auto* instance = new Ended;
    return *instance;
}

void runAll(const std::vector<std::function<void()>>& callbacks)
{
    for (const auto& callback : callbacks)
        if (callback)
            callback();
}

}  // namespace

bool BinaryStreamImpl::registerChannel(const std::string& channelName, const std::string& exchangeName,
                                       const std::string& windowKey, const std::string& sourceExchange)
{
    QX_STREAM_TRACE();
    std::shared_ptr<BinaryStreamImpl> stream;
    if (cefexchange::isValidChannelName(channelName))
        stream = BinaryStreamFactoryImpl::getInstance()->findBinaryStream(channelName);
    if (!stream) {
        logMessage("Register channel did not find the binary stream with name:", channelName);
        return true;
    }
    std::function<void()> callback;
    const char* refusal = nullptr;
    {
        // Held across the check and the record, so that a session's end
        // either sees the registration or is seen by it.
        Ended& gone = ended();
        qx::MutexLock endedLock(gone.mutex);
        qx::MutexLock lock(stream->mutex_);
        // Data goes where the registering session is, never elsewhere.
        const bool ownExchange = sourceExchange.empty() || exchangeName == sourceExchange;
        const bool ownWindow = stream->windowKey_.empty() || windowKey == stream->windowKey_;
        const bool free = !stream->open_ || (stream->exchangeName_ == exchangeName && stream->holderKey_ == windowKey);
        if (gone.sessions.count(exchangeName) > 0 || (!windowKey.empty() && gone.windows.count(windowKey) > 0))
            refusal = "Register channel refused: the registering renderer or its window has ended:";
        else if (!ownExchange || !ownWindow || !free)
            refusal = "Register channel refused: the name is held by, or bound to, another window or renderer:";
        if (!refusal) {
            stream->exchangeName_ = exchangeName;
            stream->holderKey_ = windowKey;
            stream->open_ = true;
            callback = stream->channelRegisteredCallback_;
        }
    }
    if (refusal) {
        logMessage(refusal, channelName);
        return false;
    }
    logMessage("Register channel with binary stream with name:", channelName);
    if (callback)
        callback();
    return true;
}

bool BinaryStreamImpl::stopChannel(const std::string& channelName, const std::string& sourceExchange)
{
    QX_STREAM_TRACE();
    std::shared_ptr<BinaryStreamImpl> stream;
    if (cefexchange::isValidChannelName(channelName))
        stream = BinaryStreamFactoryImpl::getInstance()->findBinaryStream(channelName);
    if (!stream) {
        logMessage("Stop channel did not find the binary stream with name:", channelName);
        return true;
    }
    std::function<void()> callback;
    {
        qx::MutexLock lock(stream->mutex_);
        if (!stream->open_ || (!sourceExchange.empty() && stream->exchangeName_ != sourceExchange)) {
            lock.unlock();
            logMessage("Stop channel refused: the channel is not held by the asking renderer:", channelName);
            return false;
        }
        stream->open_ = false;
        callback = stream->channelStoppedCallback_;
    }
    logMessage("Stop channel with binary stream with name:", channelName);
    if (callback)
        callback();
    return true;
}

void BinaryStreamImpl::stopChannelsOf(const std::string& exchangeName)
{
    QX_STREAM_TRACE();
    endHolder(exchangeName, true);
}

void BinaryStreamImpl::releaseWindow(const std::string& windowKey)
{
    QX_STREAM_TRACE();
    endHolder(windowKey, false);
}

void BinaryStreamImpl::endHolder(const std::string& name, bool session)
{
    if (name.empty())
        return;
    std::vector<std::function<void()>> callbacks;
    {
        Ended& gone = ended();
        qx::MutexLock endedLock(gone.mutex);
        if (!(session ? gone.sessions : gone.windows).insert(name).second)
            return;
        for (const auto& stream : BinaryStreamFactoryImpl::getInstance()->liveStreams()) {
            qx::MutexLock lock(stream->mutex_);
            if (!session && stream->windowKey_ == name)
                stream->windowKey_.clear();
            if (!stream->open_ || (session ? stream->exchangeName_ : stream->holderKey_) != name)
                continue;
            stream->open_ = false;
            callbacks.push_back(stream->channelStoppedCallback_);
            logMessage(session ? "Stop channel of an ended renderer with binary stream with name:"
                               : "Stop channel of a closed window with binary stream with name:",
                       stream->name_);
        }
    }
    runAll(callbacks);
}

bool BinaryStreamImpl::deliverDataFromPage(const std::string& channelName, std::unique_ptr<unsigned char[]> data,
                                           const unsigned long& dataSize, const std::string& sourceExchange)
{
    QX_STREAM_TRACE();
    std::shared_ptr<BinaryStreamImpl> stream;
    if (cefexchange::isValidChannelName(channelName))
        stream = BinaryStreamFactoryImpl::getInstance()->findBinaryStream(channelName);
    if (!stream)
        return false;
    DataReceivedCallback callback;
    {
        qx::MutexLock lock(stream->mutex_);
        // Only the session of the page that holds the name speaks on it.
        if (!sourceExchange.empty() && (!stream->open_ || stream->exchangeName_ != sourceExchange)) {
            lock.unlock();
            logMessage("Page data refused: the channel is not held by the sending renderer:", channelName);
            return false;
        }
        callback = stream->dataReceivedCallback_;
    }
    // One copy into a malloc block the callback may keep; `data` stays with
    // the caller, who releases it with array delete.
    connector::common::DataBuffer buffer;
    if (dataSize > 0) {
        buffer.reserve(dataSize);
        buffer.append(data.get(), dataSize);
    }
    if (callback)
        callback(buffer);
    return true;
}

bool BinaryStreamImpl::deliverDataToVESKAR(const std::string& channelName, std::unique_ptr<unsigned char[]> data,
                                           const unsigned long& dataSize)
{
    return deliverDataFromPage(channelName, std::move(data), dataSize, std::string());
}

// ---------------------------------------------------------------------------

BinaryStreamFactoryImpl* BinaryStreamFactoryImpl::getInstance()
{
    // Never destroyed: transport threads may still end sessions, and stop
    // their channels, while the host's static objects go at exit.
    static BinaryStreamFactoryImpl* instance = new BinaryStreamFactoryImpl;
    return instance;
}

std::shared_ptr<webwindow_util::BinaryStream> BinaryStreamFactoryImpl::createBinaryStream(const std::string& name)
{
    qx::MutexLock lock(mutex_);
    QX_STREAM_TRACE();
    // Kept as asked, but no page can register the name, so it never opens.
    if (!cefexchange::isValidChannelName(name))
        logMessage("A page cannot open a channel of this name (1 to 256 bytes of UTF-8); the stream never opens:",
                   name);
    auto it = streams_.find(name);
    if (it == streams_.end()) {
        logMessage("Create new binary stream with name:", name);
        auto stream = std::make_shared<BinaryStreamImpl>(name);
        streams_.emplace(name, stream);
        return stream;
    }
    if (auto live = it->second.lock()) {
        logMessage("Return existing binary stream with name:", name);
        return live;
    }
    logMessage("Renew binary stream with name:", name);
    auto stream = std::make_shared<BinaryStreamImpl>(name);
    it->second = stream;
    return stream;
}

std::shared_ptr<BinaryStreamImpl> BinaryStreamFactoryImpl::findBinaryStream(const std::string& name)
{
    qx::MutexLock lock(mutex_);
    auto it = streams_.find(name);
    return it == streams_.end() ? nullptr : it->second.lock();
}

std::vector<std::shared_ptr<BinaryStreamImpl>> BinaryStreamFactoryImpl::liveStreams()
{
    qx::MutexLock lock(mutex_);
    std::vector<std::shared_ptr<BinaryStreamImpl>> live;
    for (const auto& entry : streams_)
        if (auto stream = entry.second.lock())
            live.push_back(std::move(stream));
    return live;
}
