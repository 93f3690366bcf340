#pragma once

// Messages of the data-exchange protocol "cefexchangeprotocol" and the
// process-wide delivery hooks they call. A message is built in one process,
// submitted to the exchange for an address in the other, and delivered there
// on a message-service thread, where deliver() hands its contents to the hook
// that the receiving process installed.

#include <boost/shared_ptr.hpp>
#include <boost/thread/future.hpp>

#include <atomic>
#include <cstddef>
#include <memory>
#include <ostream>
#include <string>
#include <utility>

#include "cefexchange/export.h"
#include "foundation/msg_svc/exchange/message.h"

namespace cefexchange {

namespace exchange = foundation::msg_svc::exchange;

// Receives one data block. The hook owns the block for the call and may move
// it on; what it leaves is released with array delete afterwards. It answers
// whether a receiver took the data; false is passed back to the sender.
using DataDeliverFunc = bool (*)(const std::string& channelName, std::unique_ptr<unsigned char[]> data,
                                 const unsigned long& dataSize);
// A registration or stop carries where it came from: the sending session's
// exchange name ("" for a submission inside this process), which the page
// cannot choose. The hook answers whether it took the request; false reaches
// the renderer as a refusal.
using RegisterChannelFunc = bool (*)(const std::string& channelName, const std::string& exchangeName,
                                     const std::string& windowKey, const std::string& sourceExchange);
using StopChannelFunc = bool (*)(const std::string& channelName, const std::string& sourceExchange);
// Page data for the host: as DataDeliverFunc, with the sending session's
// exchange name as above.
using DataFromPageFunc = bool (*)(const std::string& channelName, std::unique_ptr<unsigned char[]> data,
                                  const unsigned long& dataSize, const std::string& sourceExchange);

// Each stores its hook atomically; null uninstalls it. Any thread, any time.
QX_CEFEXCHANGE_API void setDataToCEFDeliverFuncPtr(DataDeliverFunc func);
QX_CEFEXCHANGE_API void setDataToVESKARDeliverFuncPtr(DataFromPageFunc func);
QX_CEFEXCHANGE_API void setRegisterChannelFuncPtr(RegisterChannelFunc func);
QX_CEFEXCHANGE_API void setStopChannelFuncPtr(StopChannelFunc func);

// Channel names come from pages: at most this many bytes of UTF-8.
constexpr std::size_t kMaxChannelNameBytes = 256;
// True for a non-empty name of valid UTF-8 within the bound; checked before a
// name becomes a key anywhere.
QX_CEFEXCHANGE_API bool isValidChannelName(const std::string& name);

// A window's data-exchange address: the transport's address, then '#' and
// the key the host made for that window, so that the renderer can name the
// window of each registration with something no page knows. An empty address
// stays empty.
QX_CEFEXCHANGE_API std::string windowExchangeAddress(const std::string& address, const std::string& windowKey);
// The transport's address and the window's key ("" when it has none).
QX_CEFEXCHANGE_API std::pair<std::string, std::string> splitWindowExchangeAddress(const std::string& windowAddress);
// A new window key: 128 random bits in hex.
QX_CEFEXCHANGE_API std::string newWindowKey();

class CEFDataReply;

// A named block of bytes. The message records the block: the data frame
// that carries it releases it when sending, the receiver's deliver() when
// receiving. A sender may leave the block to the message
// (BlockOwner::MessageUntilSent): a message that is never sent, or is
// delivered in its own process, then releases it itself. A message read
// from the wire owns its block (BlockOwner::Received, array new) until
// deliver() hands it on, so one that is never delivered frees it too.
enum class BlockOwner { Caller, MessageUntilSent, Received };

class QX_CEFEXCHANGE_API CEFDataMessage : public exchange::Message {
public:
    CEFDataMessage() = default;
    CEFDataMessage(const std::string& channelName, void* dataPtr, unsigned long dataSize);
    ~CEFDataMessage() override;
    CEFDataMessage(const CEFDataMessage&) = delete;
    CEFDataMessage& operator=(const CEFDataMessage&) = delete;

    // For the serializer: the block, which from now on belongs to the data
    // frame. A block the message owned can be taken once only
    // (std::logic_error after that).
    void* takeBlockForSending() const;

    std::ostream& toString(std::ostream& out, int indent) const override;
    bool protectedEquals(const exchange::Message& other) const override;

