// The handshake: both sides name their exchange and agree on the protocols
// the session speaks before any other message passes.
#include <cstring>

#include "foundation/log/diagnostic_logger.h"
#include "server_internal.h"
#include "session_internal.h"
#include "foundation/log/swallowed.h"

namespace foundation {
namespace msg_svc {
namespace transport {
namespace layers {
namespace session {

using veltrane::carrier::DataFrame;
using veltrane::carrier::Frame;
using veltrane::carrier::FrameType;
using veltrane::carrier::Payload;
namespace carrier_message = veltrane::carrier::message;

namespace {

// Writes the identity fields in a fixed order: application name, version, exchange name, then
// instance and pid as u64. readIdentity and the inline parse in handleHello read them back in
// exactly this order, so a change here must be made there too.
void writeIdentity(wire::BodyWriter& w)
{
    auto ex = exchange::ExchangeApi::instance();
    w.str(SessionProtocol::applicationName());
    w.str(SessionProtocol::applicationVersion());
    w.str(ex->localExchangeName());
    w.u64(static_cast<std::uint64_t>(ex->localID().instance()));
    w.u64(static_cast<std::uint64_t>(ex->localID().pid()));
}

struct Identity {
    std::string appName, appVersion, exchangeName;
    exchange::IDType id;
};

// Reverses writeIdentity. The u64 values are cast back to int64, so negative instance or pid
// values survive the round trip. An empty exchange name ends the handshake through the caller's
// catch.
Identity readIdentity(wire::BodyReader& r)
{
    Identity i;
    i.appName = r.str();
    i.appVersion = r.str();
    i.exchangeName = r.str();
    const auto instance = static_cast<std::int64_t>(r.u64());
    const auto pid = static_cast<std::int64_t>(r.u64());
    i.id = exchange::IDType(instance, pid);
    if (i.exchangeName.empty())
        throw std::runtime_error("handshake without an exchange name");
    return i;
}

// Copies the body into one data frame as frame 0, which both handshake handlers read. The empty
// check skips memcpy when there is nothing to copy; the resulting frame then has length zero.
OutMessage bodyMessage(wire::Kind kind, std::vector<std::uint8_t> body)
{
    OutMessage out;
    Payload p = Payload::allocate(body.size());
    if (!body.empty())
        std::memcpy(p.data(), body.data(), body.size());
    out.frames.push_back(std::make_unique<DataFrame>(FrameType::Data, 0, std::move(p), false, 0));
    out.head = wire::encodeHead(kind, 0, 0, out.frames, Session::maxMessageSize());
    return out;
}

}  // namespace

// Client side: the Hello that offers our protocols.
void Session::Impl::sendHello(const SessionKey& sessionKey, const std::vector<MessageProtocolConfig>& configurations)
{
    // Hello layout: identity, this session's name, key high then low, protocol count, then for
    // each protocol its name and a version pair. handleHello parses the same fields in the same
    // order.
    wire::BodyWriter w;
    writeIdentity(w);
    w.str(name);
    w.u64(sessionKey.high);
    w.u64(sessionKey.low);
    std::vector<MessageProtocolConfig> offers = configurations;
    w.u32(static_cast<std::uint32_t>(offers.size()));
    for (const auto& c : offers) {
        w.str(c.protocolName);
        w.u32(c.protocolVersion.first);
        w.u32(c.protocolVersion.second);
    }
    send(bodyMessage(wire::Kind::Hello, std::move(w.bytes())));
}

// Every handshake failure goes through here, so the close error always starts with "handshake
// failed: ".
void Session::Impl::failHandshake(const std::string& why)
{
    close(makeError("handshake failed: " + why));
}

void Session::Impl::handleHelloAck(std::unique_ptr<carrier_message::Message> message)
{
    try {
        Frame* body = message->frame(0).get();
        if (!body)
            throw std::runtime_error("handshake without a body");
        wire::BodyReader r(body->payload().data(), body->payload().length());
        const Identity who = readIdentity(r);
        // The cap stops a hostile or corrupt count before any protocol is initialized. For
        // example, 300 throws, and the catch below closes the session.
        const std::uint32_t count = r.u32();
        if (count > 256)
            throw std::runtime_error("too many protocols");
        std::vector<std::pair<std::string, Version>> accepted;
        auto reg = std::make_shared<serialization::Registry>();
        auto protocolRegistry = ProtocolRegistry::getRegistry();
        for (std::uint32_t i = 0; i < count; ++i) {
            std::string protocol = r.str();
            Version v;
            v.first = r.u32();
            v.second = r.u32();
            // The session protocol itself is not initialized in the registry. Every other protocol
            // the server listed must initialize here at exactly the server's chosen version. If
            // the server says 2.1 and this side yields 2.0, the handshake fails.
            if (protocol != SessionProtocol::protocolName) {
                const Version mine = protocolRegistry->initialize(protocol, reg, v, {});
                if (mine != v)
                    throw std::runtime_error("protocol " + protocol + " not available here");
            }
            accepted.emplace_back(std::move(protocol), v);
        }
        // Taken before the lock so the same pointer can be handed to addRoute once the session is
        // open.
        std::shared_ptr<Impl> self = shared_from_this();
        {
            qx::MutexLock lock(mutex);
            // The session may have been closed while the body was being parsed. In that case
            // nothing is stored, no route is added, and the promise is left alone.
            if (state != State::Handshaking || closing)
                return;
            partner = who.exchangeName;
            partnerId = who.id;
            protocols = std::move(accepted);
            registry = reg;
            state = State::Open;
            everOpen = true;
            handshaken.store(true, std::memory_order_release);
        }
        // The route is added outside the session lock, and only after the state is Open, so
        // traffic routed here finds an open session.
        exchange::ExchangeApi::instance()->impl().addRoute(who.exchangeName, self);
        try {
            // The promise can only be set once. A second outcome throws future_error, which is
            // logged and ignored.
            handshake.set_value(true);
        } catch (const std::future_error&) {
            foundation::log::log_swallowed("msg_svc handshake: outcome already set");
        }
    } catch (const std::exception& e) {
        failHandshake(e.what());
    }
}

// Server side of the handshake.
void Session::Impl::handleHello(std::unique_ptr<carrier_message::Message> message)
{
    std::vector<std::pair<std::string, Version>> accepted;
    auto reg = std::make_shared<serialization::Registry>();
    std::string partnerExchange;
    exchange::IDType partnerIdentity;
    SessionKey sessionKey;
    try {
        Frame* body = message->frame(0).get();
        if (!body)
            throw std::runtime_error("handshake without a body");
        // The identity is parsed inline here: the application name and version are read and
        // dropped, and only the exchange name and ID are kept.
        wire::BodyReader r(body->payload().data(), body->payload().length());
        r.str();  // application name
        r.str();  // application version
        partnerExchange = r.str();
        const auto instance = static_cast<std::int64_t>(r.u64());
        const auto pid = static_cast<std::int64_t>(r.u64());
        partnerIdentity = exchange::IDType(instance, pid);
        if (partnerExchange.empty())
            throw std::runtime_error("handshake without an exchange name");
        r.str();  // the client's session name
        sessionKey.high = r.u64();
        sessionKey.low = r.u64();
        const std::uint32_t count = r.u32();
        if (count > 256)
            throw std::runtime_error("too many protocols");
        auto protocolRegistry = ProtocolRegistry::getRegistry();
        for (std::uint32_t i = 0; i < count; ++i) {
            std::string protocol = r.str();
            Version v;
            v.first = r.u32();
            v.second = r.u32();
            // The session protocol is accepted only if its major version matches ours, and it
            // keeps the client's version. Other protocols are accepted at the version the registry
            // returns. A refused one is left out of the reply rather than failing the handshake.
            if (protocol == SessionProtocol::protocolName) {
                if (v.first == SessionProtocol::protocolVersion.first)
                    accepted.emplace_back(protocol, v);
                continue;
            }
            const Version mine = protocolRegistry->initialize(protocol, reg, v, {});
            if (mine != RefusedVersion)
                accepted.emplace_back(std::move(protocol), mine);
        }
    } catch (const std::exception& e) {
        // The Error envelope goes out before the close, so the client's dispatch still sees it
        // while handshaking and fails with this text.
        sendEnvelope(wire::Kind::Error, 0, std::string("handshake refused: ") + e.what());
        failHandshake(e.what());
        return;
    }
    // The server is held weakly. Once it is gone, no session can be admitted, so the handshake
    // fails quietly.
    auto srv = server.lock();
    if (!srv) {
        failHandshake("the server has ended");
        return;
    }
    // Admission is checked before the name claim, so a refused session never holds a route.
    if (!srv->admit(this)) {
        const std::string why = std::to_string(srv->sessionLimit) + " sessions are open";
        sendEnvelope(wire::Kind::Error, 0, "handshake refused: " + why);
        {
            qx::MutexLock lock(mutex);
            acceptFailed = nullptr;  // reported here, with the reason
        }
        srv->acceptFailed("refused a connection: " + why);
        failHandshake(why);
        return;
    }
    // A name belongs to the first live session that claimed it; a second
    // claim would take that session's traffic.
    if (!exchange::ExchangeApi::instance()->impl().claimRoute(partnerExchange, shared_from_this())) {
        const std::string why = "the exchange name " + partnerExchange + " is held by a live session";
        sendEnvelope(wire::Kind::Error, 0, "handshake refused: " + why);
        {
            qx::MutexLock lock(mutex);
            acceptFailed = nullptr;  // reported here, with the reason
        }
        // Created on the first refusal and never destroyed. Later refusals reuse it.
        static foundation::log::diagnostic_logger& refusals =
            *new foundation::log::diagnostic_logger("msg_svc::SessionServer");
        if (refusals.enabled(foundation::log::severity::error))
            refusals.write(foundation::log::severity::error, "Refused a session from " + description + ": " + why);
        srv->acceptFailed("refused a second session claiming " + why);
        failHandshake(why);
        return;
    }
    // Copied under the server's lock so the factory and callback run without holding it.
    SessionServer::SessionFactory factory;
    SessionServer::SessionStateCallback stateCallback;
    {
        qx::MutexLock lock(srv->mutex);
        factory = srv->factory;
        stateCallback = srv->stateCallback;
    }
    auto self = shared_from_this();
    // The public Session wrapper handed to the factory and the state callback.
    std::shared_ptr<Session> wrapper(new Session(self));
    owner = wrapper;
    SessionServer::SessionCallbacks callbacks;
    // A throwing factory is logged and ignored. The callbacks then stay empty, but the session
    // still opens.
    try {
        if (factory)
            callbacks = factory(wrapper, false);
    } catch (...) {
        foundation::log::log_swallowed("msg_svc handshake: the server's session factory");
    }
    {
        qx::MutexLock lock(mutex);
        // Re-checked because the session may have closed during the factory call. Nothing is sent
        // in that case.
        if (state != State::Handshaking || closing)
            return;
        partner = partnerExchange;
        partnerId = partnerIdentity;
        key = sessionKey;
        protocols = accepted;
        registry = reg;
        onClosed = std::move(callbacks.first);
        onError = std::move(callbacks.second);
        acceptFailed = nullptr;
        state = State::Open;
        everOpen = true;
        // Stays true until the state callback has run. The end stored in endAfterAnnounce is taken
        // afterwards and run outside the lock.
        announcing = true;
        handshaken.store(true, std::memory_order_release);
        // Once open, the timer, if one exists, is cancelled under the same lock that set the
        // state.
        if (timer) {
            boost::system::error_code ignored;
            timer->cancel(ignored);
        }
    }

    // HelloAck lists the accepted protocols with the versions chosen here. handleHelloAck requires
    // each one to initialize at exactly that version on the client.
    wire::BodyWriter w;
    writeIdentity(w);
    w.u32(static_cast<std::uint32_t>(accepted.size()));
    for (const auto& a : accepted) {
        w.str(a.first);
        w.u32(a.second.first);
        w.u32(a.second.second);
    }
    // HelloAck is sent before the state callback, so the client can open while the server's
    // callback is still running.
    send(bodyMessage(wire::Kind::HelloAck, std::move(w.bytes())));
    try {
        if (stateCallback)
            stateCallback(wrapper, false);
    } catch (...) {
        foundation::log::log_swallowed("msg_svc handshake: the server's state callback");
    }
    std::function<void()> ended;
    {
        qx::MutexLock lock(mutex);
        announcing = false;
        ended = std::move(endAfterAnnounce);
        endAfterAnnounce = nullptr;
    }
    if (ended)
        ended();
}

}  // namespace session
}  // namespace layers
}  // namespace transport
}  // namespace msg_svc
}  // namespace foundation
