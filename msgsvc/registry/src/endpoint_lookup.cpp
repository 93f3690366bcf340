// Reading side of the discovery service: listings, lookups and the records
// of dead publishers.

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <climits>
#include <cstdint>
#include <cstdio>
#include <optional>
#include <tuple>

#include <boost/filesystem.hpp>

#include "discovery_fs.h"
#include "foundation/core/thread_annotations.h"
#include "foundation/filesystem/filesystem.h"
#include "foundation/i18n/codecvt.h"
#include "foundation/i18n/unicode.h"
#include "foundation/text/number.h"
#include "msg_svc/endpoint_registry.h"
#include "foundation/log/diagnostic_logger.h"
#include "foundation/log/swallowed.h"

namespace foundation {
namespace msg_svc {
namespace registry {

namespace fs = foundation::filesystem;
namespace i18n = foundation::i18n;

namespace detail {

namespace {

// Converts a UTF-16 path into the narrow form that the descriptor calls take.
std::string narrow(const std::u16string& text)
{
    return fs::detail::make_native_access_form(text);
}

// Skips leading whitespace and returns the run up to the next whitespace, so "  a b\n" gives "a",
// and text that is empty or only blanks gives "".
std::string firstWord(const std::string& text)
{
    std::size_t begin = 0;
    while (begin < text.size() && std::isspace(static_cast<unsigned char>(text[begin])))
        ++begin;
    std::size_t end = begin;
    while (end < text.size() && !std::isspace(static_cast<unsigned char>(text[end])))
        ++end;
    return text.substr(begin, end - begin);
}

// Built once on first use and shared by every listing of record folders.
const std::string& recordPrefix()
{
    static const std::string prefix = i18n::to_string(endpointFilenameRoot);
    return prefix;
}

// Guards lastRefusal, since lookups from several threads may report a refusal.
qx::Mutex refusalMutex;
// Holds the reason reported last. Only an immediate repeat is suppressed, so the sequence A, A, B,
// A reports A, B, A.
std::string lastRefusal QX_GUARDED_BY(refusalMutex);

// Says once per process, for each new reason, why lookups find nothing: on
// the channel "msg_svc::registry" when it is on, else on standard error.
void reportRefusedRoot(const std::string& refusal)
{
    // Made with new and never deleted, so it is built on first use and no destructor runs for it
    // at exit.
    static foundation::log::diagnostic_logger& log = *new foundation::log::diagnostic_logger("msg_svc::registry");
    {
        // The lock is held only to compare and store the reason; the writing below runs unlocked.
        qx::MutexLock lock(refusalMutex);
        if (refusal == lastRefusal)
            return;
        lastRefusal = refusal;
    }
    const std::string text = refusal + "; endpoint lookups find nothing";
    if (log.enabled(foundation::log::severity::message))
        log.write(foundation::log::severity::message, text);
    else
        std::fprintf(stderr, "qxmsr: %s\n", text.c_str());
}

// The discovery root for reading; empty when it does not exist or when a
// folder on the way is one that someone else could change (which is
// reported): readers then find nothing.
FolderHandle openRootForReading(const std::u16string& root)
{
    // Opened without `create`, so reading never makes folders.
    DiscoveryRoot opened = openDiscoveryRoot(narrow(root), false);
    if (!opened.refusal.empty())
        reportRefusedRoot(opened.refusal);
    // The handle is empty both for a missing root and for a refused one; only a refusal is
    // reported.
    return std::move(opened.handle);
}

// A record folder is live when it holds at least one process file and each
// names a process that exists.
bool isLive(int folder)
{
    // The pid files are the entries ending in "." plus the process-file extension, whatever their
    // type.
    const auto pidFiles = listFolder(folder, "", "." + i18n::to_string(pidFileExtension));
    if (pidFiles.empty())
        return false;
    for (const auto& f : pidFiles) {
        // The dot and the extension are cut off, so "1234.pid" leaves "1234".
        const std::string stem = f.name.substr(0, f.name.size() - 1 - pidFileExtension.size());
        const auto pid = foundation::text::parse_integer_allowing_plus<int>(stem);
        // A single stem that does not parse, or a process that is gone, makes the whole folder
        // dead.
        if (!pid || !processExists(*pid))
            return false;
    }
    return true;
}

}  // namespace

EndpointRecords readEndpointRecords(const std::u16string& folder, bool namesOnly)
{
    EndpointRecords result;
    try {
        // `folder` is resolved against the discovery root, so a bare name lands inside it and a
        // full path stays as it is.
        const std::u16string root = fs::detail::make_native_form(getEndpointFilePath());
        const std::u16string path = fs::absolute(fs::detail::make_native_form(folder), root);
        // A missing folder, a link or another user's folder gives an empty result rather than an
        // error.
        FolderHandle handle = openPrivateFolder(narrow(path));
        if (!handle)
            return result;
        const std::string suffix = "." + i18n::to_string(endpointFileExtension);
        const i18n::codecvt_string_to_ustring converter("UTF-8", false);
        for (const auto& entry : listFolder(handle.fd(), "", suffix)) {
            // The stem of a record file is its tag.
            const std::u16string stem = fs::detail::extract_stem(i18n::to_ustring(entry.name));
            if (namesOnly) {
                result.names.push_back(stem);
                continue;
            }
            // Anything that is not a regular file, or that cannot be opened, is skipped.
            const auto content = readBoundedFile(handle.fd(), entry.name, kMaxEndpointFileBytes);
            if (!content)
                continue;
            // Only the first whitespace-delimited word of the file counts as the address.
            const std::string word = firstWord(*content);
            result.entries.emplace_back(stem, converter.do_convert(word.data(), word.size()));
        }
    } catch (...) {
        foundation::log::log_swallowed("endpoint registry: reading the records of a folder");
    }
    return result;
}

std::int64_t recordFolderTime(const std::u16string& path)
{
    try {
        const i18n::codecvt_ustring_to_string converter("UTF-8", true);
        // On failure, INT64_MAX is returned instead of throwing.
        return static_cast<std::int64_t>(
            boost::filesystem::last_write_time(converter.do_convert(path.data(), path.size())));
    } catch (...) {
        foundation::log::log_swallowed("endpoint registry: reading the time of a record folder");
        return INT64_MAX;
    }
}

std::vector<std::u16string> detectStaleFiles()
{
    const std::u16string root = fs::detail::make_native_form(getEndpointFilePath());
    std::vector<std::u16string> stale;
    // A refused root is reported here and leaves the list empty.
    FolderHandle rootFolder = openRootForReading(root);
    if (!rootFolder)
        return stale;  // missing: nothing to judge
    std::vector<FolderEntry> folders;
    try {
        // Only names starting with the record prefix match, so folders still being built, which
        // start with ".tmp_", are not judged here.
        folders = listFolder(rootFolder.fd(), recordPrefix(), "");
    } catch (...) {
        foundation::log::log_swallowed("endpoint registry: listing the record folders");
        return stale;
    }
    for (const auto& entry : folders) {
        // Links and folders of other users are none of ours.
        if (!S_ISDIR(entry.status.st_mode) || entry.status.st_uid != ::geteuid())
            continue;
        int why = 0;
        // This closes the window between listing and use: a folder replaced in the meantime by a
        // link or by another user's folder is refused.
        FolderHandle folder = openPrivateFolderAt(rootFolder.fd(), entry.name, &why);
        if (!folder)
            continue;  // vanished or swapped meanwhile
        bool live = false;
        try {
            live = isLive(folder.fd());
        } catch (...) {
            foundation::log::log_swallowed("endpoint registry: reading whether a record's publisher lives");
            continue;  // unreadable now: judged at the next listing
        }
        if (live)
            continue;
        // The path is built exactly as getAvailableServers builds it, so the two can be compared
        // for equality.
        const std::u16string path = fs::detail::concatenate_pathname(root, i18n::to_ustring(entry.name));
        stale.push_back(path);
        // The addresses are read before the caller removes the folder. For
        // "domain_socket:/tmp/s:x" the socket path is the text between the first two colons,
        // "/tmp/s".
        for (const auto& e : readEndpointRecords(path, false).entries) {
            const std::string address = i18n::to_string(e.second);
            const std::size_t colon = address.find(':');
            if (colon == std::string::npos || address.substr(0, colon) != "domain_socket")
                continue;
            const std::size_t end = address.find(':', colon + 1);
            // Deletion happens only for an unused socket of this user, so a path that a new server
            // has rebound is kept.
            unlinkOwnSocket(address.substr(colon + 1, end == std::string::npos ? std::string::npos : end - colon - 1));
        }
    }
    // The stale folders are only listed here; cleanupStaleFiles removes them, while
    // getAvailableServers merely skips them.
    return stale;
}

void EndpointRecordKeeper::cleanupStaleFiles()
{
    // Each removal is tried on its own, and a failure is logged without stopping the rest.
    for (const auto& path : detectStaleFiles()) {
        try {
            fs::remove_all(path);
        } catch (const fs::FsysExceptionBase&) {
            foundation::log::log_swallowed("endpoint registry: removing a stale record");
        }
    }
    // Folders that a publisher was still building when it died.
    const std::u16string root = fs::detail::make_native_form(getEndpointFilePath());
    // The root is opened again, since the removals above may have changed what it holds.
    FolderHandle rootFolder = openRootForReading(root);
    if (!rootFolder)
        return;
    std::vector<FolderEntry> building;
    try {
        // Finds folders named ".tmp_" plus the record prefix, as made by temporaryFolderName.
        building = listFolder(rootFolder.fd(), ".tmp_" + recordPrefix(), "");
    } catch (...) {
        foundation::log::log_swallowed("endpoint registry: listing the unfinished records");
        return;
    }
    for (const auto& entry : building) {
        if (!S_ISDIR(entry.status.st_mode) || entry.status.st_uid != ::geteuid())
            continue;
        // Named after its builder: kept while that process lives, whatever
        // the folder holds yet.
        const std::size_t dot = entry.name.rfind('.');
        const auto builder =
            dot == std::string::npos ? std::nullopt : foundation::text::parse_integer<long>(entry.name.substr(dot + 1));
        if (builder) {
            if (processExists(*builder))
                continue;
        } else {
            // An older publisher's name: judged by its process files.
            FolderHandle folder = openPrivateFolderAt(rootFolder.fd(), entry.name);
            if (!folder)
                continue;
            // Any folder that cannot be opened or read is kept, to be judged at a later clean-up.
            bool live = true;
            try {
                live = isLive(folder.fd());
            } catch (...) {
                foundation::log::log_swallowed(
                    "endpoint registry: reading whether an unfinished record's builder lives");
                continue;
            }
            if (live)
                continue;
        }
        try {
            fs::remove_all(fs::detail::concatenate_pathname(root, i18n::to_ustring(entry.name)));
        } catch (const fs::FsysExceptionBase&) {
            foundation::log::log_swallowed("endpoint registry: removing an unfinished record");
        }
    }
}

}  // namespace detail

std::vector<std::u16string> getAvailableServers()
{
    const std::u16string root = fs::detail::make_native_form(detail::getEndpointFilePath());
    std::vector<std::tuple<std::int64_t, std::u16string>> found;
    // What lies inside the root is judged folder by folder.
    const auto stale = detail::detectStaleFiles();
    detail::FolderHandle rootFolder = detail::openRootForReading(root);
    try {
        // An empty handle lists nothing; the root was already reported by the call above if it was
        // refused.
        if (rootFolder) {
            for (const auto& entry : detail::listFolder(rootFolder.fd(), detail::recordPrefix(), "")) {
                // Only directories owned by this user count; links and other users' folders are
                // skipped.
                if (!S_ISDIR(entry.status.st_mode) || entry.status.st_uid != ::geteuid())
                    continue;
                const std::u16string name = i18n::to_ustring(entry.name);
                const std::u16string path = fs::detail::concatenate_pathname(root, name);
                if (std::find(stale.begin(), stale.end(), path) != stale.end())
                    continue;
                // The modification time comes from the listing's own status of the entry.
                found.emplace_back(static_cast<std::int64_t>(entry.status.st_mtime), name);
            }
        }
    } catch (...) {
        // An error part-way keeps the servers found so far.
        foundation::log::log_swallowed("endpoint registry: listing the servers");
    }
    // Least recently changed first; the name breaks ties, so the order is
    // the same at every listing.
    std::sort(found.begin(), found.end());
    // Bare folder names are returned; readEndpointRecords resolves them against the root.
    std::vector<std::u16string> names;
    for (auto& f : found)
        names.push_back(std::move(std::get<1>(f)));
    return names;
}

std::vector<std::u16string> getAvailableEndpoints()
{
    std::vector<std::u16string> tags;
    // Every call relists the servers and judges them again, so stale sockets may be deleted on the
    // way.
    for (const auto& server : getAvailableServers()) {
        auto records = detail::readEndpointRecords(server, true);
        tags.insert(tags.end(), records.names.begin(), records.names.end());
    }
    return tags;
}

std::u16string getEndpointAddress(const std::u16string& tag)
{
    // Servers are searched from least recently changed, and the first record with the tag wins; an
    // unknown tag gives "".
    for (const auto& server : getAvailableServers()) {
        for (const auto& entry : detail::readEndpointRecords(server, false).entries)
            if (entry.first == tag)
                return entry.second;
    }
    return u"";
}

}  // namespace registry
}  // namespace msg_svc
}  // namespace foundation
