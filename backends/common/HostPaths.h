#pragma once

// Paths a host names for the browser's use. The browser process does not
// share the host's working folder, so a relative path is taken against the
// host's own, as the host meant it.

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <string>

#include "FunctionsLog.h"
#include "foundation/text/error.h"

namespace functions_log {

// `path` against the host's working folder when relative; "" with `why` set
// when there is none to start from.
inline std::string absoluteFromWorkingFolder(const std::string& path, std::string& why)
{
    if (path.empty() || path[0] == '/')
        return path;
    std::string cwd(4096, '\0');
    if (::getcwd(&cwd[0], cwd.size()) == nullptr) {
        why = "the relative path \"" + path + "\" has no working folder to start from (" +
              foundation::text::errno_text(errno) + ")";
        return std::string();
    }
    cwd.resize(cwd.find('\0'));
    return (cwd == "/" ? "" : cwd) + "/" + path;
}

// The folder a window keeps its cookies and storage in, as the browser can
// use it: absolute, and a folder this user can write or create. An unusable
// one is told on standard error and becomes "" (the browser's own storage).
inline std::string cacheFolder(int windowId, const std::string& path)
{
    if (path.empty())
        return path;
    auto refuse = [&](const std::string& why) {
        warning("cachePath", windowId, why + "; the window keeps its data in the browser's own storage instead");
        return std::string();
    };
    if (path.find('\0') != std::string::npos)
        return refuse("the path holds a NUL character");
    std::string why;
    const std::string absolute = absoluteFromWorkingFolder(path, why);
    if (absolute.empty())
        return refuse(why);
    // The nearest part that exists must be a folder this user may write in.
    std::string existing = absolute;
    struct stat st {};
    while (::stat(existing.c_str(), &st) != 0) {
        if (errno != ENOENT && errno != ENOTDIR)  // ENOTDIR: a file further up, told below
            return refuse("\"" + existing + "\" cannot be used (" + foundation::text::errno_text(errno) + ")");
        const auto slash = existing.find_last_of('/');
        existing = slash == 0 ? "/" : existing.substr(0, slash);
    }
    if (!S_ISDIR(st.st_mode))
        return refuse("\"" + existing + "\" is not a folder");
    if (::access(existing.c_str(), W_OK | X_OK) != 0)
        return refuse("the folder \"" + existing + "\" cannot be written (" + foundation::text::errno_text(errno) +
                      ")");
    // What is missing is made here, private to this user: the access check
    // passes for root even where nothing can be made (/proc), and the browser
    // would then fail unheard.
    for (std::size_t at = existing.size() == 1 ? 1 : existing.size() + 1; at <= absolute.size();) {
        std::size_t end = absolute.find('/', at);
        if (end == std::string::npos)
            end = absolute.size();
        const std::string part = absolute.substr(0, end);
        if (end > at && ::mkdir(part.c_str(), 0700) != 0 && errno != EEXIST)
            return refuse("the folder \"" + part + "\" cannot be made (" + foundation::text::errno_text(errno) + ")");
        at = end + 1;
    }
    return absolute;
}

}  // namespace functions_log
