#pragma once

// Host side of a binary data channel between the host and page JavaScript.
// A stream is named; the page opens the channel of the same name with
// cefclient.createChannel(name, callback, scope) and receives every buffer
// the host sends as an ArrayBuffer: callback.call(scope, buffer, name).
//
// Streams exist only while binary transport is enabled
// (cefclient_utils::binaryTransportEnabled); otherwise createBinaryStream
// returns an empty pointer.

#include <chrono>
#include <functional>
#include <memory>
#include <string>

#include "connector/Future.h"
#include "connector/common/DataBuffer.h"
#include "connector/export.h"

namespace webwindow_util {

class QX_WEBWINDOW_API BinaryStream {
public:
    using DataReceivedCallback = std::function<void(connector::common::DataBuffer&)>;

    virtual ~BinaryStream();

    virtual std::string getName() = 0;
    // Sends the buffer and waits for the page's answer, at most
    // sendTimeout(). True only when the page's receiver took the data (its
    // channel queue had room within that time), and, for a name the host
    // bound to a window (webwindow::createBinaryChannel), only when that page
    // is one of the bound window's. An empty buffer is a block of size 0.
    // False too when the page went away, stopped the channel or sits in the
    // engine's page cache.
    virtual bool send(connector::common::DataBuffer&& buffer) = 0;
    // As send, without waiting. The future holds std::bad_cast when the
    // transport is not started (the buffer stays with the caller), or the
    // page's answer. Blocks of one stream reach the page in the order sent.
    virtual connector::Future<bool> sendAsync(connector::common::DataBuffer&& buffer) = 0;
    // Page-to-host data; no page sends any today. Only the session of the
    // page that holds the channel delivers. The callback may take the block
    // out of the buffer.
    virtual void setDataReceivedCallback(const DataReceivedCallback& callback) = 0;
    // Called on a transport thread when the page opens the channel.
    virtual void setChannelRegisteredCallback(const std::function<void()>& callback) = 0;
    // Called on a transport thread when the page stops the channel, its
    // browser goes away or the window's next page takes it over, or on the
    // thread that closes (or destroys) the holding page's webwindow, or that
    // binds the name to another window (webwindow::createBinaryChannel),
    // within that call.
    virtual void setChannelStoppedCallback(const std::function<void()>& callback) = 0;

    // The longest send() waits for the page (process-wide; 10 s by default).
    static void setSendTimeout(std::chrono::milliseconds timeout);
    static std::chrono::milliseconds sendTimeout();
};

class QX_WEBWINDOW_API BinaryStreamFactory {
public:
    virtual ~BinaryStreamFactory();
    virtual std::shared_ptr<BinaryStream> createBinaryStream(const std::string& name) = 0;
};

// The live stream of that name or a new one; empty when binary transport is
// off.
QX_WEBWINDOW_API std::shared_ptr<BinaryStream> createBinaryStream(const std::string& name);

}  // namespace webwindow_util
