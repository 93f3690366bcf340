/*
 * Sets up the binary streams' log channel and a process-wide send timeout, and implements stream
 * creation (only while binary transport is on), the sending side of BinaryStreamImpl and the
 * factory's registry of streams. The factory keeps each stream as a weak pointer under its name:
 * while some holder keeps a stream, the same name returns that stream, and once every holder lets
 * it go the name gets a fresh one. The first stream constructed installs the static hooks that
 * data-exchange messages call to register, stop and deliver page data. sendAsync checks the
 * manager, the transport and whether a page may take the data, then submits a data message to the
 * holder's exchange. send waits on that future for up to the send timeout and turns every failure
 * into false.
 */
#include "BinaryStreamImpl.h"

#include <boost/exception/diagnostic_information.hpp>
#include <boost/make_shared.hpp>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <stdexcept>
#include <typeinfo>
#include <utility>

#include "BinaryStreamLog.h"
#include "DataTransport.h"
#include "cefclient_utils.h"
#include "cefexchange/messages.h"
#include "cefexchange/requests.h"
#include "foundation/log/diagnostic_logger.h"
#include "foundation/log/function_trace_scope.h"
#include "webwindowManager.h"

namespace webwindow_hostapi {

// Built on first call and shared by logStreamMessage and, through g_log, by the rest of this file.
foundation::log::diagnostic_logger& streamLog()
{
    // Never destroyed: streams may still be used while static objects go.
    static auto* log = new foundation::log::diagnostic_logger("webwindow_util::BinaryStream");
    return *log;
}

void logStreamMessage(const std::string& text, const std::string& name)
{
    // The concatenation sits inside the guarded write, so the string is only built when the
    // channel logs messages.
    if (streamLog().enabled(foundation::log::severity::message))
        streamLog().write(foundation::log::severity::message, text + name);
}

}  // namespace webwindow_hostapi

namespace {

using webwindow_hostapi::logStreamMessage;
// Refers to the logger that streamLog() never destroys, so the reference stays valid through exit.
foundation::log::diagnostic_logger& g_log = webwindow_hostapi::streamLog();

// Shared by every stream and read on each send; atomic because setSendTimeout and send can run on
// different threads.
std::atomic<long long> g_sendTimeoutMs{10000};

// The scope object's name is fixed, so only one trace can sit in a given scope.
#define QX_STREAM_TRACE() FunctionTraceScope qx_stream_scope_(g_log, __PRETTY_FUNCTION__)

void logMessage(const std::string& text, const std::string& name)
{
    logStreamMessage(text, name);
}

// Gives an already failed future whose get() throws `error`; sendAsync uses it with std::bad_cast
// when there is no manager or the transport has not started.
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
    // Negative values are clamped: setSendTimeout(-5ms) stores 0, and send then succeeds only if
    // the answer was already in when it began to wait.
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
        // With the channel on, every call is logged; otherwise said.exchange lets exactly one
        // standard-error line out per process.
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
    // Runs on the first construction only; later streams find the hooks already installed.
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
    // This lock stays held until sendAsync returns, so the started check and the submit happen
    // under it; the stream's mutex_ is taken inside it, never the other way round.
    qx::MutexLock transportLock(transport.mutex());
    if (!transport.startedLocked())
        return failedFuture(std::bad_cast());

    std::string exchange;
    {
        qx::MutexLock lock(mutex_);
        // No page holds the name, or not one of the window the host bound it
        // to: nothing goes out, not even to a page that stopped it or whose
        // window closed and still takes data.
        if (!deliverableLocked()) {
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

    // Held through a shared pointer so the copyable completion callback can settle the promise
    // whenever submitForStatus answers, which may be after this function has returned.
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
        // A throw from submitForStatus itself reaches the caller through the future instead of
        // escaping sendAsync.
        promise->setException(std::current_exception());
    }
    return future;
}

bool BinaryStreamImpl::send(connector::common::DataBuffer&& buffer)
{
    QX_STREAM_TRACE();
    // Shared with the continuation, so a continuation that runs after send has timed out and
    // returned still writes to live memory.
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
                // The value or the exception is taken here and stored under the mutex, and
                // notify_all wakes the waiter.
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
        // The predicate form returns false only if the timeout passes without finished being set,
        // by default after 10000 ms. The lock is dropped before cancel, because cancelling may run
        // the continuation, which takes the same mutex.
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

BinaryStreamFactoryImpl* BinaryStreamFactoryImpl::getInstance()
{
    // Never destroyed: transport threads may still end sessions, and stop
    // their channels, while the host's static objects go at exit.
    static BinaryStreamFactoryImpl* instance = new BinaryStreamFactoryImpl;
    return instance;
}

std::shared_ptr<webwindow_util::BinaryStream> BinaryStreamFactoryImpl::createBinaryStream(const std::string& name)
{
    // Held for the whole lookup, so two callers asking for one name get the same stream.
    qx::MutexLock lock(mutex_);
    QX_STREAM_TRACE();
    // Kept as asked, but no page can register the name, so it never opens.
    if (!cefexchange::isValidChannelName(name))
        logMessage("A page cannot open a channel of this name (1 to 256 bytes of UTF-8); the stream never opens:",
                   name);
    // Example: create "a", let every holder drop it, then create "a" again. The entry is now
    // expired, so a new stream takes its place with none of the old callbacks or binding.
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
    // Null both for a name never created and for one whose stream has expired.
    return it == streams_.end() ? nullptr : it->second.lock();
}

std::vector<std::shared_ptr<BinaryStreamImpl>> BinaryStreamFactoryImpl::liveStreams()
{
    qx::MutexLock lock(mutex_);
    std::vector<std::shared_ptr<BinaryStreamImpl>> live;
    // Expired entries stay in the map. The returned shared pointers keep each stream alive while
    // the caller walks them without the factory lock.
    for (const auto& entry : streams_)
        if (auto stream = entry.second.lock())
            live.push_back(std::move(stream));
    return live;
}
