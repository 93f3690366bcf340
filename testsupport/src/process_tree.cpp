#include "qxtest/process_tree.h"

#include <dirent.h>
#include <signal.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <thread>

namespace qxtest {

namespace {

// The kB figure of the line starting with `key` in /proc/PID/`file`, 0 when
// there is none.
long kbField(int pid, const char* file, const std::string& key)
{
    std::ifstream in("/proc/" + std::to_string(pid) + "/" + file);
    std::string line;
    while (std::getline(in, line))
        if (line.compare(0, key.size(), key) == 0)
            return std::atol(line.c_str() + key.size());
    return 0;
}

}  // namespace

std::vector<int> childrenOf(int pid)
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

std::vector<int> descendantsOf(int pid)
{
    std::vector<int> out;
    for (int child : childrenOf(pid)) {
        out.push_back(child);
        for (int grandchild : descendantsOf(child))
            out.push_back(grandchild);
    }
    return out;
}

std::string processName(int pid)
{
    std::ifstream comm("/proc/" + std::to_string(pid) + "/comm");
    std::string name;
    std::getline(comm, name);
    return name;
}

int childNamed(int pid, const std::string& name)
{
    for (int child : childrenOf(pid))
        if (processName(child) == name)
            return child;
    return 0;
}

bool processAlive(int pid)
{
    if (pid <= 0)
        return false;
    // A zombie still answers kill(); only a live process has state other than Z.
    std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
    std::string line;
    if (!std::getline(stat, line))
        return false;
    const auto close = line.rfind(')');
    return close != std::string::npos && close + 2 < line.size() && line[close + 2] != 'Z';
}

bool processStopped(int pid)
{
    const std::string taskDir = "/proc/" + std::to_string(pid) + "/task";
    DIR* dir = ::opendir(taskDir.c_str());
    if (dir == nullptr)
        return true;  // gone
    bool stopped = true;
    while (const dirent* entry = ::readdir(dir)) {
        if (entry->d_name[0] == '.')
            continue;
        std::ifstream stat(taskDir + "/" + entry->d_name + "/stat");
        std::string line;
        if (!std::getline(stat, line))
            continue;  // the thread has gone
        // The state follows the name, which is in parentheses and may hold
        // any character.
        const auto close = line.rfind(')');
        const char state = close != std::string::npos && close + 2 < line.size() ? line[close + 2] : '?';
        if (state != 'T' && state != 't' && state != 'Z' && state != 'X') {
            stopped = false;
            break;
        }
    }
    ::closedir(dir);
    return stopped;
}

bool stopProcess(int pid, std::chrono::milliseconds limit)
{
    if (pid <= 0 || ::kill(pid, SIGSTOP) != 0)
        return false;
    const auto deadline = std::chrono::steady_clock::now() + limit;
    while (!processStopped(pid)) {
        if (std::chrono::steady_clock::now() >= deadline)
            return processStopped(pid);
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return true;
}

std::vector<int> holdNewDescendants(int root, const std::set<int>& known, const std::string& prefix,
                                    std::chrono::milliseconds limit)
{
    std::vector<int> held;
    const auto deadline = std::chrono::steady_clock::now() + limit;
    while (held.empty() && std::chrono::steady_clock::now() < deadline) {
        for (int pid : descendantsOf(root))
            if (!known.count(pid) && processName(pid).rfind(prefix, 0) == 0 && ::kill(pid, SIGSTOP) == 0)
                held.push_back(pid);
        if (held.empty())
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    for (int pid : held)
        stopProcess(pid, limit);
    return held;
}

bool noneAlive(const std::vector<int>& pids)
{
    for (int pid : pids)
        if (processAlive(pid))
            return false;
    return true;
}

long rssKb(int pid)
{
    return kbField(pid, "status", "VmRSS:");
}

long pssKb(int pid)
{
    return kbField(pid, "smaps_rollup", "Pss:");
}

std::set<int> openDescriptors()
{
    std::set<int> fds;
    DIR* folder = ::opendir("/proc/self/fd");
    if (folder == nullptr)
        return fds;
    while (const dirent* entry = ::readdir(folder))
        if (entry->d_name[0] != '.')
            fds.insert(std::atoi(entry->d_name));
    fds.erase(::dirfd(folder));
    ::closedir(folder);
    return fds;
}

std::string descriptorTarget(int fd)
{
    char target[512];
    const ssize_t length = ::readlink(("/proc/self/fd/" + std::to_string(fd)).c_str(), target, sizeof target - 1);
    return length > 0 ? std::string(target, static_cast<std::size_t>(length)) : std::string();
}

}  // namespace qxtest
