// Renderer end of the binary data channel: how host data reaches a page
// callback. Each channel has a receiver and a bounded queue; blocks reach the
// page on the renderer thread in the order they arrived.
#include <algorithm>
#include <cstdlib>
#include <deque>

#include "client_app_channel.h"
#include "foundation/text/number.h"
#include "include/base/cef_logging.h"
#include "include/cef_task.h"

namespace {

// One block waiting for the renderer thread; it gives its room in the
// channel's queue back when it is delivered or dropped.
struct ChannelDelivery {
    CefRefPtr<CefV8Value> callback;
    CefRefPtr<CefV8Value> scope;
    CefRefPtr<CefV8Context> context;
    std::unique_ptr<unsigned char[]> data;
    unsigned long size = 0;
    std::string channelName;
    std::shared_ptr<ChannelQueueBudget> budget;

    ChannelDelivery() = default;
    ChannelDelivery(const ChannelDelivery&) = delete;
    ChannelDelivery& operator=(const ChannelDelivery&) = delete;
    ~ChannelDelivery()
    {
        if (budget)
            budget->release(size);
    }
};

// Shared by every channel of the process, so that blocks reach the page in
// the order they arrived.
qx::Mutex deliveryQueueMutex;
std::deque<std::unique_ptr<ChannelDelivery>> deliveryQueue QX_GUARDED_BY(deliveryQueueMutex);

// Frees a delivered block once the page's ArrayBuffer is collected.
class BlockRelease : public CefV8ArrayBufferReleaseCallback {
public:
    void ReleaseBuffer(void* buffer) override { delete[] static_cast<unsigned char*>(buffer); }

private:
    IMPLEMENT_REFCOUNTING(BlockRelease);
};

// The page gets each block as an ArrayBuffer over the received bytes (no
// copy) and the channel name: callback.call(scope, buffer, channelName).
void deliverToPage(ChannelDelivery& entry)
{
    if (!entry.context || !entry.context->IsValid() || !entry.callback) {
        LOG(WARNING) << "Data dropped. The page of channel " << entry.channelName << " is gone.";
        return;
    }
    entry.context->Enter();
    CefRefPtr<CefV8Value> buffer;
    if (entry.size == 0) {
        static unsigned char empty;
        buffer = CefV8Value::CreateArrayBuffer(&empty, 0, nullptr);
    } else {
        unsigned char* block = entry.data.get();
        buffer = CefV8Value::CreateArrayBuffer(block, entry.size, new BlockRelease());
        if (buffer)
            entry.data.release();
    }
    if (buffer) {
        CefV8ValueList arguments;
        arguments.push_back(buffer);
        arguments.push_back(CefV8Value::CreateString(entry.channelName));
        if (!entry.callback->ExecuteFunction(entry.scope, arguments))
            entry.callback->ClearException();
    }
    entry.context->Exit();
}

// Drains the delivery queue on the renderer thread.
class PostVeskarData : public CefTask {
public:
    void Execute() override
    {
        for (;;) {
            std::unique_ptr<ChannelDelivery> entry;
            {
                qx::MutexLock lock(deliveryQueueMutex);
                if (deliveryQueue.empty())
                    return;
                entry = std::move(deliveryQueue.front());
                deliveryQueue.pop_front();
            }
            deliverToPage(*entry);
        }
    }

private:
    IMPLEMENT_REFCOUNTING(PostVeskarData);
};

}  // namespace

bool ChannelQueueBudget::acquire(std::size_t bytes, std::chrono::milliseconds wait)
{
    qx::MutexLock lock(mutex_);
    const bool fits = changed_.wait_for(mutex_, wait, [&]() QX_REQUIRES(mutex_) {
        return closed_ || queued_ == 0 || (queued_ <= limit_ && bytes <= limit_ - queued_);
    });
    if (!fits || closed_)
        return false;
    queued_ += bytes;
    return true;
}

void ChannelQueueBudget::release(std::size_t bytes)
{
    {
        qx::MutexLock lock(mutex_);
        queued_ -= std::min(bytes, queued_);
    }
    changed_.notify_all();
}

