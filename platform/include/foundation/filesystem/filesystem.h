#pragma once

// File-system operations on UTF-16 paths, over Boost.Filesystem.
// Failures throw FsysExceptionBase (PathNotFound when the path is missing),
// carrying the path concerned.

#include <stdexcept>
#include <string>
#include <vector>

#include "foundation/export.h"

namespace foundation {
namespace filesystem {

class QX_FOUNDATION_API FsysExceptionBase : public std::runtime_error {
public:
    FsysExceptionBase(const std::string& message, std::u16string path);
    const std::u16string& path() const noexcept { return path_; }

private:
    std::u16string path_;
};

class QX_FOUNDATION_API PathNotFound : public FsysExceptionBase {
public:
    using FsysExceptionBase::FsysExceptionBase;
};

namespace detail {
// Separators as "/", no repeated or trailing separators (the root stays "/").
QX_FOUNDATION_API std::u16string make_native_form(const std::u16string& path);
// `base` + "/" + `component` (just `component` when base is empty).
QX_FOUNDATION_API std::u16string concatenate_pathname(const std::u16string& base, const std::u16string& component);
// Replaces or adds the extension (given without its dot).
QX_FOUNDATION_API std::u16string replace_extension(const std::u16string& path, const std::u16string& extension);
// The file name without folder and extension.
QX_FOUNDATION_API std::u16string extract_stem(const std::u16string& path);
// UTF-8 form for system calls; throws i18n::conversion_error for a path that
// does not convert exactly.
QX_FOUNDATION_API std::string make_native_access_form(const std::u16string& path);
// True when `name` matches `pattern`, where "*" matches any run of characters.
QX_FOUNDATION_API bool matches_pattern(const std::u16string& name, const std::u16string& pattern);
}  // namespace detail

// `path` when absolute, else `base` joined with it.
QX_FOUNDATION_API std::u16string absolute(const std::u16string& path, const std::u16string& base);
QX_FOUNDATION_API bool exists(const std::u16string& path);
QX_FOUNDATION_API void create_directories(const std::u16string& path);
// Removes the path and everything below it; a missing path is no error.
QX_FOUNDATION_API void remove_all(const std::u16string& path);

struct directory_entry {
    std::u16string filename;
    std::u16string full_pathname;
};
// The entries of `folder` whose names match `pattern`, sorted by name.
// PathNotFound when the folder is missing; FsysExceptionBase when it cannot be read.
QX_FOUNDATION_API std::vector<directory_entry> list_directory(const std::u16string& folder,
                                                              const std::u16string& pattern);

// Whether a server listens on the Unix-domain socket file at `path`, found
// by connecting without blocking. Abandoned only when the connection is
// refused or the file is gone; Unknown (with the errno in `errorOut`) when
// it cannot be told, e.g. a path too long for a socket address. Only an
// abandoned socket file may be removed.
enum class SocketState { Listening, Abandoned, Unknown };
QX_FOUNDATION_API SocketState probe_unix_socket(const std::string& path, int* errorOut = nullptr);

}  // namespace filesystem
}  // namespace foundation
