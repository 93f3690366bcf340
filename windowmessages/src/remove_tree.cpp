/*
 * Removes a file or folder tree without following symbolic links. Removal walks depth first
 * through descriptors opened relative to each parent, so each name is resolved one component at a
 * time; it keeps going after failures and records only the first error text. removeTreeNoFollowAt
 * takes an open folder and one name, while removeTreeNoFollow splits a path into parent and last
 * name and opens the parent. Both turn exceptions into false.
 */
#include "remove_tree.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "foundation/text/error.h"

namespace cefclient_utils {
namespace {

// Deep trees are not ours: a folder nested deeper than this is left.
constexpr int kMaxDepth = 64;

class Removal {
public:
    explicit Removal(std::string* error) : error_(error) {}

    // `shown` is the entry's path as the caller named it, for the error text.
    bool remove(int dirFd, const char* name, const std::string& shown, int depth)
    {
        struct stat st;
        if (::fstatat(dirFd, name, &st, AT_SYMLINK_NOFOLLOW) != 0)
            return errno == ENOENT || fail(shown, errno);
        if (!S_ISDIR(st.st_mode))
            return ::unlinkat(dirFd, name, 0) == 0 || errno == ENOENT || fail(shown, errno);
        if (depth >= kMaxDepth)
            return fail(shown, "folders nested too deeply");
        // O_NOFOLLOW: a folder swapped for a link after the check is not entered.
        const int fd = ::openat(dirFd, name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
        if (fd < 0)
            return fail(shown, errno);
        DIR* dir = ::fdopendir(fd);
        if (dir == nullptr) {
            const int err = errno;
            ::close(fd);
            return fail(shown, err);
        }
        bool ok = true;
        // readdir returns null both at the end and on error; resetting errno before each call
        // tells the two apart.
        errno = 0;
        while (dirent* entry = ::readdir(dir)) {
            const char* child = entry->d_name;
            if (std::strcmp(child, ".") != 0 && std::strcmp(child, "..") != 0)
                ok = remove(::dirfd(dir), child, shown + "/" + child, depth + 1) && ok;
            errno = 0;
        }
        if (errno != 0)
            ok = fail(shown, errno);
        ::closedir(dir);
        if (::unlinkat(dirFd, name, AT_REMOVEDIR) == 0 || errno == ENOENT)
            return ok;
        // A folder whose content stayed cannot go; its child's error says why.
        return ok ? fail(shown, errno) : false;
    }

    bool fail(const std::string& shown, int err) { return fail(shown, foundation::text::errno_text(err).c_str()); }
    bool fail(const std::string& shown, const char* why)
    {
        // Only the first error is kept, so a parent that could not go because a child stayed does
        // not hide the child's cause.
        if (error_ != nullptr && error_->empty())
            *error_ = shown + ": " + why;
        return false;
    }

private:
    std::string* error_;
};

bool isPlainName(const std::string& name)
{
    // Refusing ".", ".." and slashes limits the removal to one entry directly under the open
    // folder.
    return !name.empty() && name != "." && name != ".." && name.find('/') == std::string::npos;
}

}  // namespace

bool removeTreeNoFollowAt(int dirFd, const std::string& name, std::string* error) noexcept
{
    try {
        if (error != nullptr)
            error->clear();
        Removal removal(error);
        if (!isPlainName(name))
            return removal.fail(name, "not a plain name");
        return removal.remove(dirFd, name.c_str(), name, 0);
    } catch (...) {
        return false;
    }
}

bool removeTreeNoFollow(const std::string& path, std::string* error) noexcept
{
    try {
        if (error != nullptr)
            error->clear();
        Removal removal(error);
        // Trailing slashes would make the system resolve a link at the end.
        std::string trimmed = path;
        // "/tmp/a//" becomes "/tmp/a", while "/" stays and then fails because its name is empty.
        while (trimmed.size() > 1 && trimmed.back() == '/')
            trimmed.pop_back();
        std::string parent = ".";
        std::string name = trimmed;
        const auto slash = trimmed.find_last_of('/');
        if (slash != std::string::npos) {
            // "/x" gives parent "/" and name "x", "a/b" gives "a" and "b", and a bare "b" is
            // looked up under ".".
            parent = slash == 0 ? "/" : trimmed.substr(0, slash);
            name = trimmed.substr(slash + 1);
        }
        if (!isPlainName(name))
            return removal.fail(path, "not a removable path");
        const int dirFd = ::open(parent.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        if (dirFd < 0)
            return errno == ENOENT || removal.fail(parent, errno);
        const bool ok = removal.remove(dirFd, name.c_str(), trimmed, 0);
        ::close(dirFd);
        return ok;
    } catch (...) {
        return false;
    }
}

}  // namespace cefclient_utils
