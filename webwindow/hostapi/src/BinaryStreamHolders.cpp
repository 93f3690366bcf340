// Who holds a binary stream's name: the host's binding of the name to a
// window, the page that registered it, and the hooks the data-exchange
// messages call when pages register, stop or send.

#include <boost/make_shared.hpp>

#include <exception>
#include <set>
#include <utility>
#include <vector>

#include "BinaryStreamImpl.h"
#include "BinaryStreamLog.h"
#include "cefexchange/messages.h"
#include "cefexchange/requests.h"
#include "foundation/log/swallowed.h"

namespace {

using webwindow_hostapi::logStreamMessage;

#define QX_STREAM_TRACE() FunctionTraceScope qx_stream_scope_(webwindow_hostapi::streamLog(), __PRETTY_FUNCTION__)

// The keys of the host's open windows. A registration carrying any other key
// (a window that closed, or a key the host never made) takes nothing. Only
// open windows are kept; a session that ended is known by the transport
// (it has no route any more), so nothing is kept of it here.
struct OpenWindows {
    qx::Mutex mutex;
    std::set<std::string> keys QX_GUARDED_BY(mutex);
};

OpenWindows& openWindows()
{
    // Never destroyed: sessions may end while the host's statics go at exit.
    static auto* instance = new OpenWindows;
    return *instance;
}

// The live stream of a name a page sent; none for a name no page may use.
std::shared_ptr<BinaryStreamImpl> streamNamed(const std::string& channelName)
{
    if (!cefexchange::isValidChannelName(channelName))
        return nullptr;
    return BinaryStreamFactoryImpl::getInstance()->findBinaryStream(channelName);
}

void runAll(const std::vector<std::function<void()>>& callbacks)
{
    for (const auto& callback : callbacks)
        if (callback)
            callback();
}

// Tells the page of the renderer at `exchange` that it no longer holds
// `channelName`, as a stop of its own would; the answer is not waited for.
void tellPageItsHoldEnded(const std::string& channelName, const std::string& exchange)
{
    try {
        cefexchange::submitForStatus(boost::make_shared<const cefexchange::StopChannel>(channelName), exchange,
                                     [](bool, std::exception_ptr) {});
    } catch (...) {
        foundation::log::log_swallowed("BinaryStream: telling a page its channel ended");
    }
}

}  // namespace

bool BinaryStreamImpl::deliverableLocked() const
{
    if (!open_)
        return false;
    return !hostBound_ || (!windowKey_.empty() && holderKey_ == windowKey_);
}

unsigned long BinaryStreamImpl::changeCount() const
{
    qx::MutexLock lock(mutex_);
    return changes_;
}

bool BinaryStreamImpl::bindToWindow(const std::string& windowKey, std::string* why)
{
    std::function<void()> stopped;
    std::string ended;
    {
        qx::MutexLock lock(mutex_);
        if (!windowKey_.empty() && windowKey_ != windowKey) {
            if (why)
                *why = "another window made a channel of this name and is still open";
            return false;
        }
        // The host's binding decides: a page of another window that took the
        // name while no window had it bound loses it.
        if (open_ && holderKey_ != windowKey) {
            open_ = false;
            stopped = channelStoppedCallback_;
            ended = exchangeName_;
        }
        windowKey_ = windowKey;
        hostBound_ = true;
        ++changes_;
    }
    if (!ended.empty() || stopped) {
        logStreamMessage("The host bound the name to a window; the hold of another window's page ended:", name_);
        if (!ended.empty())
            tellPageItsHoldEnded(name_, ended);
        if (stopped)
            stopped();
    }
    return true;
}

bool BinaryStreamImpl::boundTo(const std::string& windowKey) const
{
    qx::MutexLock lock(mutex_);
    return windowKey_ == windowKey;
}

void BinaryStreamImpl::windowOpened(const std::string& windowKey)
{
    if (windowKey.empty())
        return;
    OpenWindows& windows = openWindows();
    qx::MutexLock lock(windows.mutex);
    windows.keys.insert(windowKey);
}

std::size_t BinaryStreamImpl::windowKeysKept()
{
    OpenWindows& windows = openWindows();
    qx::MutexLock lock(windows.mutex);
    return windows.keys.size();
}

