#include "stale_folders.h"

#include "remove_tree.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <mutex>
#include <string_view>
#include <utility>
#include <vector>

#include "foundation/text/number.h"

namespace cefclient_utils {
namespace {

// The owner's id in `name` ("<prefix><digits>-..." or "<prefix><digits>"), or 0.
pid_t ownerOf(const std::string& name, const std::string& prefix, OwnerIdEnds ends)
{
    if (name.compare(0, prefix.size(), prefix) != 0)
        return 0;
    std::size_t end = prefix.size();
    while (end < name.size() && name[end] >= '0' && name[end] <= '9')
        ++end;
    if (end == prefix.size() || end - prefix.size() > 9)
        return 0;
    const bool ended = ends == OwnerIdEnds::AtNameEnd ? end == name.size() : end < name.size() && name[end] == '-';
    if (!ended)
        return 0;
    const auto pid =
        foundation::text::parse_integer<pid_t>(std::string_view(name).substr(prefix.size(), end - prefix.size()));
    return pid.value_or(0);
}

// Whether process `pid` has ended: gone, or a zombie that its parent has not
// reaped yet (a host ended by quick_exit or a signal may stay one for a while).
bool processEnded(pid_t pid)
{
    errno = 0;
    if (::getpgid(pid) == -1)
        return errno == ESRCH;
    const std::string path = "/proc/" + std::to_string(static_cast<long>(pid)) + "/stat";
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return false;
    char text[512];
    const ssize_t count = ::read(fd, text, sizeof text - 1);
    ::close(fd);
    if (count <= 0)
        return false;
    const std::string_view stat(text, static_cast<std::size_t>(count));
    // "<pid> (<name>) <state> ...": the name may hold anything, ")" too.
    const std::size_t end = stat.rfind(')');
    if (end == std::string_view::npos || end + 2 >= stat.size())
        return false;
    return stat[end + 2] == 'Z' || stat[end + 2] == 'X';
}

}  // namespace

namespace {

// Folders to remove at exit, each with the process that asked.
class ExitRemovals {
public:
    void add(const std::string& path)
    {
        const pid_t self = ::getpid();
        std::lock_guard<std::mutex> lock(mutex_);
        lastAsker_.store(self);
        paths_.emplace_back(self, path);
    }
    ~ExitRemovals()
    {
        // A forked child that asked for nothing itself checks this before the
        // lock, which one of its parent's threads may have held at the fork.
        const pid_t self = ::getpid();
        if (lastAsker_.load() != self)
            return;
        std::lock_guard<std::mutex> lock(mutex_);
        for (const auto& [asker, path] : paths_)
            if (asker == self)
                removeTreeNoFollow(path);
    }

private:
    std::mutex mutex_;
    std::atomic<pid_t> lastAsker_{0};
    std::vector<std::pair<pid_t, std::string>> paths_;
};

ExitRemovals g_exitRemovals;

}  // namespace

void removeWhenThisProcessExits(const std::string& path)
{
    g_exitRemovals.add(path);
}

std::string ownedFolderPrefix(const std::string& prefix)
{
    return prefix + std::to_string(static_cast<long>(::getpid())) + "-";
}

std::string makeOwnedFolder(const std::string& folder, const std::string& prefix)
{
    if (folder.empty()) {
        errno = ENOENT;
        return std::string();
    }
    std::string pattern = folder;
    if (pattern.back() != '/')
        pattern += '/';
    pattern += ownedFolderPrefix(prefix) + "XXXXXX";
    std::vector<char> buffer(pattern.begin(), pattern.end());
    buffer.push_back('\0');
    // mkdtemp makes the folder with mode 0700 under a name nobody can guess;
    // the mode is set again in case the umask took some of it.
    if (::mkdtemp(buffer.data()) == nullptr)
        return std::string();
    std::string dir(buffer.data());
    ::chmod(dir.c_str(), S_IRWXU);
    return dir;
}

std::size_t removeStaleOwnedFolders(const std::string& folder, const std::string& prefix, OwnerIdEnds ends) noexcept
{
    std::size_t removed = 0;
    try {
        if (prefix.empty())
            return 0;
        DIR* dir = ::opendir(folder.c_str());
        if (dir == nullptr)
            return 0;
        const uid_t me = ::geteuid();
        while (dirent* entry = ::readdir(dir)) {
            const std::string name = entry->d_name;
            const pid_t owner = ownerOf(name, prefix, ends);
            if (owner <= 0)
                continue;
            struct stat st;
            if (::fstatat(::dirfd(dir), name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0 || st.st_uid != me)
                continue;
            if (!processEnded(owner))
                continue;
            if (removeTreeNoFollowAt(::dirfd(dir), name))
                ++removed;
        }
        ::closedir(dir);
    } catch (...) {
        // Best effort: a folder left behind is no failure of the caller.
    }
    return removed;
}

}  // namespace cefclient_utils
