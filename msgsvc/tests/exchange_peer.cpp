// A second process speaking the Exchange protocol (and the service tests'
// text and blob protocol), for the two-process tests and the benchmark.
//
//   exchange_peer serve URI    listens; prints "READY <exchange> <endpoint>"
//   exchange_peer client URI   connects; prints "READY <exchange> <partner>"
//
// Commands on standard input:
//   flush | subscribe | notify   submits that message to the partner; prints
//                                "REPLY default|deferred|other" or "ERROR <what>"
//   events                       prints "EVENTS <messages delivered here, ';'-separated>"
//   quit

#include <iostream>
#include <mutex>
#include <string>

#include <boost/make_shared.hpp>

#include "foundation/i18n/unicode.h"
#include "msg_svc/exchange_protocol.h"
#include "qxtest/exchange_messages.h"
#include "qxtest/test_protocol.h"

namespace {

namespace ex = foundation::msg_svc::exchange;
namespace layers = foundation::msg_svc::transport::layers;
using foundation::veltrane::carrier::media::EndPoint;

// Runs one end of an Exchange session in its own process, driven line by line over standard input.
// It initializes the session, Exchange and test protocols and installs a delivery handler that
// appends each delivered message's description to g_events. It then either serves on the given URI
// or connects to it, and prints a READY line. g_mutex guards both g_events and the partner name,
// which the accept callback may set on another thread while the command loop reads it. Each
// command waits up to 20 seconds for its reply before the next line is read.
std::mutex g_mutex;
std::string g_events;

// Serializes output lines under a mutex of its own; endl flushes, so a reader on the other end
// sees each line as soon as it is printed.
void say(const std::string& line)
{
    static std::mutex m;
    std::lock_guard<std::mutex> lock(m);
    std::cout << line << std::endl;
}

}  // namespace

int main(int argc, char** argv)
{
    // Needs exactly a mode and a URI; anything else exits with 2 before any protocol is
    // initialized.
    if (argc != 3)
        return 2;
    const std::string mode = argv[1];
    layers::SessionProtocol::init("CEF", "CURRENT_VESKAR_VERSION");
    ex::ExchangeProtocol::init();
    msgtest::initTestProtocol();
    // May run on another thread, hence g_mutex: it records the message for the events command and
    // answers with the reply the shared test helper chooses for it.
    foundation::msg_svc::eventmgr::setDeliveryHandler([](const ex::Message& m, const ex::Routing&) {
        std::lock_guard<std::mutex> lock(g_mutex);
        g_events += exchangetest::describe(m) + ";";
        return exchangetest::answerFor(m);
    });
    auto pool = foundation::veltrane::threadpool::IOServiceThreadpool::createThreadpool(4);
    auto api = ex::ExchangeApi::instance();
    std::shared_ptr<layers::SessionServer> server;
    std::shared_ptr<layers::Session> session;
    std::string partner;
    // Any mode other than serve connects as a client.
    if (mode == "serve") {
        try {
            server = layers::SessionServer::create({foundation::i18n::to_ustring(argv[2])}, pool, nullptr);
        } catch (const std::exception& e) {
            say(std::string("FAILED ") + e.what());
            return 1;
        }
        // Every session is accepted with default callbacks; once a session is up the second
        // callback records the client's name as the partner, and a failed accept leaves the
        // partner unchanged.
        server->acceptAll(
            [](const std::shared_ptr<layers::Session>&, bool) { return layers::SessionServer::SessionCallbacks{}; },
            [&partner](const std::shared_ptr<layers::Session>& s, bool failed) {
                if (failed)
                    return;
                std::lock_guard<std::mutex> lock(g_mutex);
                partner = s->partnerName();
            },
            nullptr);
        // Prints the first bound endpoint so a client can connect to it; in serve mode the partner
        // stays empty until a client has been accepted.
        say("READY " + api->localExchangeName() + " " + server->localEndPoints().at(0).toString());
    } else {
        session = layers::Session::create(0, pool, "");
        // A failed connect prints FAILED and exits with 1.
        if (!session->connect(EndPoint::toEndPoint(std::string(argv[2]), EndPoint()), nullptr, nullptr,
                              exchangetest::configurations())) {
            say("FAILED connect");
            return 1;
        }
        partner = session->partnerName();
        say("READY " + api->localExchangeName() + " " + partner);
    }
    std::string line;
    while (std::getline(std::cin, line)) {
        if (line == "quit")
            break;
        if (line == "events") {
            std::lock_guard<std::mutex> lock(g_mutex);
            say("EVENTS " + g_events);
            continue;
        }
        // makeMessage returns null for lines it does not know, which produce an error line instead
        // of ending the loop.
        auto message = exchangetest::makeMessage(line);
        if (!message) {
            say("ERROR unknown command");
            continue;
        }
        // Copied under g_mutex because the accept callback may write partner at the same time.
        std::string to;
        {
            std::lock_guard<std::mutex> lock(g_mutex);
            to = partner;
        }
        try {
            auto f = api->submitWithReply(message, ex::Address(to, ex::Address::SpecializedQueues::noqueue()));
            // A reply not ready within 20 seconds prints a timeout and the loop moves on,
            // abandoning that future.
            if (f.wait_for(std::chrono::seconds(20)) != std::future_status::ready) {
                say("ERROR timeout");
                continue;
            }
            say("REPLY " + exchangetest::replyName(f.get()));
        } catch (const std::exception& e) {
            say(std::string("ERROR ") + e.what());
        }
    }
    // Shutdown order: the client session (waiting at most 5 seconds), then the server, then the
    // thread pool.
    if (session)
        session->terminate(false).wait_for(std::chrono::seconds(5));
    if (server)
        server->terminate();
    pool->stop();
    return 0;
}