    const std::string& getChannelName() const { return channelName_; }
    void* const& getDataPtr() const { return dataPtr_; }
    unsigned long getDataSize() const { return dataSize_; }
    bool privateEquals(const CEFDataMessage& other) const;

protected:
    using ReleaseFunc = void (*)(void*);
    CEFDataMessage(const std::string& channelName, void* dataPtr, unsigned long dataSize, BlockOwner owner,
                   ReleaseFunc release);
    // The block for the receiver, from array new; given out once.
    std::unique_ptr<unsigned char[]> takeBlockForDelivery() const;
    // Hands the block to `hook` (or releases it without one) and answers
    // whether a receiver took it.
    boost::shared_ptr<const exchange::Reply> deliverTo(DataDeliverFunc hook) const;

private:
    std::string channelName_;
    void* dataPtr_ = nullptr;
    unsigned long dataSize_ = 0;
    mutable std::atomic<bool> owned_{false};
    ReleaseFunc release_ = nullptr;
    bool received_ = false;
};

// Host to renderer; its blocks come from malloc.
class QX_CEFEXCHANGE_API CEFDataMessageToCEF : public CEFDataMessage {
public:
    CEFDataMessageToCEF() = default;
    CEFDataMessageToCEF(const std::string& channelName, void* dataPtr, unsigned long dataSize,
                        BlockOwner owner = BlockOwner::Caller);
    ~CEFDataMessageToCEF() override;
    boost::shared_ptr<const exchange::Reply> deliver(const exchange::Routing& routing) const override;
};

// Renderer to host (no part of the system sends it); blocks from new[].
class QX_CEFEXCHANGE_API CEFDataMessageToVESKAR : public CEFDataMessage {
public:
    CEFDataMessageToVESKAR() = default;
    CEFDataMessageToVESKAR(const std::string& channelName, void* dataPtr, unsigned long dataSize,
                           BlockOwner owner = BlockOwner::Caller);
    ~CEFDataMessageToVESKAR() override;
    boost::shared_ptr<const exchange::Reply> deliver(const exchange::Routing& routing) const override;
};

// A page opened a channel; exchangeName is the renderer's own exchange,
// windowKey the key the host gave the page's window ("" for a window it gave
// none, such as a pop-up). The key is a secret: toString leaves it out.
class QX_CEFEXCHANGE_API RegisterChannel : public exchange::Message {
public:
    RegisterChannel() = default;
    RegisterChannel(const std::string& channelName, const std::string& exchangeName,
                    const std::string& windowKey = std::string());
    ~RegisterChannel() override;

    boost::shared_ptr<const exchange::Reply> deliver(const exchange::Routing& routing) const override;
    std::ostream& toString(std::ostream& out, int indent) const override;
    bool protectedEquals(const exchange::Message& other) const override;

    const std::string& getChannelName() const { return channelName_; }
    const std::string& getExchangeName() const { return exchangeName_; }
    const std::string& getWindowKey() const { return windowKey_; }
    bool privateEquals(const RegisterChannel& other) const;

private:
    std::string channelName_;
    std::string exchangeName_;
    std::string windowKey_;
};

// A page stopped a channel.
class QX_CEFEXCHANGE_API StopChannel : public exchange::Message {
public:
    StopChannel() = default;
    explicit StopChannel(const std::string& channelName);
    ~StopChannel() override;

    boost::shared_ptr<const exchange::Reply> deliver(const exchange::Routing& routing) const override;
    std::ostream& toString(std::ostream& out, int indent) const override;
    bool protectedEquals(const exchange::Message& other) const override;

    const std::string& getChannelName() const { return channelName_; }
    bool privateEquals(const StopChannel& other) const;

private:
    std::string channelName_;
};

// The answer to each of the above.
class QX_CEFEXCHANGE_API CEFDataReply : public exchange::Reply {
public:
    CEFDataReply() = default;
    explicit CEFDataReply(bool status);
    ~CEFDataReply() override;

    std::ostream& toString(std::ostream& out, int indent) const override;
    bool protectedEquals(const exchange::Reply& other) const override;

    bool getStatus() const { return status_; }
    bool privateEquals(const CEFDataReply& other) const;

    // Completes `promise` with `reply` (std::bad_cast when it is a reply of
    // another type). Throws boost's promise_already_satisfied to the caller.
    static void assignToPromise(const boost::shared_ptr<boost::promise<boost::shared_ptr<const CEFDataReply>>>& promise,
                                const boost::shared_ptr<const exchange::Reply>& reply);

private:
    bool status_ = false;
};

}  // namespace cefexchange
