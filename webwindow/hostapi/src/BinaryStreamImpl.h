#pragma once

// The one implementation of webwindow_util::BinaryStream and its factory.

#include <cstddef>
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

    // Binds the stream to the window the host gave `windowKey`: from now on
    // the name is the host's, for that window's pages only. A hold that a
    // page of another window took while no window had the name bound ends
    // here (that page is told, as by a stop, and the stopped callback runs on
    // the calling thread). False, with the reason in `why`, while another
    // open window has it bound.
    bool bindToWindow(const std::string& windowKey, std::string* why = nullptr);
    bool boundTo(const std::string& windowKey) const;
    // Changes with every binding, registration and stop of the stream.
    unsigned long changeCount() const;
    // The host made a window with `windowKey`: registrations carrying that
    // key are taken from now on until releaseWindow.
    static void windowOpened(const std::string& windowKey);
    // The window of `windowKey` closed: the holds of its pages end (their
    // channels stop, the stopped callback runs on the calling thread). A
    // name it had bound stays the host's: no page holds it until the host
    // binds it to another window or lets the stream go.
    static void releaseWindow(const std::string& windowKey);

    // The hooks the data-exchange messages call on transport threads.
    // `sourceExchange` is the sending session's ("" from this process). A
    // name belongs to the page that registered it until that page stops it,
    // its window closes or its session ends: a registration from another
    // session or window, from a session that is ending or a window that is
    // not open, or of a name bound to another window (or to a window that
    // closed), is refused, and so are a stop and page data from any session
    // but the holder's.
    static bool registerChannel(const std::string& channelName, const std::string& exchangeName,
                                const std::string& windowKey, const std::string& sourceExchange);
    static bool stopChannel(const std::string& channelName, const std::string& sourceExchange);
    static bool deliverDataFromPage(const std::string& channelName, std::unique_ptr<unsigned char[]> data,
                                    const unsigned long& dataSize, const std::string& sourceExchange);
    // Data submitted in this process, which has no holder to check.
    static bool deliverDataToVESKAR(const std::string& channelName, std::unique_ptr<unsigned char[]> data,
                                    const unsigned long& dataSize);
    // A renderer's session ended: the channels it had open are stopped, as
    // if it had stopped them (a renderer that dies cannot say so).
    static void stopChannelsOf(const std::string& exchangeName);
    // How many window keys the host keeps for registrations: those of its
    // open windows only.
    static std::size_t windowKeysKept();

private:
    // Ends the holds of the session (`session`) or window of `name`; the
    // stopped callbacks run after.
    static void endHolder(const std::string& name, bool session);
    // True when a page of the bound window holds the name, or (never bound)
    // any page does.
    bool deliverableLocked() const QX_REQUIRES(mutex_);

    const std::string name_;
    mutable qx::Mutex mutex_;
    DataReceivedCallback dataReceivedCallback_ QX_GUARDED_BY(mutex_);
    std::function<void()> channelRegisteredCallback_ QX_GUARDED_BY(mutex_);
    std::function<void()> channelStoppedCallback_ QX_GUARDED_BY(mutex_);
    std::string exchangeName_ QX_GUARDED_BY(mutex_);  // the holder's session
    std::string holderKey_ QX_GUARDED_BY(mutex_);     // the holder's window
    std::string windowKey_ QX_GUARDED_BY(mutex_);     // the window bound to; "" for none
    bool hostBound_ QX_GUARDED_BY(mutex_) = false;    // bound once: never open to any page again
    bool open_ QX_GUARDED_BY(mutex_) = false;         // registered and not stopped since
    unsigned long changes_ QX_GUARDED_BY(mutex_) = 0;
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