void ChannelQueueBudget::close()
{
    {
        qx::MutexLock lock(mutex_);
        closed_ = true;
    }
    changed_.notify_all();
}

ChannelQueueSettings ChannelQueueSettings::fromValues(const char* bytes, const char* waitMs)
{
    ChannelQueueSettings settings;
    if (bytes) {
        const auto value = foundation::text::parse_integer<std::size_t>(bytes);
        if (value && *value > 0)
            settings.bytes = *value;
    }
    if (waitMs) {
        const auto value = foundation::text::parse_integer<long>(waitMs);
        if (value && *value > 0)
            settings.wait = std::chrono::milliseconds(*value);
    }
    return settings;
}

const ChannelQueueSettings& ChannelQueueSettings::current()
{
    static const ChannelQueueSettings settings =
        fromValues(std::getenv("QX_WEBWINDOW_CHANNEL_QUEUE_BYTES"), std::getenv("QX_WEBWINDOW_CHANNEL_QUEUE_WAIT_MS"));
    return settings;
}

VeskarDataReceiver::VeskarDataReceiver(const std::string& channelName, CefRefPtr<CefV8Value> callback,
                                       CefRefPtr<CefV8Value> scope, CefRefPtr<CefV8Context> context,
                                       std::shared_ptr<ChannelQueueBudget> budget)
    : channelName_(channelName), callback_(callback), scope_(scope), budget_(std::move(budget))
{
    CefRefPtr<CefBrowser> browser = context ? context->GetBrowser() : nullptr;
    browserId_ = browser ? browser->GetIdentifier() : 0;
    CefRefPtr<CefFrame> frame = browser ? browser->GetMainFrame() : nullptr;
    context_ = frame ? frame->GetV8Context() : nullptr;
    if (!context_)
        context_ = context;
}

namespace {

// Hands |value| over to the cached page of |context| when it can.
void keepInCachedPage(CefRefPtr<CefV8Context> context, CefRefPtr<CefV8Value>& value,
                      CefRefPtr<CefEngineCachedValue>& kept)
{
    if (!value || !value->IsObject())
        return;
    kept = CefEngineKeepInCachedPage(context, value);
    if (kept)
        value = nullptr;
}

}  // namespace

void VeskarDataReceiver::setSuspended(bool suspended)
{
    qx::MutexLock lock(valuesMutex_);
    if (suspended == suspended_.load())
        return;
    suspended_.store(suspended);
    if (suspended) {
        // Held here, the callback would keep the cached page alive, and the
        // engine could never let it go.
        keepInCachedPage(context_, callback_, cachedCallback_);
        keepInCachedPage(context_, scope_, cachedScope_);
        return;
    }
    if (cachedCallback_)
        callback_ = cachedCallback_->Get();
    if (cachedScope_)
        scope_ = cachedScope_->Get();
    cachedCallback_ = nullptr;
    cachedScope_ = nullptr;
}

bool VeskarDataReceiver::deliverData(const std::string& channelName, unsigned char* data, unsigned long size)
{
    std::unique_ptr<unsigned char[]> block(data);
    auto entry = std::make_unique<ChannelDelivery>();
    entry->data = std::move(block);
    {
        qx::MutexLock lock(valuesMutex_);
        if (suspended_.load()) {
            LOG(WARNING) << "Data refused. The page of channel " << channelName << " sits in the page cache.";
            return false;
        }
        entry->callback = callback_;
        entry->scope = scope_;
    }
    entry->context = context_;
    entry->size = size;
    entry->channelName = channelName;
    // On a transport thread: the host waits for this answer, so a busy page
    // slows its sender down instead of piling blocks up here.
    if (budget_ && !budget_->acquire(size, ChannelQueueSettings::current().wait)) {
        LOG(WARNING) << "Data refused. The page of channel " << channelName
                     << " did not make room in its queue in time, or stopped the channel.";
        return false;
    }
    entry->budget = budget_;
    CefRefPtr<CefTaskRunner> runner = context_ ? context_->GetTaskRunner() : nullptr;
    qx::MutexLock lock(deliveryQueueMutex);
    deliveryQueue.push_back(std::move(entry));
    if (runner)
        runner->PostTask(new PostVeskarData());
    return true;
}
