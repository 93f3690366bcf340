// The host side of the transport tests as a process of its own, for shapes
// that need a small descriptor limit: listens on URI and obeys line commands
// on standard input.
//
//   transport_host LIMIT URI    limits its descriptors to LIMIT (0: as it is),
//                               prints "READY", then:
//   count                       prints "COUNT <sessions the server holds>
//                               <connected> <disconnected>"
//   quit                        ends the server and exits

#include <sys/resource.h>

#include <atomic>
#include <cstdio>
#include <iostream>
#include <memory>
#include <mutex>
#include <set>
#include <string>

#include "cef/transport/CEFServerTransportSession.h"
#include "foundation/i18n/unicode.h"
#include "foundation/veltrane/threadpool/io_service_threadpool.h"

namespace {

void say(const std::string& line)
{
    std::fwrite(line.data(), 1, line.size(), stdout);
    std::fputc('\n', stdout);
    std::fflush(stdout);
}

}  // namespace

int main(int argc, char** argv)
{
    if (argc < 3)
        return 2;
    const rlim_t limit = std::stoul(argv[1]);
    if (limit != 0) {
        const rlimit bound{limit, limit};
        if (::setrlimit(RLIMIT_NOFILE, &bound) != 0)
            return 2;
    }
    using cef::transport::CEFServerTransportAPI;
    auto session = cef::transport::CEFServerTransportSession::create();
    auto pool = foundation::veltrane::threadpool::IOServiceThreadpool::createThreadpool(4);
    session->initStack(pool, "CEF", "CURRENT_VESKAR_VERSION");
    std::shared_ptr<cef::transport::CEFTransportServer> server;
    try {
        server = session->createTransportServer({foundation::i18n::to_ustring(argv[2])});
    } catch (const std::exception& e) {
        say(std::string("FAILED ") + e.what());
        return 1;
    }
    // As a host does: it keeps every connected session until it is told the
    // session has ended.
    std::mutex mutex;
    std::set<std::shared_ptr<CEFServerTransportAPI>> live;
    std::atomic<int> connected{0};
    std::atomic<int> disconnected{0};
    server->privateAcceptAll(
        [&](const std::string&, foundation::msg_svc::exchange::IDType,
            const std::shared_ptr<CEFServerTransportAPI>& api, bool failed) {
            if (failed || !api)
                return;
            {
                std::lock_guard<std::mutex> lock(mutex);
                live.insert(api);
            }
            ++connected;
        },
        [&](const std::shared_ptr<CEFServerTransportAPI>& api) {
            {
                std::lock_guard<std::mutex> lock(mutex);
                live.erase(api);
            }
            ++disconnected;
        },
        nullptr);
    say("READY");
    std::string line;
    while (std::getline(std::cin, line)) {
        if (line == "count")
            say("COUNT " + std::to_string(server->sessionCount()) + " " + std::to_string(connected.load()) + " " +
                std::to_string(disconnected.load()));
        else if (line == "quit")
            break;
    }
    server->terminate();
    {
        std::lock_guard<std::mutex> lock(mutex);
        live.clear();
    }
    session->release();
    pool->stop();
    return 0;
}
