/*
 * Implements the exchange messages that carry a data block to a channel in either direction,
 * register or stop a channel, and the boolean reply they answer with. Each deliver reads a hook
 * from one of four process-wide atomic function pointers set by the set...FuncPtr calls. Without a
 * hook, data messages answer false and channel messages answer true. CEFDataMessage tracks who
 * owns its block: owned_ is cleared with an atomic exchange, so at most one of sending, delivery
 * or the destructor claims the block. Also provides channel-name checks and the address#windowKey
 * scheme.
 */
#include "cefexchange/messages.h"

#include <boost/make_shared.hpp>

#include "foundation/text/utf.h"

#include <atomic>
#include <cstdio>
#include <random>
#include <cstdlib>
#include <cstring>
#include <stdexcept>
#include <iomanip>
#include <typeinfo>
#include <utility>

namespace cefexchange {

namespace {

// The setters swap these in and each deliver loads one; null means no receiver is installed.
std::atomic<DataDeliverFunc> g_dataToCEF{nullptr};
std::atomic<DataFromPageFunc> g_dataToVESKAR{nullptr};
std::atomic<RegisterChannelFunc> g_registerChannel{nullptr};
std::atomic<StopChannelFunc> g_stopChannel{nullptr};

// One space in a field of width indent + 2: indent + 2 blanks, never fewer
// than one.
std::ostream& fieldStart(std::ostream& out, int indent)
{
    // setw pads the single space to indent + 2 characters, so indent 0 gives two blanks, and a
    // width below one still prints the one space.
    return out << std::setw(indent + 2) << " ";
}

boost::shared_ptr<const exchange::Reply> makeReply(bool status)
{
    return boost::make_shared<const CEFDataReply>(status);
}

}  // namespace

void setDataToCEFDeliverFuncPtr(DataDeliverFunc func)
{
    g_dataToCEF.exchange(func);
}
void setDataToVESKARDeliverFuncPtr(DataFromPageFunc func)
{
    g_dataToVESKAR.exchange(func);
}
void setRegisterChannelFuncPtr(RegisterChannelFunc func)
{
    g_registerChannel.exchange(func);
}
void setStopChannelFuncPtr(StopChannelFunc func)
{
    g_stopChannel.exchange(func);
}

bool isValidChannelName(const std::string& name)
{
    // kMaxChannelNameBytes counts bytes, not characters, so multi-byte UTF-8 names reach it
    // sooner.
    if (name.empty() || name.size() > kMaxChannelNameBytes)
        return false;
    // Well-formed UTF-8 without NUL.
    return name.find('\0') == std::string::npos && foundation::text::first_invalid_utf8(name) == foundation::text::npos;
}

std::string windowExchangeAddress(const std::string& address, const std::string& windowKey)
{
    // An empty part leaves the address unchanged, so no stray '#' appears and splitting it later
    // yields an empty key.
    if (address.empty() || windowKey.empty())
        return address;
    return address + '#' + windowKey;
}

std::pair<std::string, std::string> splitWindowExchangeAddress(const std::string& windowAddress)
{
    // The last '#' decides the split, so "a#b#c" gives {"a#b", "c"}; without '#', the key is
    // empty.
    const auto hash = windowAddress.rfind('#');
    if (hash == std::string::npos)
        return {windowAddress, std::string()};
    return {windowAddress.substr(0, hash), windowAddress.substr(hash + 1)};
}

std::string newWindowKey()
{
    // %08x prints at least eight digits and the nine-byte buffer keeps at most eight, so four
    // draws always make a 32-character hex key.
    std::random_device random;
    std::string key;
    for (int i = 0; i < 4; ++i) {
        char part[9];
        std::snprintf(part, sizeof part, "%08x", static_cast<unsigned>(random()));
        key += part;
    }
    return key;
}

// ---------------------------------------------------------------------------

CEFDataMessage::CEFDataMessage(const std::string& channelName, void* dataPtr, unsigned long dataSize)
    : channelName_(channelName), dataPtr_(dataPtr), dataSize_(dataSize)
{}

// owned_ is set only when the message rather than the caller answers for a non-null block;
// received_ marks blocks that arrived in a data frame.
CEFDataMessage::CEFDataMessage(const std::string& channelName, void* dataPtr, unsigned long dataSize, BlockOwner owner,
                               ReleaseFunc release)
    : channelName_(channelName),
      dataPtr_(dataPtr),
      dataSize_(dataSize),
      owned_(owner != BlockOwner::Caller && dataPtr != nullptr),
      release_(release),
      received_(owner == BlockOwner::Received)
{}

CEFDataMessage::~CEFDataMessage()
{
    // Never sent: the block is still the message's.
    if (owned_.exchange(false) && release_)
        release_(dataPtr_);
}

void* CEFDataMessage::takeBlockForSending() const
{
    // Its release would not match the frame's.
    if (received_)
        throw std::logic_error("A received data message is not sent again");
    // A null block or one with no release function is returned each time without a claim;
    // otherwise the first call claims it and a second throws.
    if (release_ != nullptr && dataPtr_ != nullptr && !owned_.exchange(false))
        throw std::logic_error("The data block of this message was sent already");
    return dataPtr_;
}

std::unique_ptr<unsigned char[]> CEFDataMessage::takeBlockForDelivery() const
{
    // A received block is handed out once and then null. A still-owned sender block is copied into
    // new[] storage and the original is released with release_. Any other block is returned as
    // dataPtr_ stands.
    void* received = dataPtr_;
    if (received_) {
        // Handed on once; a second delivery has no block left to give.
        if (!owned_.exchange(false))
            received = nullptr;
    } else if (owned_.exchange(false)) {
        // Delivered in its own process: the hook expects a block from new[].
        auto* copy = new unsigned char[dataSize_ > 0 ? dataSize_ : 1];
        if (dataSize_ > 0)
            std::memcpy(copy, dataPtr_, dataSize_);
        release_(dataPtr_);
        received = copy;
    }
    return std::unique_ptr<unsigned char[]>(static_cast<unsigned char*>(received));
}

boost::shared_ptr<const exchange::Reply> CEFDataMessage::deliverTo(DataDeliverFunc hook) const
{
    // The block is taken before the hook check, so when nobody receives, the unique_ptr frees it
    // on return.
    std::unique_ptr<unsigned char[]> block = takeBlockForDelivery();
    if (hook == nullptr) {
        // Nobody receives: the sender must not believe the data arrived.
        auto reply = makeReply(false);
        return reply;
    }
    // The hook takes ownership of the block; its boolean result becomes the reply's status.
    const bool delivered = hook(channelName_, std::move(block), dataSize_);
    return makeReply(delivered);
}

std::ostream& CEFDataMessage::toString(std::ostream& out, int indent) const
{
    exchange::Message::toString(out, indent);
    fieldStart(out, indent) << "CHANNELNAME: " << channelName_ << std::endl;
    fieldStart(out, indent) << "DATAPTR: " << dataPtr_ << std::endl;
    fieldStart(out, indent) << "DATASIZE: " << dataSize_ << std::endl;
    return out;
}

bool CEFDataMessage::protectedEquals(const exchange::Message& other) const
{
    // privateEquals runs only when the base comparison already holds.
    return exchange::Message::protectedEquals(other) && privateEquals(static_cast<const CEFDataMessage&>(other));
}

bool CEFDataMessage::privateEquals(const CEFDataMessage& other) const
{
    // Blocks compare by address, not content, so equal bytes in two different blocks make the
    // messages unequal.
    return channelName_ == other.channelName_ && dataPtr_ == other.dataPtr_ && dataSize_ == other.dataSize_;
}

namespace {

void arrayDelete(void* block)
{
    delete[] static_cast<unsigned char*>(block);
}

// Blocks a sender leaves to the message come from `senderRelease`'s
// allocator; received ones from array new.
void (*releaseFor(BlockOwner owner, void (*senderRelease)(void*)))(void*)
{
    // Caller means no release. MessageUntilSent uses the class's own release (std::free or
    // arrayDelete). Received always uses arrayDelete.
    switch (owner) {
        case BlockOwner::Caller: return nullptr;
        case BlockOwner::MessageUntilSent: return senderRelease;
        case BlockOwner::Received: break;
    }
    return &arrayDelete;
}

}  // namespace

// Blocks left to this message must come from malloc, since its release is std::free.
CEFDataMessageToCEF::CEFDataMessageToCEF(const std::string& channelName, void* dataPtr, unsigned long dataSize,
                                         BlockOwner owner)
    : CEFDataMessage(channelName, dataPtr, dataSize, owner, releaseFor(owner, &std::free))
{}

CEFDataMessageToCEF::~CEFDataMessageToCEF() = default;

boost::shared_ptr<const exchange::Reply> CEFDataMessageToCEF::deliver(const exchange::Routing&) const
{
    // The hook is loaded at delivery time, so one set after the message was built is still used.
    return deliverTo(g_dataToCEF.load());
}

// Blocks left to this message must come from array new, since its release is arrayDelete.
CEFDataMessageToVESKAR::CEFDataMessageToVESKAR(const std::string& channelName, void* dataPtr, unsigned long dataSize,
                                               BlockOwner owner)
    : CEFDataMessage(channelName, dataPtr, dataSize, owner, releaseFor(owner, &arrayDelete))
{}

CEFDataMessageToVESKAR::~CEFDataMessageToVESKAR() = default;

boost::shared_ptr<const exchange::Reply> CEFDataMessageToVESKAR::deliver(const exchange::Routing& routing) const
{
    std::unique_ptr<unsigned char[]> block = takeBlockForDelivery();
    DataFromPageFunc hook = g_dataToVESKAR.load();
    // Nobody receives: the sender must not believe the data arrived.
    if (hook == nullptr)
        return makeReply(false);
    // Unlike the CEF direction, this hook also receives the sending exchange from the routing.
    return makeReply(hook(getChannelName(), std::move(block), getDataSize(), routing.sourceExchange()));
}

// ---------------------------------------------------------------------------

RegisterChannel::RegisterChannel(const std::string& channelName, const std::string& exchangeName,
                                 const std::string& windowKey)
    : channelName_(channelName), exchangeName_(exchangeName), windowKey_(windowKey)
{}

RegisterChannel::~RegisterChannel() = default;

boost::shared_ptr<const exchange::Reply> RegisterChannel::deliver(const exchange::Routing& routing) const
{
    if (RegisterChannelFunc hook = g_registerChannel.load())
        return makeReply(hook(channelName_, exchangeName_, windowKey_, routing.sourceExchange()));
    // Without a registration hook, the request is accepted.
    return makeReply(true);
}

std::ostream& RegisterChannel::toString(std::ostream& out, int indent) const
{
    exchange::Message::toString(out, indent);
    fieldStart(out, indent) << "CHANNELNAME: " << channelName_ << std::endl;
    fieldStart(out, indent) << "EXCHANGENAME: " << exchangeName_ << std::endl;
    return out;
}

bool RegisterChannel::protectedEquals(const exchange::Message& other) const
{
    return exchange::Message::protectedEquals(other) && privateEquals(static_cast<const RegisterChannel&>(other));
}

bool RegisterChannel::privateEquals(const RegisterChannel& other) const
{
    // Equality covers all three fields, the window key included.
    return channelName_ == other.channelName_ && exchangeName_ == other.exchangeName_ && windowKey_ == other.windowKey_;
}

// ---------------------------------------------------------------------------

StopChannel::StopChannel(const std::string& channelName) : channelName_(channelName) {}

StopChannel::~StopChannel() = default;

boost::shared_ptr<const exchange::Reply> StopChannel::deliver(const exchange::Routing& routing) const
{
    if (StopChannelFunc hook = g_stopChannel.load())
        return makeReply(hook(channelName_, routing.sourceExchange()));
    // Stopping also succeeds when no hook is installed.
    return makeReply(true);
}

std::ostream& StopChannel::toString(std::ostream& out, int indent) const
{
    exchange::Message::toString(out, indent);
    fieldStart(out, indent) << "CHANNELNAME: " << channelName_ << std::endl;
    return out;
}

bool StopChannel::protectedEquals(const exchange::Message& other) const
{
    return exchange::Message::protectedEquals(other) && privateEquals(static_cast<const StopChannel&>(other));
}

bool StopChannel::privateEquals(const StopChannel& other) const
{
    return channelName_ == other.channelName_;
}

// ---------------------------------------------------------------------------

CEFDataReply::CEFDataReply(bool status) : status_(status) {}

CEFDataReply::~CEFDataReply() = default;

std::ostream& CEFDataReply::toString(std::ostream& out, int indent) const
{
    exchange::Reply::toString(out, 0);
    fieldStart(out, indent) << "STATUS: " << (status_ ? 1 : 0) << std::endl;
    return out;
}

bool CEFDataReply::protectedEquals(const exchange::Reply& other) const
{
    return exchange::Reply::protectedEquals(other) && privateEquals(static_cast<const CEFDataReply&>(other));
}

bool CEFDataReply::privateEquals(const CEFDataReply& other) const
{
    return status_ == other.status_;
}

void CEFDataReply::assignToPromise(
    const boost::shared_ptr<boost::promise<boost::shared_ptr<const CEFDataReply>>>& promise,
    const boost::shared_ptr<const exchange::Reply>& reply)
{
    // A null reply passes through as a null value; only a non-null reply of another type becomes
    // std::bad_cast.
    boost::shared_ptr<const CEFDataReply> typed = boost::dynamic_pointer_cast<const CEFDataReply>(reply);
    if (reply && !typed) {
        promise->set_exception(std::bad_cast());
        return;
    }
    promise->set_value(typed);
}

}  // namespace cefexchange
