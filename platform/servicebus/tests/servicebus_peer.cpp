// A second process for the message-service tests and benchmark.
//
//   servicebus_peer serve URI...   listens; prints "READY <exchange> <endpoint>..."
//   servicebus_peer serve-limited N URI...   the same with at most N descriptors
//   servicebus_peer client URI     connects; prints "READY <exchange> <partner>"
//
// Then reads commands from standard input, one per line:
//   send TEXT    submit a text message to the partner; prints "REPLY <text>" or "ERROR <what>"
//   events       prints "EVENTS <session events so far, ';'-separated>"
//   wait-closed  the same, once a session has closed (at most 10 s)
//   wait-delivering  prints "DELIVERING" once a sleep:N delivery has begun (at most 10 s)
//   count        prints "COUNT <connected> <closed> <server errors> <failed accepts>"
//   wait-count C N  the same, once at least N sessions have connected and C of them closed (at most 20 s)
//   burst N      submits "b0".."b<N-1>" without waiting, then prints "BURST <replies that matched>"
//   quit         ends the process
// Text messages delivered here answer "echo:TEXT", except:
//   crash        the process ends at once (exit code 3)
//   sleep:N      answers "slept" after N ms
//   callback:X   submits "back:X" to the sender and answers "called:<its reply>"

#include <sys/resource.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <iostream>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <boost/make_shared.hpp>

#include "foundation/i18n/unicode.h"
#include "qxtest/test_protocol.h"

namespace {

namespace ex = foundation::msg_svc::exchange;
namespace layers = foundation::msg_svc::transport::layers;
using foundation::veltrane::carrier::media::EndPoint;
using foundation::veltrane::threadpool::IOServiceThreadpool;

std::mutex g_outMutex;
std::mutex g_eventMutex;
std::condition_variable g_eventCv;
std::string g_events;

void say(const std::string& line)
{
    std::lock_guard<std::mutex> lock(g_outMutex);
    std::cout << line << std::endl;
}

void event(const std::string& e)
{
    std::lock_guard<std::mutex> lock(g_eventMutex);
    g_events += e + ";";
    g_eventCv.notify_all();
}

std::string handle(const std::string& text, const ex::Routing& routing)
{
    if (text == "crash")
        _exit(3);
    if (text.rfind("sleep:", 0) == 0) {
        event("delivering");
        std::this_thread::sleep_for(std::chrono::milliseconds(std::stoi(text.substr(6))));
        return "slept";
    }
    if (text.rfind("callback:", 0) == 0) {
        auto future = ex::ExchangeApi::instance()->submitWithReply(
            boost::make_shared<const msgtest::TextMessage>("back:" + text.substr(9)),
            ex::Address(routing.sourceExchange(), ex::Address::SpecializedQueues::noqueue()));
        if (future.wait_for(std::chrono::seconds(20)) != std::future_status::ready)
            return "called:timeout";
        auto reply = future.get();
        return "called:" + static_cast<const msgtest::TextReply&>(*reply).text;
    }
    return "echo:" + text;
}

// How many events start with `prefix`.
int countOf(const std::string& prefix)
{
    int n = 0;
    for (std::size_t at = g_events.find(prefix); at != std::string::npos; at = g_events.find(prefix, at + 1))
        if (at == 0 || g_events[at - 1] == ';')
            ++n;
    return n;
}

std::string counts()
{
    return "COUNT " + std::to_string(countOf("connected:")) + " " + std::to_string(countOf("closed")) + " " +
           std::to_string(countOf("server-error:")) + " " + std::to_string(countOf("accept-failed"));
}

}  // namespace

