#pragma once

// A process's descendants, read from /proc: what the end-to-end tests and the
// start-up benchmark need to find and measure the browser's processes.

#include <dirent.h>

#include <fstream>
#include <string>
#include <vector>

namespace qxe2e {

// Direct children of `pid`, whichever of its threads started them.
inline std::vector<int> childrenOf(int pid)
{
    std::vector<int> out;
    const std::string taskDir = "/proc/" + std::to_string(pid) + "/task";
    DIR* dir = ::opendir(taskDir.c_str());
    if (dir == nullptr)
        return out;
    while (const dirent* entry = ::readdir(dir)) {
        if (entry->d_name[0] == '.')
            continue;
        std::ifstream children(taskDir + "/" + entry->d_name + "/children");
        int child = 0;
        while (children >> child)
            out.push_back(child);
    }
    ::closedir(dir);
    return out;
}

// Every descendant of `pid`, depth first.
inline std::vector<int> descendantsOf(int pid)
{
    std::vector<int> out;
    for (int child : childrenOf(pid)) {
        out.push_back(child);
        for (int grandchild : descendantsOf(child))
            out.push_back(grandchild);
    }
    return out;
}

}  // namespace qxe2e
