#pragma once

// A small protocol for exercising the message service: text messages and
// replies in one tagged frame each, and blobs carried in a data frame.

#include <cstddef>
#include <functional>
#include <string>
#include <vector>

#include "foundation/msg_svc/msg_svc.h"

namespace msgtest {

namespace ex = foundation::msg_svc::exchange;
namespace layers = foundation::msg_svc::transport::layers;
namespace carrier = foundation::veltrane::carrier;

class TextReply : public ex::Reply {
public:
    explicit TextReply(std::string text) : text(std::move(text)) {}
    std::string text;
};

// What a text message does when delivered; set per process. Pool threads
// take it under a lock, so what it refers to is visible to them.
using TextHandler = std::function<std::string(const std::string& text, const ex::Routing& routing)>;
void setTextHandler(TextHandler handler);

class TextMessage : public ex::Message {
public:
    explicit TextMessage(std::string text) : text(std::move(text)) {}
    ex::ReplyPtr deliver(const ex::Routing& routing) const override;
    std::string text;
};

class BlobMessage : public ex::Message {
public:
    BlobMessage(unsigned char* data, std::size_t size) : data(data), size(size) {}
    ex::ReplyPtr deliver(const ex::Routing&) const override;
    unsigned char* data;  // sending: released by the frame; received: owned by deliver
    std::size_t size;
};

carrier::Payload copyText(const std::string& text);

// Blocks taken out of received frames by blob readers, so far.
int blobsTaken();

// A message whose serializer writes a frame that claims bytes it lacks.
class BrokenMessage : public ex::Message {
public:
    ex::ReplyPtr deliver(const ex::Routing&) const override;
};

extern const std::string protocolName;

void initTestProtocol();

std::vector<layers::MessageProtocolConfig> testConfigurations();

}  // namespace msgtest