int main(int argc, char** argv)
{
    if (argc < 3) {
        std::cerr << "usage: servicebus_peer serve|client URI..." << std::endl;
        return 2;
    }
    std::string mode = argv[1];
    int first = 2;
    if (mode == "serve-limited") {
        const rlimit limit{static_cast<rlim_t>(std::stoul(argv[2])), static_cast<rlim_t>(std::stoul(argv[2]))};
        if (::setrlimit(RLIMIT_NOFILE, &limit) != 0) {
            std::cerr << "setrlimit failed" << std::endl;
            return 2;
        }
        mode = "serve";
        first = 3;
    }
    layers::SessionProtocol::init("servicebus_peer", "1");
    msgtest::initTestProtocol();
    msgtest::setTextHandler(handle);
    auto pool = IOServiceThreadpool::createThreadpool(4);
    auto api = ex::ExchangeApi::instance();

    std::shared_ptr<layers::SessionServer> server;
    std::shared_ptr<layers::Session> session;
    std::string partner;
    if (mode == "serve") {
        std::vector<std::u16string> uris;
        for (int i = first; i < argc; ++i)
            uris.push_back(foundation::i18n::to_ustring(argv[i]));
        try {
            server = layers::SessionServer::create(
                uris, pool, [](const layers::session::SessionError& e) { event("server-error:" + e.message); });
        } catch (const std::exception& e) {
            say(std::string("FAILED ") + e.what());
            return 1;
        }
        server->acceptAll(
            [](const std::shared_ptr<layers::Session>&, bool failed) {
                if (failed)
                    return layers::SessionServer::SessionCallbacks{};
                return layers::SessionServer::SessionCallbacks{
                    [] { event("closed"); },
                    [](const layers::session::SessionError& e) { event("error:" + e.message); }};
            },
            [](const std::shared_ptr<layers::Session>& s, bool failed) {
                event(failed ? "accept-failed" : "connected:" + s->partnerName());
            },
            nullptr);
        std::string line = "READY " + api->localExchangeName();
        for (const auto& ep : server->localEndPoints())
            line += " " + ep.toString();
        say(line);
    } else {
        session = layers::Session::create(0, pool, "peer");
        const auto key = session->connect(
            EndPoint::toEndPoint(std::string(argv[2]), EndPoint()), [] { event("closed"); },
            [](const layers::session::SessionError& e) { event("error:" + e.message); }, msgtest::testConfigurations());
        if (!key) {
            std::lock_guard<std::mutex> lock(g_eventMutex);
            say("FAILED connect " + g_events);
            return 1;
        }
        partner = session->partnerName();
        say("READY " + api->localExchangeName() + " " + partner);
    }

    std::string line;
    while (std::getline(std::cin, line)) {
        if (line == "quit")
            break;
        if (line == "events" || line == "wait-closed") {
            std::unique_lock<std::mutex> lock(g_eventMutex);
            if (line == "wait-closed")
                g_eventCv.wait_for(lock, std::chrono::seconds(10),
                                   [] { return g_events.find("closed") != std::string::npos; });
            say("EVENTS " + g_events);
        } else if (line == "wait-delivering") {
            std::unique_lock<std::mutex> lock(g_eventMutex);
            say(g_eventCv.wait_for(lock, std::chrono::seconds(10), [] { return countOf("delivering") > 0; })
                    ? "DELIVERING"
                    : "NOT DELIVERING");
        } else if (line == "count" || line.rfind("wait-count ", 0) == 0) {
            std::unique_lock<std::mutex> lock(g_eventMutex);
            if (line != "count") {
                const std::string numbers = line.substr(11);
                const std::size_t space = numbers.find(' ');
                const int closed = std::stoi(numbers.substr(0, space));
                const int connected = space == std::string::npos ? 0 : std::stoi(numbers.substr(space + 1));
                g_eventCv.wait_for(lock, std::chrono::seconds(20),
                                   [&] { return countOf("closed") >= closed && countOf("connected:") >= connected; });
            }
            say(counts());
        } else if (line.rfind("burst ", 0) == 0) {
            const int n = std::stoi(line.substr(6));
            std::vector<std::future<ex::ReplyPtr>> futures;
            for (int i = 0; i < n; ++i)
                futures.push_back(
                    api->submitWithReply(boost::make_shared<const msgtest::TextMessage>("b" + std::to_string(i)),
                                         ex::Address(partner, ex::Address::SpecializedQueues::noqueue())));
            int matched = 0;
            for (int i = 0; i < n; ++i) {
                try {
                    if (futures[i].wait_for(std::chrono::seconds(30)) == std::future_status::ready &&
                        static_cast<const msgtest::TextReply&>(*futures[i].get()).text == "echo:b" + std::to_string(i))
                        ++matched;
                } catch (const std::exception&) {}
            }
            say("BURST " + std::to_string(matched));
        } else if (line.rfind("send ", 0) == 0) {
            try {
                auto future = api->submitWithReply(boost::make_shared<const msgtest::TextMessage>(line.substr(5)),
                                                   ex::Address(partner, ex::Address::SpecializedQueues::noqueue()));
                if (future.wait_for(std::chrono::seconds(20)) != std::future_status::ready) {
                    say("ERROR timeout");
                    continue;
                }
                say("REPLY " + static_cast<const msgtest::TextReply&>(*future.get()).text);
            } catch (const std::exception& e) {
                say(std::string("ERROR ") + e.what());
            }
        }
    }
    if (session)
        session->terminate(false).wait_for(std::chrono::seconds(5));
    if (server)
        server->terminate();
    pool->stop();
    return 0;
}
