// The browser side of the transport tests, as a process of its own: connects
// to the host's server and obeys line commands on standard input.
//
//   transport_peer URI          prints "partner=<host exchange>" and
//                               "local=<own exchange>", then:
//   register NAME | stop NAME   sends the request, prints "reply NAME 1|0"
//   send NAME TEXT              sends TEXT as page data on NAME, prints
//                               "sent NAME 1|0"
//   refuse | hang | accept      how the data hook answers from now on
//   again                       opens a second session to the same server,
//                               prints "again=<host exchange>" ("" if refused)
//   exit                        ends the session, prints "bye", exits 0
// Every data block received is printed as "data NAME SIZE DIGEST".

#include <boost/make_shared.hpp>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <iostream>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "cef/transport/CEFTransportSession.h"
#include "cefexchange/messages.h"
#include "cefexchange/requests.h"
#include "foundation/i18n/unicode.h"
#include "qxtest/peer_digest.h"

namespace {

std::mutex g_outMutex;
std::atomic<int> g_mode{0};  // 0 accept, 1 refuse, 2 hang
std::mutex g_hangMutex;
std::condition_variable g_hang;

void say(const std::string& line)
{
    std::lock_guard<std::mutex> lock(g_outMutex);
    std::fwrite(line.data(), 1, line.size(), stdout);
    std::fputc('\n', stdout);
    std::fflush(stdout);
}

bool onData(const std::string& channel, std::unique_ptr<unsigned char[]> data, const unsigned long& size)
{
    if (g_mode == 2) {
        std::unique_lock<std::mutex> lock(g_hangMutex);
        g_hang.wait(lock, [] { return g_mode != 2; });
    }
    if (g_mode == 1)
        return false;
    say("data " + channel + " " + std::to_string(size) + " " + qxtest::digest(data.get(), size));
    return true;
}

}  // namespace

int main(int argc, char** argv)
{
    if (argc < 2)
        return 2;
    auto session = cef::transport::CEFTransportSession::create();
    auto pool = foundation::veltrane::threadpool::IOServiceThreadpool::createThreadpool(4);
    session->initStack(pool, "CEF", "CURRENT_VESKAR_VERSION");
    auto api = session->createTransport("");
    cefexchange::setDataToCEFDeliverFuncPtr(&onData);
    const auto connected = api->connectToServer(foundation::i18n::to_ustring(argv[1]), [] { say("closed"); });
    say("partner=" + connected.partnerName);
    say("local=" + cefexchange::localExchangeName());
    if (connected.partnerName.empty())
        return 3;

    std::string line;
    while (std::getline(std::cin, line)) {
        const auto space = line.find(' ');
        const std::string command = line.substr(0, space);
        const std::string name = space == std::string::npos ? "" : line.substr(space + 1);
        if (command == "register" || command == "stop") {
            boost::shared_ptr<const foundation::msg_svc::exchange::Message> request;
            if (command == "register")
                request =
                    boost::make_shared<const cefexchange::RegisterChannel>(name, cefexchange::localExchangeName());
            else
                request = boost::make_shared<const cefexchange::StopChannel>(name);
            const bool ok = cefexchange::requestStatus(request, connected.partnerName, std::chrono::seconds(10));
            say("reply " + name + (ok ? " 1" : " 0"));
        } else if (command == "send") {
            const auto gap = name.find(' ');
            const std::string channel = name.substr(0, gap);
            const std::string text = gap == std::string::npos ? "" : name.substr(gap + 1);
            auto* block = new unsigned char[text.size() + 1];
            std::copy(text.begin(), text.end(), block);
            auto message = boost::make_shared<const cefexchange::CEFDataMessageToVESKAR>(
                channel, block, text.size(), cefexchange::BlockOwner::MessageUntilSent);
            const bool ok = cefexchange::requestStatus(message, connected.partnerName, std::chrono::seconds(10));
            say("sent " + channel + (ok ? " 1" : " 0"));
        } else if (command == "accept" || command == "refuse" || command == "hang") {
            {
                std::lock_guard<std::mutex> lock(g_hangMutex);
                g_mode = command == "accept" ? 0 : command == "refuse" ? 1 : 2;
            }
            g_hang.notify_all();
            say("mode " + command);
        } else if (command == "again") {
            static std::vector<std::shared_ptr<cef::transport::CEFTransportAPI>> more;
            auto second = session->createTransport("");
            const auto again = second->connectToServer(foundation::i18n::to_ustring(argv[1]), [] {});
            more.push_back(second);
            say("again=" + again.partnerName);
        } else if (command == "exit") {
            {
                std::lock_guard<std::mutex> lock(g_hangMutex);
                g_mode = 0;
            }
            g_hang.notify_all();
            auto ended = api->terminate(false);
            ended.wait_for(std::chrono::seconds(10));
            session->release();
            say("bye");
            std::fflush(stdout);
            std::_Exit(0);
        }
    }
    std::_Exit(0);
}
