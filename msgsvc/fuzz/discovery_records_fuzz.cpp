// libFuzzer target for the readers of the discovery registry: the input
// becomes record folders in a private discovery root (process-file names and
// endpoint-file contents), which the listings, lookups and the stale
// clean-up then read.
//
// Input: records separated by 0xFF; in each, entries separated by 0xFE. An
// entry is "P<name>" (a process file <name>.pid), "E<tag>=<content>" (an
// endpoint file) or "S<tag>" (an endpoint naming a socket in the sandbox).
// Addresses the input writes cannot name sockets elsewhere: their
// "domain_socket" is defused, so nothing outside the sandbox is ever deleted.

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <exception>
#include <string>
#include <vector>

#include "foundation/filesystem/filesystem.h"
#include "foundation/i18n/unicode.h"
#include "msg_svc/endpoint_registry.h"

namespace {

namespace reg = foundation::msg_svc::registry;

std::string g_sandbox;

std::vector<std::string> split(const std::string& text, char separator)
{
    std::vector<std::string> parts;
    std::size_t start = 0;
    for (;;) {
        const std::size_t end = text.find(separator, start);
        parts.push_back(text.substr(start, end == std::string::npos ? std::string::npos : end - start));
        if (end == std::string::npos)
            return parts;
        start = end + 1;
    }
}

// A file name made of the input: no separators, no NUL, not empty.
std::string fileName(std::string name)
{
    for (char& c : name)
        if (c == '/' || c == '\0')
            c = '_';
    if (name.empty() || name == "." || name == "..")
        name = "x" + name;
    return name.substr(0, 200);
}

std::string defused(std::string content)
{
    for (std::size_t at = content.find("domain_socket"); at != std::string::npos;
         at = content.find("domain_socket", at))
        content[at] = 'D';
    return content;
}

void writeFile(const std::string& path, const std::string& content)
{
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd < 0)
        return;
    if (!content.empty() && ::write(fd, content.data(), content.size()) < 0) {
        // Nothing to do: the reader then sees a shorter file.
    }
    ::close(fd);
}

void removeTree(const std::string& path)
{
    try {
        foundation::filesystem::remove_all(foundation::i18n::to_ustring(path));
    } catch (const std::exception&) {
        // Left for the next run's clean-up.
    }
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    char pattern[] = "/tmp/qx-discovery-fuzz-XXXXXX";
    if (!::mkdtemp(pattern))
        std::abort();
    g_sandbox = pattern;
    ::setenv("QX_MSG_SVC_TRANSPORT_DISCOVERY_ROOT", (g_sandbox + "/root").c_str(), 1);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    const std::string root = g_sandbox + "/root";
    ::mkdir(root.c_str(), 0700);
    const auto records = split(std::string(reinterpret_cast<const char*>(data), size), '\xff');
    std::string someTag;
    for (std::size_t r = 0; r < records.size() && r < 8; ++r) {
        const std::string folder = root + "/veskar_endpoint_lookup_" + std::to_string(r);
        ::mkdir(folder.c_str(), 0700);
        for (const std::string& entry : split(records[r], '\xfe')) {
            if (entry.empty())
                continue;
            const std::string rest = entry.substr(1);
            if (entry[0] == 'P') {
                writeFile(folder + "/" + fileName(rest) + ".pid", "");
            } else if (entry[0] == 'E') {
                const std::size_t equals = rest.find('=');
                const std::string tag = fileName(rest.substr(0, equals));
                someTag = tag;
                writeFile(folder + "/" + tag + ".epf",
                          equals == std::string::npos ? std::string() : defused(rest.substr(equals + 1)));
            } else if (entry[0] == 'S') {
                const std::string tag = fileName(rest);
                writeFile(folder + "/" + tag + ".epf", "domain_socket:" + g_sandbox + "/" + tag + ".sock");
            }
        }
    }
    try {
        reg::getAvailableServers();
        reg::getAvailableEndpoints();
        reg::getEndpointAddress(foundation::i18n::to_ustring(someTag));
        reg::detail::detectStaleFiles();
        reg::detail::EndpointRecordKeeper::cleanupStaleFiles();
    } catch (const std::exception&) {
        // Reported errors are allowed; crashes and leaks are not.
    } catch (reg::detail::TransportDiscoveryException* e) {
        delete e;
    }
    removeTree(root);
    return 0;
}
