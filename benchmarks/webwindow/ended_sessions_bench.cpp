// What the host keeps of ended renderer sessions and closed windows: 10,000
// of each, named with 4000 bytes (a session's hello allows 4096), go through
// the host's end hooks; prints the heap in use and the resident size before
// and after. Not a test: prints figures.
//
//   ended_sessions_bench [--count=N] [--name-bytes=N]

#include <malloc.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>

#include "BinaryStreamImpl.h"

namespace {

long residentKiB()
{
    std::ifstream status("/proc/self/status");
    std::string line;
    while (std::getline(status, line))
        if (line.rfind("VmRSS:", 0) == 0)
            return std::strtol(line.c_str() + 6, nullptr, 10);
    return -1;
}

struct Figures {
    long resident;
    double heap;
};

Figures now()
{
    return {residentKiB(), static_cast<double>(::mallinfo2().uordblks)};
}

void report(const char* what, const Figures& before, const Figures& after, int count)
{
    std::printf("%s: resident %ld -> %ld KiB, heap in use %+.1f MiB (%.0f bytes each)\n", what, before.resident,
                after.resident, (after.heap - before.heap) / 1048576.0, (after.heap - before.heap) / count);
}

}  // namespace

int main(int argc, char** argv)
{
    int count = 10000;
    std::size_t nameBytes = 4000;
    for (int i = 1; i < argc; ++i) {
        if (std::strncmp(argv[i], "--count=", 8) == 0)
            count = std::atoi(argv[i] + 8);
        else if (std::strncmp(argv[i], "--name-bytes=", 13) == 0)
            nameBytes = static_cast<std::size_t>(std::atol(argv[i] + 13));
    }
    const auto nameOf = [&](const char* kind, int i) {
        std::string name = kind + std::to_string(i);
        name.resize(nameBytes, 'x');
        return name;
    };
    BinaryStreamImpl::stopChannelsOf("warm-up");

    const Figures sessionsBefore = now();
    for (int i = 0; i < count; ++i)
        BinaryStreamImpl::stopChannelsOf(nameOf("session-", i));
    report("ended sessions", sessionsBefore, now(), count);

    const Figures windowsBefore = now();
    for (int i = 0; i < count; ++i) {
        const std::string key = nameOf("window-", i);
        BinaryStreamImpl::windowOpened(key);
        BinaryStreamImpl::releaseWindow(key);
    }
    report("closed windows", windowsBefore, now(), count);
    std::printf("window keys kept: %zu\n", BinaryStreamImpl::windowKeysKept());
    return 0;
}
