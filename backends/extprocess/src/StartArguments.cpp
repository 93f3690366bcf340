// The browser process's start arguments: the switch list, the host's startup
// options with their overrides, and the private cache folder.

#include "StartArguments.h"

#include <cerrno>
#include <cstdlib>
#include <stdexcept>
#include <string>
#include <vector>

#include <unistd.h>

#include <Poco/Path.h>

#include "BrowserAppProcess.h"
#include "cefclient_utils.h"
#include "stale_folders.h"

namespace start_arguments {

constexpr const char kCacheFolderPrefix[] = "qxwebwindow-cache-";

// Creates a private folder (0700) with a fresh name in the temporary folder,
// named after this process; those of killed hosts are removed first.
std::string makePrivateCacheFolder()
{
    cefclient_utils::removeStaleOwnedFolders(Poco::Path::temp(), kCacheFolderPrefix);
    std::string folder = cefclient_utils::makeOwnedFolder(Poco::Path::temp(), kCacheFolderPrefix);
    if (folder.empty()) {
        const int error = errno;
        throw std::runtime_error("Unable to create the browser cache folder under " + Poco::Path::temp() +
                                 "\nerrno: " + std::to_string(error));
    }
    return folder;
}

}  // namespace start_arguments

namespace {

// The number at the start of `text` as a C library integer conversion reads
// it: leading white space, an optional sign, digits up to the first other
// character; 0 without digits. Kept as 32 bits.
int leadingInteger(const std::string& text)
{
    return static_cast<int>(std::strtol(text.c_str(), nullptr, 10));
}

}  // namespace

std::vector<std::string> BrowserAppProcess::buildCommandLine(const std::string& startupOptions, int debugPort,
                                                             const std::string& locale, bool disableGpu,
                                                             const std::string& proxyServer,
                                                             const std::string& ownCacheFolder)
{
    std::vector<std::string> args;
    if (cefclient_utils::binaryTransportEnabled())
        args.emplace_back("--enable-binary-transport");
    if (startupOptions.find("from-webwindow") != std::string::npos)
        return args;

    args.emplace_back("-from-webwindow");
    if (!proxyServer.empty())
        args.push_back("--proxy-server=" + proxyServer);
    args.emplace_back("--proxy-bypass-list=<local>");
    if (debugPort != 0)
        args.push_back("-remote-debugging-port=" + std::to_string(debugPort));
    args.emplace_back("-custom-close-listener-enable=1");
    args.emplace_back("-log-severity=disable");
    args.emplace_back("--disable-background-timer-throttling");
    args.emplace_back("--disable-renderer-backgrounding");
    args.emplace_back("--disable-gpu-shader-disk-cache");
    if (!locale.empty())
        args.push_back("-locale=" + locale);
    if (disableGpu) {
        args.emplace_back("--disable-gpu");
        args.emplace_back("--disable-accelerated-2d-canvas");
        args.emplace_back("--disable-gpu-compositing");
    }
    args.push_back("-cache-path=" + ownCacheFolder);
    args.push_back("-processid=" + std::to_string(static_cast<long>(::getpid())));
    return args;
}

void BrowserAppProcess::applyStartupOverride(const std::string& token, int& debugPort, std::string& cachePath)
{
    const bool isPort = token.find("remote-debugging-port") != std::string::npos;
    const bool isCache = !isPort && token.find("cache-path") != std::string::npos;
    if (!isPort && !isCache)
        return;
    const std::size_t first = token.find('=');
    if (first == std::string::npos || first + 1 == token.size())
        throw std::out_of_range("The startup option \"" + token + "\" has no value");
    const std::size_t next = token.find('=', first + 1);
    const std::string value = token.substr(first + 1, next == std::string::npos ? std::string::npos : next - first - 1);
    if (isPort)
        debugPort = leadingInteger(value);
    else
        cachePath = value;
}

void BrowserAppProcess::parseStartupOptions(const std::string& options, std::vector<std::string>& arguments,
                                            int& debugPort, std::string& cachePath)
{
    if (options.empty())
        return;
    std::vector<std::string> tokens;
    std::size_t start = 0;
    while (start <= options.size()) {
        const std::size_t space = options.find(' ', start);
        if (space == std::string::npos) {
            if (start < options.size())
                tokens.push_back(options.substr(start));
            break;
        }
        tokens.push_back(options.substr(start, space - start));
        start = space + 1;
    }
    for (const std::string& token : tokens) {
        if (!token.empty() && token[0] == '-') {
            arguments.push_back(token);
            applyStartupOverride(token, debugPort, cachePath);
        } else if (!arguments.empty()) {
            arguments.back() += " " + token;
        } else if (!token.empty()) {
            // Nothing to continue yet: a leading word becomes an argument of its own.
            arguments.push_back(token);
        }
    }
}
