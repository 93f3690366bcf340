/*
 * Does the discovery service's file-system work through open descriptors, so each step is taken
 * relative to a folder that is already open and checked. FolderHandle owns each descriptor and
 * hands it on by move. checkOwned turns the result of an open with kFolderFlags into a handle only
 * for a directory owned by the effective user. openDiscoveryRoot walks an absolute path from "/"
 * and judges every folder with whoElseCanChange before using anything in it. listFolder,
 * readBoundedFile, unlinkOwnSocket and processExists serve the readers and the clean-up of
 * records.
 */
#include "discovery_fs.h"

#include <dirent.h>
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <deque>
#include <system_error>

#include <boost/filesystem.hpp>

#include "foundation/filesystem/filesystem.h"
#include "foundation/i18n/unicode.h"
#include "foundation/text/error.h"

namespace foundation {
namespace msg_svc {
namespace registry {
namespace detail {

FolderHandle::~FolderHandle()
{
    // A default or moved-from handle holds -1, so only a descriptor actually held is closed.
    if (fd_ >= 0)
        ::close(fd_);
}

FolderHandle& FolderHandle::operator=(FolderHandle&& o) noexcept
{
    // Moving a handle into itself does nothing; otherwise the old descriptor is closed first, and
    // the source is left at -1 so that its destructor closes nothing.
    if (this != &o) {
        if (fd_ >= 0)
            ::close(fd_);
        fd_ = o.fd_;
        o.fd_ = -1;
    }
    return *this;
}

namespace {

FolderHandle checkOwned(int fd, int* errnoOut)
{
    struct stat st {};
    if (fd < 0) {
        // O_NOFOLLOW makes a link fail with ELOOP and O_DIRECTORY makes a non-folder fail with
        // ENOTDIR, so both are reported as EPERM, a refusal; ENOENT and any other error pass
        // through unchanged.
        if (errnoOut)
            *errnoOut = errno == ELOOP || errno == ENOTDIR ? EPERM : errno;
        return FolderHandle();
    }
    // The descriptor is wrapped at once, so the refusing return below closes it.
    FolderHandle handle(fd);
    // The check runs on the opened descriptor, so the folder judged is the one that gets used,
    // even if its name is replaced later.
    if (::fstat(fd, &st) != 0 || !S_ISDIR(st.st_mode) || st.st_uid != ::geteuid()) {
        if (errnoOut)
            *errnoOut = EPERM;
        return FolderHandle();
    }
    if (errnoOut)
        *errnoOut = 0;
    return handle;
}

// O_NOFOLLOW refuses a link as the last name and O_DIRECTORY refuses anything but a folder;
// O_CLOEXEC keeps the descriptor out of launched programs.
constexpr int kFolderFlags = O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC;

}  // namespace

FolderHandle openPrivateFolder(const std::string& path, int* errnoOut)
{
    return checkOwned(::open(path.c_str(), kFolderFlags), errnoOut);
}

FolderHandle openPrivateFolderAt(int parent, const std::string& name, int* errnoOut)
{
    return checkOwned(::openat(parent, name.c_str(), kFolderFlags), errnoOut);
}

std::vector<FolderEntry> listFolder(int folder, const std::string& prefix, const std::string& suffix)
{
    // fdopendir takes over the descriptor it is given and closedir closes it, so a duplicate is
    // handed over and `folder` stays open for the caller.
    const int copy = ::dup(folder);
    if (copy < 0)
        throw std::system_error(errno, std::generic_category(), "dup");
    DIR* dir = ::fdopendir(copy);
    if (!dir) {
        const int err = errno;
        ::close(copy);
        throw std::system_error(err, std::generic_category(), "fdopendir");
    }
    ::rewinddir(dir);
    // The duplicate shares its read position with `folder`, so the rewind above is what makes a
    // second listing of the same descriptor start from the first entry again.
    std::vector<FolderEntry> out;
    while (dirent* e = ::readdir(dir)) {
        const std::string name = e->d_name;
        if (name == "." || name == "..")
            continue;
        // The name must be long enough that the two ends cannot overlap. With suffix ".epf",
        // "x.epf" passes while ".ep" is dropped before the suffix comparison could index before
        // the start.
        if (name.size() < prefix.size() + suffix.size())
            continue;
        if (name.compare(0, prefix.size(), prefix) != 0)
            continue;
        if (name.compare(name.size() - suffix.size(), suffix.size(), suffix) != 0)
            continue;
        FolderEntry entry{name, {}};
        // The status describes the entry itself, relative to `folder`: a link is described, not
        // followed, and an entry removed since the read is skipped.
        if (::fstatat(folder, name.c_str(), &entry.status, AT_SYMLINK_NOFOLLOW) != 0)
            continue;  // gone meanwhile
        out.push_back(std::move(entry));
    }
    ::closedir(dir);
    // The names are sorted in byte order, so callers get the same order whatever order the folder
    // yields.
    std::sort(out.begin(), out.end(), [](const FolderEntry& a, const FolderEntry& b) { return a.name < b.name; });
    return out;
}

namespace {

// Splits a path into its names; "." and empty names are dropped.
void prependNames(std::deque<std::string>& pending, const std::string& path)
{
    std::vector<std::string> names;
    // The loop runs up to size() inclusive so that the name after the final slash is taken. For
    // example, "/a//./b" gives "a" and "b". A ".." name is kept and left for the walk to resolve.
    for (std::size_t pos = 0; pos <= path.size();) {
        std::size_t next = path.find('/', pos);
        if (next == std::string::npos)
            next = path.size();
        if (next > pos && path.compare(pos, next - pos, ".") != 0)
            names.push_back(path.substr(pos, next - pos));
        pos = next + 1;
    }
    // The names go in ahead of what is already pending, so a link's target is walked before the
    // names that followed the link.
    pending.insert(pending.begin(), names.begin(), names.end());
}

// Returns the shown path one level up: "/a/b" gives "/a", and both "/a" and "/" give "/".
std::string parentOf(const std::string& shown)
{
    const std::size_t slash = shown.rfind('/');
    return slash == 0 || slash == std::string::npos ? "/" : shown.substr(0, slash);
}

// Whether others than root and this user can change what `st` describes (a
// folder on the way): its owner is another user, or its group or everyone may
// write it. Group write counts as others' whatever the group: its members
// cannot all be known. A sticky folder (like /tmp) lets nobody rename or
// remove an entry of ours or root's, so its write bits do not count.
std::string whoElseCanChange(const struct stat& st, uid_t self, bool mustBeOurs)
{
    if (!S_ISDIR(st.st_mode))
        return "is not a folder";
    // Folders owned by root are accepted on the way, but not as the root itself, where
    // `mustBeOurs` is set.
    if (st.st_uid != self && (mustBeOurs || st.st_uid != 0))
        return "belongs to another user (uid " + std::to_string(st.st_uid) + ")";
    if ((st.st_mode & (S_IWGRP | S_IWOTH)) != 0 && (st.st_mode & S_ISVTX) == 0)
        return "is writable by other users";
    return "";
}

// Links followed on the way to the root, at most (as the kernel's own limit).
constexpr int kMaxLinks = 40;

}  // namespace

// The result holds either the root's handle, or an empty handle together with the folder where the
// walk stopped and the reason (which is empty when the folder is merely missing).
DiscoveryRoot openDiscoveryRoot(const std::string& path, bool create)
{
    DiscoveryRoot out;
    // Records the reason and the folder, then hands back `out` with its handle still empty.
    auto refuse = [&out](const std::string& folder, const std::string& why) {
        out.refusal = why;
        out.folder = folder;
        return std::move(out);
    };
    std::string absolute = path;
    // A relative path is joined to the current folder. If the current folder cannot be read, the
    // refusal names `path` as it was given.
    if (absolute.empty() || absolute[0] != '/') {
        char cwd[PATH_MAX];
        if (::getcwd(cwd, sizeof(cwd)) == nullptr)
            return refuse(path, foundation::text::errno_text(errno));
        absolute = std::string(cwd) + "/" + path;
    }
    std::deque<std::string> pending;
    prependNames(pending, absolute);
    const uid_t self = ::geteuid();
    // If "/" cannot be opened, the first pass of the loop refuses it.
    FolderHandle folder(::open("/", kFolderFlags));
    std::string shown = "/";
    int links = 0;
    // Every folder opened is judged before anything in it is used; the last
    // one, the root, must be ours.
    for (;;) {
        struct stat st {};
        if (!folder || ::fstat(folder.fd(), &st) != 0)
            return refuse(shown,
                          "Cannot open the discovery folder " + shown + ": " + foundation::text::errno_text(errno));
        // `pending` is empty only for the last folder, so that folder alone must belong to this
        // user.
        const std::string why = whoElseCanChange(st, self, pending.empty());
        if (!why.empty())
            return refuse(shown, "The discovery folder " + shown + " " + why);
        if (pending.empty())
            break;
        const std::string name = pending.front();
        pending.pop_front();
        // ".." reopens the parent of the open folder instead of trimming text. For example, a link
        // in "/run" to "../y" queues "..", "y"; the walk then reaches "/" and then "/y".
        if (name == "..") {
            // The folder's own parent: judged again like any other.
            folder = FolderHandle(::openat(folder.fd(), "..", kFolderFlags));
            shown = parentOf(shown);
            continue;
        }
        const std::string next = (shown == "/" ? "" : shown) + "/" + name;
        // With `create`, each missing name is made 0700 inside a folder that has already been
        // accepted. An entry that already exists is left for the open below to judge.
        if (create && ::mkdirat(folder.fd(), name.c_str(), 0700) != 0 && errno != EEXIST)
            return refuse(next,
                          "Cannot create the discovery folder " + next + ": " + foundation::text::errno_text(errno));
        // The open itself refuses a link or a non-folder, so an entry swapped in between the mkdir
        // and the open cannot slip through.
        const int fd = ::openat(folder.fd(), name.c_str(), kFolderFlags);
        if (fd >= 0) {
            folder = FolderHandle(fd);
            shown = next;
            continue;
        }
        const int err = errno;
        // A missing folder ends the walk with no refusal and an empty handle.
        if (err == ENOENT) {
            out.folder = next;  // missing: nothing to refuse
            return out;
        }
        struct stat link {};
        // Only ELOOP or ENOTDIR can mean a link, so only then is the entry described without
        // following it.
        if ((err != ELOOP && err != ENOTDIR) || ::fstatat(folder.fd(), name.c_str(), &link, AT_SYMLINK_NOFOLLOW) != 0)
            return refuse(next, "Cannot open the discovery folder " + next + ": " + foundation::text::errno_text(err));
        if (!S_ISLNK(link.st_mode))
            return refuse(next, "The discovery folder " + next + " is not a folder");
        // A link is followed when only root or we can change it: it is theirs
        // or ours, and the folder holding it (judged above) lets nobody else
        // replace it.
        if (link.st_uid != self && link.st_uid != 0)
            return refuse(next, "The discovery folder " + next + " is a link of another user (uid " +
                                    std::to_string(link.st_uid) + ")");
        // Every link met is counted; a link to itself, for example, is refused on its 41st pass.
        if (++links > kMaxLinks)
            return refuse(next, "The discovery folder " + next + " is reached through too many links");
        std::string target(PATH_MAX, '\0');
        const ssize_t length = ::readlinkat(folder.fd(), name.c_str(), &target[0], target.size());
        // A length that fills the whole buffer may be cut short, so it is refused, as are an error
        // and an empty target.
        if (length <= 0 || static_cast<std::size_t>(length) >= target.size())
            return refuse(next, "Cannot read the link " + next);
        target.resize(static_cast<std::size_t>(length));
        prependNames(pending, target);
        // An absolute target restarts from "/" with its names already queued; a relative one
        // continues from the folder that holds the link.
        if (target[0] == '/') {
            folder = FolderHandle(::open("/", kFolderFlags));
            shown = "/";
        }
    }
    out.handle = std::move(folder);
    return out;
}

std::optional<std::string> readBoundedFile(int folder, const std::string& name, std::size_t limit)
{
    // O_NONBLOCK keeps the open from waiting on a FIFO; the type check below then rejects it.
    const int fd = ::openat(folder, name.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0)
        return std::nullopt;
    struct stat st {};
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        ::close(fd);
        return std::nullopt;
    }
    std::string content;
    // At most the size seen at open time is read, capped by `limit`. A 100 KiB file with a 64 KiB
    // limit gives its first 65536 bytes, and a negative size counts as 0.
    content.resize(std::min<std::size_t>(limit, static_cast<std::size_t>(std::max<off_t>(st.st_size, 0))));
    std::size_t have = 0;
    while (have < content.size()) {
        // A read interrupted by a signal is retried. End of file or an error keeps what has been
        // read so far.
        const ssize_t n = ::read(fd, &content[have], content.size() - have);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            break;
        have += static_cast<std::size_t>(n);
    }
    ::close(fd);
    content.resize(have);
    return content;
}

bool unlinkOwnSocket(const std::string& path)
{
    if (path.empty() || path[0] != '/')
        return false;
    std::vector<std::string> parts;
    std::size_t pos = 1;
    while (pos < path.size()) {
        const std::size_t next = path.find('/', pos);
        const std::string part = path.substr(pos, next == std::string::npos ? std::string::npos : next - pos);
        // Any "." or ".." refuses the whole path. Empty names from doubled slashes are skipped, so
        // "//a///s" gives "a" and "s".
        if (part == "." || part == "..")
            return false;
        if (!part.empty())
            parts.push_back(part);
        if (next == std::string::npos)
            break;
        pos = next + 1;
    }
    if (parts.empty())
        return false;
    // Every name but the last is opened with O_NOFOLLOW, so no folder on the way may be a link.
    FolderHandle folder(::open("/", O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (!folder)
        return false;
    for (std::size_t i = 0; i + 1 < parts.size(); ++i) {
        FolderHandle next(::openat(folder.fd(), parts[i].c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
        if (!next)
            return false;
        folder = std::move(next);
    }
    struct stat st {};
    // The last name is described without following it, so a link there fails the socket check
    // below.
    if (::fstatat(folder.fd(), parts.back().c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0)
        return false;
    if (!S_ISSOCK(st.st_mode) || st.st_uid != ::geteuid())
        return false;
    // A new server may have bound the path since its record's publisher died.
    if (foundation::filesystem::probe_unix_socket(path) != foundation::filesystem::SocketState::Abandoned)
        return false;
    return ::unlinkat(folder.fd(), parts.back().c_str(), 0) == 0;
}

bool processExists(long pid)
{
    // Ids outside pid_t's positive range are refused; 0 in particular would make getpgid describe
    // the calling process.
    if (pid <= 0 || pid > INT_MAX)
        return false;
    // getpgid needs no permission on the target, and any error other than ESRCH, such as EPERM for
    // another user's process, is taken as a living process.
    if (::getpgid(static_cast<pid_t>(pid)) != -1)
        return true;
    return errno != ESRCH;
}

}  // namespace detail
}  // namespace registry
}  // namespace msg_svc
}  // namespace foundation
