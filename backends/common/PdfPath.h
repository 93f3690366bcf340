#pragma once

// The file that a host's printToPDF names, as the browser can use it. The
// engine takes only an absolute path (a relative one fails there with no
// word of why), so a relative path is taken against the host's working
// folder (HostPaths.h). A path that cannot be printed to becomes "", which the browser
// answers with onPdfPrintFinished(false) in the window's turn; the reason
// goes to the log at once.

#include <sys/stat.h>

#include <string>

#include "FunctionsLog.h"
#include "HostPaths.h"

namespace functions_log {

inline std::string pdfTarget(int windowId, const std::string& path)
{
    auto refuse = [windowId](const std::string& why) {
        warning("printToPDF", windowId, why + "; the PDF is not written");
        return std::string();
    };
    if (path.empty())
        return refuse("the path is empty");
    if (path.find('\0') != std::string::npos)
        return refuse("the path holds a NUL character");
    std::string why;
    const std::string absolute = absoluteFromWorkingFolder(path, why);
    if (absolute.empty())
        return refuse(why);
    struct stat st {};
    if (absolute.back() == '/' || (::stat(absolute.c_str(), &st) == 0 && S_ISDIR(st.st_mode)))
        return refuse("the path \"" + path + "\" names a folder, not a file");
    const std::string folder = absolute.substr(0, absolute.rfind('/'));
    if (!folder.empty() && (::stat(folder.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)))
        return refuse("the folder \"" + folder + "\" does not exist");
    return absolute;
}

}  // namespace functions_log
