#pragma once

// File-system work of the discovery service, done with descriptors so that
// links are never followed and files of other users are never touched.

#include <sys/stat.h>

#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace foundation {
namespace msg_svc {
namespace registry {
namespace detail {

// Largest endpoint file a reader takes in; the rest is ignored.
constexpr std::size_t kMaxEndpointFileBytes = 64 * 1024;

struct EndpointRecords {
    std::vector<std::u16string> names;
    std::vector<std::pair<std::u16string, std::u16string>> entries;
};

// The tags of one record folder (a name inside the root, or a full path) and,
// unless `namesOnly`, their addresses. Never throws: returns what it read.
EndpointRecords readEndpointRecords(const std::u16string& folder, bool namesOnly);
// Last-write time in seconds; INT64_MAX when it cannot be read.
std::int64_t recordFolderTime(const std::u16string& path);

// An open folder descriptor, closed on destruction.
class FolderHandle {
public:
    FolderHandle() = default;
    explicit FolderHandle(int fd) : fd_(fd) {}
    ~FolderHandle();
    FolderHandle(FolderHandle&& o) noexcept : fd_(o.fd_) { o.fd_ = -1; }
    FolderHandle& operator=(FolderHandle&& o) noexcept;
    FolderHandle(const FolderHandle&) = delete;
    FolderHandle& operator=(const FolderHandle&) = delete;
    int fd() const { return fd_; }
    explicit operator bool() const { return fd_ >= 0; }

private:
    int fd_ = -1;
};

// Opens a folder of ours: not a link, a directory, owned by the effective
// user. `errnoOut` gets ENOENT for a missing folder and EPERM for a refused one.
FolderHandle openPrivateFolder(const std::string& path, int* errnoOut = nullptr);
FolderHandle openPrivateFolderAt(int parent, const std::string& name, int* errnoOut = nullptr);

struct FolderEntry {
    std::string name;
    struct stat status;  // of the entry itself (links not followed)
};
// Entries of an open folder whose names start with `prefix` and end with
// `suffix`, sorted by name. Throws std::system_error when it cannot be read.
std::vector<FolderEntry> listFolder(int folder, const std::string& prefix, const std::string& suffix);

// The discovery root, opened from "/" one folder at a time. Every folder on
// the way must belong to this user or to root and be writable by nobody else
// unless it is sticky (like /tmp): whoever can write a folder can rename what
// lies in it. A link on the way is followed when it belongs to this user or
// to root (its folder is judged like any other). The root itself must be
// this user's. With `create`, missing folders are made 0700, never inside a
// refused one.
struct DiscoveryRoot {
    FolderHandle handle;  // empty when a folder is missing or refused
    std::string refusal;  // why the walk stopped at `folder`; "" for a missing folder
    std::string folder;
};
DiscoveryRoot openDiscoveryRoot(const std::string& path, bool create);

// The content of a regular file (at most `limit` bytes), opened without
// following links and without blocking; none for anything else.
std::optional<std::string> readBoundedFile(int folder, const std::string& name, std::size_t limit);

// Deletes the socket file at the absolute `path` when it is a socket of the
// effective user on which nobody listens; no component of the path may be a
// link. True when deleted.
bool unlinkOwnSocket(const std::string& path);

// False only when no process has the id (a process of another user is alive).
bool processExists(long pid);

}  // namespace detail
}  // namespace registry
}  // namespace msg_svc
}  // namespace foundation
