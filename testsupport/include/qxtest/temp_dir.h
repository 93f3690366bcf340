#pragma once

// Temporary folders for tests, removed with their content. Removal never
// follows a symbolic link, so a test that plants links to elsewhere loses
// only the links.

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <fstream>
#include <stdexcept>
#include <string>
#include <vector>

#include "remove_tree.h"

namespace qxtest {

// Gives the owner full access to every folder of the tree under `dirFd`
// (links are not followed), so that a tree a test locked can be removed.
inline void unlockTreeAt(int dirFd, const char* name, int depth = 0)
{
    struct stat st;
    if (depth > 64 || ::fstatat(dirFd, name, &st, AT_SYMLINK_NOFOLLOW) != 0 || !S_ISDIR(st.st_mode))
        return;
    ::fchmodat(dirFd, name, (st.st_mode & 07777) | S_IRWXU, 0);
    const int fd = ::openat(dirFd, name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0)
        return;
    DIR* dir = ::fdopendir(fd);
    if (dir == nullptr) {
        ::close(fd);
        return;
    }
    std::vector<std::string> children;
    while (const dirent* entry = ::readdir(dir))
        if (std::strcmp(entry->d_name, ".") != 0 && std::strcmp(entry->d_name, "..") != 0)
            children.emplace_back(entry->d_name);
    for (const auto& child : children)
        unlockTreeAt(::dirfd(dir), child.c_str(), depth + 1);
    ::closedir(dir);
}

// A new folder `parent`/`prefix` + six random characters, made only for the
// caller (mode 0700); empty when it cannot be made.
inline std::string makeTempDir(const std::string& prefix, const std::string& parent = "/tmp")
{
    std::string pattern = parent + "/" + prefix + "XXXXXX";
    return ::mkdtemp(&pattern[0]) != nullptr ? pattern : std::string();
}

// Removes `path` with everything under it, never following a symbolic link;
// folders a test made unreadable are opened up first. A missing path counts
// as removed. False when something stayed.
inline bool removeTree(const std::string& path)
{
    if (cefclient_utils::removeTreeNoFollow(path))
        return true;
    std::string trimmed = path;
    while (trimmed.size() > 1 && trimmed.back() == '/')
        trimmed.pop_back();
    const auto slash = trimmed.find_last_of('/');
    const std::string parent = slash == std::string::npos ? "." : slash == 0 ? "/" : trimmed.substr(0, slash);
    const std::string name = slash == std::string::npos ? trimmed : trimmed.substr(slash + 1);
    // Only what the removal itself accepts is opened up.
    if (name.empty() || name == "." || name == "..")
        return false;
    const int fd = ::open(parent.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0)
        return false;
    unlockTreeAt(fd, name.c_str());
    ::close(fd);
    return cefclient_utils::removeTreeNoFollow(path);
}

// A folder made for one test and removed with its content when it goes.
class TempDir {
public:
    // `prefix` starts the folder's name; six random characters follow.
    explicit TempDir(const std::string& prefix = "qxtest-") : path_(makeTempDir(prefix))
    {
        if (path_.empty())
            throw std::runtime_error("mkdtemp failed");
    }
    ~TempDir() { removeTree(path_); }
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;

    const std::string& path() const { return path_; }
    std::string operator/(const std::string& name) const { return path_ + "/" + name; }

    // Writes `html` to `name` and returns its file URL.
    std::string page(const std::string& name, const std::string& html) const
    {
        std::ofstream(path_ + "/" + name) << html;
        return "file://" + path_ + "/" + name;
    }

private:
    std::string path_;
};

}  // namespace qxtest
