#pragma once

// The one implementation of webwindow_util::BinaryStream and its factory.

#include <map>
#include <memory>
#include <string>
#include <vector>

#include "BinaryStream.h"
#include "foundation/core/thread_annotations.h"

class QX_WEBWINDOW_API BinaryStreamImpl : public webwindow_util::BinaryStream,
                                          public std::enable_shared_from_this<BinaryStreamImpl> {
public:
    explicit BinaryStreamImpl(const std::string& name);
    ~BinaryStreamImpl() override;

    std::string getName() override;
    bool send(connector::common::DataBuffer&& buffer) override;
    connector::Future<bool> sendAsync(connector::common::DataBuffer&& buffer) override;
    void setDataReceivedCallback(const DataReceivedCallback& callback) override;
    void setChannelRegisteredCallback(const std::function<void()>& callback) override;
    void setChannelStoppedCallback(const std::function<void()>& callback) override;
    virtual void setExchangeName(const std::string& exchangeName);

    std::string exchangeName() const;

    // Binds the stream to the window the host gave `windowKey`: only that
    // window's pages may open it. The binding stays until that window closes
    // (releaseWindow). False, with the reason in `why`, while another window
    // has it bound or one of its pages holds it.
    bool bindToWindow(const std::string& windowKey, std::string* why = nullptr);
    bool boundTo(const std::string& windowKey) const;
    // The window of `windowKey` closed: its bindings go, and so do the
    // holds of its pages (their channels stop, the stopped callback runs on
    // the calling thread).
    static void releaseWindow(const std::string& windowKey);

    // The hooks the data-exchange messages call on transport threads.
    // `sourceExchange` is the sending session's ("" from this process). A
    // name belongs to the page that registered it until that page stops it,
    // its window closes or its session ends: a registration from another
    // session or window, or from a session that has ended, is refused, and so
    // are a stop and page data from any session but the holder's.
    static bool registerChannel(const std::string& channelName, const std::string& exchangeName,
                                const std::string& windowKey, const std::string& sourceExchange);
    static bool stopChannel(const std::string& channelName, const std::string& sourceExchange);
    static bool deliverDataFromPage(const std::string& channelName, std::unique_ptr<unsigned char[]> data,
                                    const unsigned long& dataSize, const std::string& sourceExchange);
    // Data submitted in this process, which has no holder to check.
    static bool deliverDataToVESKAR(const std::string& channelName, std::unique_ptr<unsigned char[]> data,
                                    const unsigned long& dataSize);
    // A renderer's session ended: the channels it had open are stopped, as
    // if it had stopped them (a renderer that dies cannot say so), and its
    // registrations still on their way are refused.
    static void stopChannelsOf(const std::string& exchangeName);

private:
    // Records the end of the session (`session`) or window of `name` and
    // stops the channels it held, in one step as registrations see it; the
    // stopped callbacks run after. Nothing when it had ended already.
    static void endHolder(const std::string& name, bool session);

    const std::string name_;
    mutable qx::Mutex mutex_;
    DataReceivedCallback dataReceivedCallback_ QX_GUARDED_BY(mutex_);
    std::function<void()> channelRegisteredCallback_ QX_GUARDED_BY(mutex_);
    std::function<void()> channelStoppedCallback_ QX_GUARDED_BY(mutex_);
    std::string exchangeName_ QX_GUARDED_BY(mutex_);  // the holder's session
    std::string holderKey_ QX_GUARDED_BY(mutex_);     // the holder's window
    std::string windowKey_ QX_GUARDED_BY(mutex_);     // the window bound to; "" for any
    bool open_ QX_GUARDED_BY(mutex_) = false;         // registered and not stopped since
};

class QX_WEBWINDOW_API BinaryStreamFactoryImpl : public webwindow_util::BinaryStreamFactory {
public:
    static BinaryStreamFactoryImpl* getInstance();

    std::shared_ptr<webwindow_util::BinaryStream> createBinaryStream(const std::string& name) override;
    std::shared_ptr<BinaryStreamImpl> findBinaryStream(const std::string& name);
    std::vector<std::shared_ptr<BinaryStreamImpl>> liveStreams();

private:
    qx::Mutex mutex_;
    std::map<std::string, std::weak_ptr<BinaryStreamImpl>> streams_ QX_GUARDED_BY(mutex_);
};
