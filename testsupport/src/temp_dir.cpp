/*
 * Creates and deletes scratch directories for tests. TempDir gets a fresh directory from
 * makeTempDir, writes pages into it, and deletes the tree in its destructor through removeTree.
 * removeTree first tries a removal that does not follow links. Only if that fails does it give the
 * owner full access to every directory below the target, using unlockTreeAt, and try once more.
 */
#include "qxtest/temp_dir.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <fstream>
#include <stdexcept>
#include <vector>

#include "remove_tree.h"

namespace qxtest {

// Adds owner read, write and search bits to this directory and to every directory below it, so a
// locked subtree can be listed and emptied. Files, symbolic links and anything deeper than 64
// levels are left alone.
void unlockTreeAt(int dirFd, const char* name, int depth)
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
    // The listing is finished before any child is changed, so the loop never reads a directory
    // that the recursion is modifying.
    std::vector<std::string> children;
    while (const dirent* entry = ::readdir(dir))
        if (std::strcmp(entry->d_name, ".") != 0 && std::strcmp(entry->d_name, "..") != 0)
            children.emplace_back(entry->d_name);
    for (const auto& child : children)
        unlockTreeAt(::dirfd(dir), child.c_str(), depth + 1);
    ::closedir(dir);
}

std::string makeTempDir(const std::string& prefix, const std::string& parent)
{
    std::string pattern = parent + "/" + prefix + "XXXXXX";
    // mkdtemp fills in the six X characters in place. An empty string means failure.
    return ::mkdtemp(&pattern[0]) != nullptr ? pattern : std::string();
}

bool removeTree(const std::string& path)
{
    if (cefclient_utils::removeTreeNoFollow(path))
        return true;
    std::string trimmed = path;
    while (trimmed.size() > 1 && trimmed.back() == '/')
        trimmed.pop_back();
    const auto slash = trimmed.find_last_of('/');
    // For example, "/tmp/a/b/" trims to parent "/tmp/a" and name "b", and "/x" gives parent "/"
    // and name "x". "/" alone gives an empty name and returns false.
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

TempDir::TempDir(const std::string& prefix) : path_(makeTempDir(prefix))
{
    if (path_.empty())
        throw std::runtime_error("mkdtemp failed");
}

TempDir::~TempDir()
{
    removeTree(path_);
}

std::string TempDir::page(const std::string& name, const std::string& html) const
{
    std::ofstream(path_ + "/" + name) << html;
    return "file://" + path_ + "/" + name;
}

}  // namespace qxtest