bool BinaryStreamImpl::registerChannel(const std::string& channelName, const std::string& exchangeName,
                                       const std::string& windowKey, const std::string& sourceExchange)
{
    QX_STREAM_TRACE();
    const std::shared_ptr<BinaryStreamImpl> stream = streamNamed(channelName);
    if (!stream) {
        logStreamMessage("Register channel did not find the binary stream with name:", channelName);
        return true;
    }
    std::function<void()> callback;
    std::function<void()> stopped;
    std::string ended;
    const char* refusal = nullptr;
    {
        // Held across the check and the record, so that the end of a session
        // or window either sees the registration or is seen by it: a session
        // loses its route before its end stops its channels.
        OpenWindows& windows = openWindows();
        qx::MutexLock windowsLock(windows.mutex);
        const bool sessionLive = sourceExchange.empty() || cefexchange::sessionLive(sourceExchange);
        const bool windowOpen = windowKey.empty() || windows.keys.count(windowKey) > 0;
        qx::MutexLock lock(stream->mutex_);
        // Data goes where the registering session is, never elsewhere.
        const bool ownExchange = sourceExchange.empty() || exchangeName == sourceExchange;
        const bool ownWindow = stream->windowKey_.empty() ? !stream->hostBound_ : windowKey == stream->windowKey_;
        const bool sameHolder = stream->exchangeName_ == exchangeName && stream->holderKey_ == windowKey;
        // The window's next page, in another renderer: its page in the page
        // cache (or on its way out) gives the name up.
        const bool sameWindow = !windowKey.empty() && stream->holderKey_ == windowKey;
        const bool free = !stream->open_ || sameHolder || sameWindow;
        if (!sessionLive || !windowOpen)
            refusal = "Register channel refused: the registering renderer or its window has ended:";
        else if (!ownExchange || !free)
            refusal = "Register channel refused: the name is held by another window or renderer:";
        else if (!ownWindow)
            refusal = stream->windowKey_.empty()
                          ? "Register channel refused: the host bound the name to a window that closed; it waits "
                            "for the host's next binding:"
                          : "Register channel refused: the host bound the name to another window:";
        if (!refusal) {
            if (stream->open_ && !sameHolder) {
                ended = stream->exchangeName_;
                stopped = stream->channelStoppedCallback_;
            }
            stream->exchangeName_ = exchangeName;
            stream->holderKey_ = windowKey;
            stream->open_ = true;
            ++stream->changes_;
            callback = stream->channelRegisteredCallback_;
        }
    }
    if (refusal) {
        logStreamMessage(refusal, channelName);
        return false;
    }
    if (!ended.empty()) {
        logStreamMessage("The window's earlier page gives the channel up to its next page:", channelName);
        tellPageItsHoldEnded(channelName, ended);
        if (stopped)
            stopped();
    }
    logStreamMessage("Register channel with binary stream with name:", channelName);
    if (callback)
        callback();
    return true;
}

bool BinaryStreamImpl::stopChannel(const std::string& channelName, const std::string& sourceExchange)
{
    QX_STREAM_TRACE();
    const std::shared_ptr<BinaryStreamImpl> stream = streamNamed(channelName);
    if (!stream) {
        logStreamMessage("Stop channel did not find the binary stream with name:", channelName);
        return true;
    }
    std::function<void()> callback;
    {
        qx::MutexLock lock(stream->mutex_);
        if (!stream->open_ || (!sourceExchange.empty() && stream->exchangeName_ != sourceExchange)) {
            lock.unlock();
            logStreamMessage("Stop channel refused: the channel is not held by the asking renderer:", channelName);
            return false;
        }
        stream->open_ = false;
        ++stream->changes_;
        callback = stream->channelStoppedCallback_;
    }
    logStreamMessage("Stop channel with binary stream with name:", channelName);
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
        OpenWindows& windows = openWindows();
        qx::MutexLock windowsLock(windows.mutex);
        if (!session)
            windows.keys.erase(name);
        for (const auto& stream : BinaryStreamFactoryImpl::getInstance()->liveStreams()) {
            qx::MutexLock lock(stream->mutex_);
            // The binding goes, the name stays the host's (hostBound_).
            if (!session && stream->windowKey_ == name) {
                stream->windowKey_.clear();
                ++stream->changes_;
            }
            if (!stream->open_ || (session ? stream->exchangeName_ : stream->holderKey_) != name)
                continue;
            stream->open_ = false;
            ++stream->changes_;
            callbacks.push_back(stream->channelStoppedCallback_);
            logStreamMessage(session ? "Stop channel of an ended renderer with binary stream with name:"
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
    const std::shared_ptr<BinaryStreamImpl> stream = streamNamed(channelName);
    if (!stream)
        return false;
    DataReceivedCallback callback;
    {
        qx::MutexLock lock(stream->mutex_);
        // Only the session of the page that holds the name speaks on it.
        if (!sourceExchange.empty() && (!stream->open_ || stream->exchangeName_ != sourceExchange)) {
            lock.unlock();
            logStreamMessage("Page data refused: the channel is not held by the sending renderer:", channelName);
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
