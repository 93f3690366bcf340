/*
 * Works on UTF-16 paths with '/' separators, using pure string helpers to normalise, join, split
 * and glob-match them. Only make_native_access_form turns a path into the narrow form that
 * Boost.Filesystem calls get, and it does so strictly. Those calls report through error codes, and
 * raise turns each code into an exception that keeps the original UTF-16 path. probe_unix_socket
 * separately tries a non-blocking connect to tell whether a Unix socket path has a listener.
 */
#include "foundation/filesystem/filesystem.h"

#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include <algorithm>

#include <boost/filesystem.hpp>

#include "foundation/i18n/unicode.h"

namespace foundation {
namespace filesystem {

namespace bfs = boost::filesystem;

FsysExceptionBase::FsysExceptionBase(const std::string& message, std::u16string path)
    : std::runtime_error(message), path_(std::move(path))
{}

namespace {

// A missing path raises PathNotFound and any other error raises FsysExceptionBase, both carrying
// the message and the original path.
[[noreturn]] void raise(const boost::system::error_code& ec, const std::u16string& path)
{
    const std::string message = ec.message() + ": " + i18n::to_string(path);
    if (ec == boost::system::errc::no_such_file_or_directory)
        throw PathNotFound(message, path);
    throw FsysExceptionBase(message, path);
}

}  // namespace

namespace detail {

std::u16string make_native_form(const std::u16string& path)
{
    std::u16string out;
    out.reserve(path.size());
    for (char16_t c : path) {
        if (c == u'\\')
            c = u'/';
        // Backslashes become slashes and runs of slashes collapse, and trailing slashes are
        // dropped unless only the root is left: a\b// gives a/b, while / stays /.
        if (c == u'/' && !out.empty() && out.back() == u'/')
            continue;
        out += c;
    }
    while (out.size() > 1 && out.back() == u'/')
        out.pop_back();
    return out;
}

std::u16string concatenate_pathname(const std::u16string& base, const std::u16string& component)
{
    if (base.empty())
        return component;
    if (base.back() == u'/')
        return base + component;
    return base + u"/" + component;
}

std::u16string replace_extension(const std::u16string& path, const std::u16string& extension)
{
    const std::size_t slash = path.rfind(u'/');
    const std::size_t dot = path.rfind(u'.');
    std::u16string stem = path;
    // dot > slash + 1 leaves a leading dot of the file name alone: d/b.txt with md gives d/b.md,
    // but d/.rc keeps its whole name and only gains the extension; an empty extension just strips.
    if (dot != std::u16string::npos && (slash == std::u16string::npos || dot > slash + 1))
        stem = path.substr(0, dot);
    return extension.empty() ? stem : stem + u"." + extension;
}

std::u16string extract_stem(const std::u16string& path)
{
    const std::size_t slash = path.rfind(u'/');
    std::u16string name = slash == std::u16string::npos ? path : path.substr(slash + 1);
    const std::size_t dot = name.rfind(u'.');
    // dot > 0 keeps names such as .rc whole.
    if (dot != std::u16string::npos && dot > 0)
        name.erase(dot);
    return name;
}

std::string make_native_access_form(const std::u16string& path)
{
    // Strict conversion, so invalid UTF-16 fails rather than being replaced.
    return i18n::to_string(path, i18n::on_invalid::fail);
}

bool matches_pattern(const std::u16string& name, const std::u16string& pattern)
{
    // Iterative glob with "*" only.
    std::size_t n = 0, p = 0, star = std::u16string::npos, mark = 0;
    // After a mismatch behind a star, the star is retried one name character further on. "abc"
    // against "a*c" tries b as c, fails, then resumes at n = 2 and matches; an empty pattern
    // matches only an empty name.
    while (n < name.size()) {
        if (p < pattern.size() && pattern[p] == u'*') {
            star = p++;
            mark = n;
        } else if (p < pattern.size() && pattern[p] == name[n]) {
            ++p;
            ++n;
        } else if (star != std::u16string::npos) {
            p = star + 1;
            n = ++mark;
        } else {
            return false;
        }
    }
    while (p < pattern.size() && pattern[p] == u'*')
        ++p;
    return p == pattern.size();
}

}  // namespace detail

std::u16string absolute(const std::u16string& path, const std::u16string& base)
{
    // An empty base returns path unchanged.
    if (!path.empty() && path[0] == u'/')
        return path;
    return detail::concatenate_pathname(base, path);
}

bool exists(const std::u16string& path)
{
    boost::system::error_code ec;
    const bool e = bfs::exists(bfs::path(detail::make_native_access_form(path)), ec);
    // A missing path is no error and gives false.
    if (ec && ec != boost::system::errc::no_such_file_or_directory)
        raise(ec, path);
    return e;
}

void create_directories(const std::u16string& path)
{
    boost::system::error_code ec;
    bfs::create_directories(bfs::path(detail::make_native_access_form(path)), ec);
    if (ec)
        raise(ec, path);
}

void remove_all(const std::u16string& path)
{
    boost::system::error_code ec;
    bfs::remove_all(bfs::path(detail::make_native_access_form(path)), ec);
    // Removing a path that is already gone succeeds.
    if (ec && ec != boost::system::errc::no_such_file_or_directory)
        raise(ec, path);
}

std::vector<directory_entry> list_directory(const std::u16string& folder, const std::u16string& pattern)
{
    std::vector<directory_entry> out;
    boost::system::error_code ec;
    bfs::directory_iterator it(bfs::path(detail::make_native_access_form(folder)), ec);
    if (ec)
        raise(ec, folder);
    for (; it != bfs::directory_iterator(); it.increment(ec)) {
        if (ec)
            raise(ec, folder);
        const std::u16string name = i18n::to_ustring(it->path().filename().string());
        if (!detail::matches_pattern(name, pattern))
            continue;
        out.push_back({name, detail::concatenate_pathname(folder, name)});
    }
    // Also catches an error from the last increment, which ends the loop before the check inside
    // it runs.
    if (ec)
        raise(ec, folder);
    // Sorted by filename in UTF-16 code unit order, not in the order the directory returns.
    std::sort(out.begin(), out.end(),
              [](const directory_entry& a, const directory_entry& b) { return a.filename < b.filename; });
    return out;
}

SocketState probe_unix_socket(const std::string& path, int* errorOut)
{
    auto unknown = [errorOut](int error) {
        if (errorOut)
            *errorOut = error;
        return SocketState::Unknown;
    };
    sockaddr_un address{};
    // Leaves room for the terminating zero that the zero-initialised address supplies; an empty
    // path is reported as too long as well.
    if (path.empty() || path.size() >= sizeof(address.sun_path))
        return unknown(ENAMETOOLONG);
    address.sun_family = AF_UNIX;
    std::memcpy(address.sun_path, path.data(), path.size());
    // Non-blocking: a listener with a full queue answers EAGAIN at once.
    const int probe = ::socket(AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    if (probe < 0)
        return unknown(errno);
    int result;
    do
        result = ::connect(probe, reinterpret_cast<const sockaddr*>(&address), sizeof(address));
    while (result != 0 && errno == EINTR);
    const int error = result == 0 ? 0 : errno;
    ::close(probe);
    if (errorOut)
        *errorOut = error;
    // EAGAIN or EINPROGRESS from a non-blocking connect still means something is listening.
    if (error == 0 || error == EAGAIN || error == EINPROGRESS)
        return SocketState::Listening;
    // Refused or missing means a socket file with no listener, or no file at all.
    if (error == ECONNREFUSED || error == ENOENT)
        return SocketState::Abandoned;
    return SocketState::Unknown;
}

}  // namespace filesystem
}  // namespace foundation
