// Publishing side of the discovery service.

#include <fcntl.h>
#include <pwd.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <regex>

#include <boost/filesystem.hpp>
#include <boost/lexical_cast.hpp>

#include "discovery_fs.h"
#include "foundation/text/error.h"
#include "foundation/filesystem/filesystem.h"
#include "foundation/i18n/codecvt.h"
#include "foundation/i18n/unicode.h"
#include "msg_svc/endpoint_registry.h"
#include "registry_internal.h"
#include "foundation/log/swallowed.h"
#include "foundation/core/thread_annotations.h"

namespace foundation {
namespace msg_svc {
namespace registry {

namespace fs = foundation::filesystem;
namespace i18n = foundation::i18n;

namespace detail {

// Names of record folders start with this, so listings can find them by prefix.
const std::u16string endpointFilenameRoot = u"veskar_endpoint_lookup_";
// A record folder holds one file per publishing process, named with the process id and this
// extension.
const std::u16string pidFileExtension = u"pid";
// Each tag is a file with this extension whose content is its address.
const std::u16string endpointFileExtension = u"epf";

namespace {

// The group is optional, so the empty tag matches. Otherwise a tag is a letter followed by
// letters, digits or underscores: "a1_b" is accepted, "1a" is not.
const std::regex endpointTagPattern("([A-Za-z][0-9A-Za-z_]*)?", std::regex::ECMAScript);

const char* const kCreateError = "Unable to create connection registry file";

// Every failure of a publishing step goes through here.
[[noreturn]] void throwDiscovery(const std::string& msgId, const std::string& error, const std::u16string& file)
{
    // Raised as a pointer: the catcher owns the object.
    throw new TransportDiscoveryException(msgId, error, file);
}

// Writes `bytes` to a new file `name` in `folder`, through a temporary file
// that is linked into place, so that readers never see part of it and an
// existing file is never replaced. False when `name` exists.
bool writeNewFile(int folder, const std::string& name, const std::string& bytes, const std::u16string& shownPath)
{
    // For "svc.epf" and pid 42, the temporary name is ".svc.epf.42.tmp". Readers list by the
    // ".epf" suffix, so they never pick it up.
    const std::string temp = "." + name + "." + std::to_string(::getpid()) + ".tmp";
    ::unlinkat(folder, temp.c_str(), 0);
    // O_EXCL together with the unlink above makes this a file of our own, not one left lying
    // there.
    const int fd = ::openat(folder, temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd < 0)
        throwDiscovery("fl:filesystem:SystemError", "Failed writing connection to discovery file", shownPath);
    std::size_t done = 0;
    bool ok = true;
    // Interrupted writes are retried; a write of zero bytes counts as a failure.
    while (done < bytes.size()) {
        const ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0) {
            ok = false;
            break;
        }
        done += static_cast<std::size_t>(n);
    }
    // A failing close also fails the write, since delayed write errors can appear only there.
    ok = ::close(fd) == 0 && ok;
    if (!ok) {
        ::unlinkat(folder, temp.c_str(), 0);
        throwDiscovery("fl:filesystem:SystemError", "Failed writing connection to discovery file", shownPath);
    }
    // linkat fails with EEXIST rather than replacing, so two publishers of one tag cannot
    // overwrite each other.
    const int linked = ::linkat(folder, temp.c_str(), folder, name.c_str(), 0);
    // errno is saved before the unlink below can overwrite it.
    const int err = errno;
    ::unlinkat(folder, temp.c_str(), 0);
    if (linked == 0)
        return true;
    if (err == EEXIST)
        return false;
    // Any error other than EEXIST is raised, after the temporary file has been removed.
    throwDiscovery("fl:filesystem:SystemError", "Failed writing connection to discovery file", shownPath);
}

}  // namespace

TransportDiscoveryException::TransportDiscoveryException(const std::string& msgId, const std::string& error,
                                                         const std::u16string& file)
    : msgId_(msgId),
      error_(error),
      file_(file),
      what_("Transport Discovery exception(" + msgId + " " + error + "): " + i18n::to_string(file))
{}

std::u16string getUserName()
{
    // sysconf gives -1 when it has no limit, so 1024 is used then.
    long size = ::sysconf(_SC_GETPW_R_SIZE_MAX);
    if (size <= 0)
        size = 1024;
    std::vector<char> buffer(static_cast<std::size_t>(size));
    for (;;) {
        passwd entry{};
        passwd* found = nullptr;
        const int rc = ::getpwuid_r(::geteuid(), &entry, buffer.data(), buffer.size(), &found);
        // The buffer doubles from its start size until it reaches 1 MiB. An ERANGE after that
        // falls through to the failure below and gives "".
        if (rc == ERANGE && buffer.size() < (1u << 20)) {
            buffer.resize(buffer.size() * 2);
            continue;
        }
        // An effective uid without a password entry gives "", and the caller then leaves out the
        // user folder.
        if (rc != 0 || !found || !found->pw_name)
            return u"";
        return i18n::to_ustring(found->pw_name);
    }
}

std::u16string getEndpointFilePath()
{
    // A non-empty environment value replaces the whole computed path.
    const std::u16string fromEnvironment = i18n::getenv("QX_MSG_SVC_TRANSPORT_DISCOVERY_ROOT");
    if (!fromEnvironment.empty())
        return fromEnvironment;
    std::u16string root =
        fs::detail::make_native_form(i18n::to_ustring(boost::filesystem::temp_directory_path().string()));
    const std::u16string user = getUserName();
    // Each user gets a folder of their own under the temporary directory, named after them with
    // "_edr" appended.
    if (!user.empty())
        root = fs::detail::concatenate_pathname(root, user + u"_edr");
    // A fixed relative path below that completes the root.
    return fs::detail::concatenate_pathname(root, i18n::to_ustring(std::string("veskar/") + "K0415m" + "/transport"));
}

void validateTag(const std::u16string& tag)
{
    // The whole tag must match, since regex_match accepts no partial match.
    if (!std::regex_match(i18n::to_string(tag), endpointTagPattern))
        throw BadEndpointTagException(tag);
}

std::string temporaryFolderName(const std::string& finalName, long pid)
{
    // For final name "X" and pid 42 this gives ".tmp_X.42"; the clean-up reads the pid back after
    // the last dot.
    return ".tmp_" + finalName + "." + std::to_string(pid);
}

std::u16string endpointFileName(const std::u16string& tag)
{
    return fs::detail::replace_extension(tag, endpointFileExtension);
}

// ---- EndpointRecordKeeper ----

EndpointRecordKeeper::EndpointRecordKeeper(std::u16string folderPath) : folderPath_(std::move(folderPath))
{
    // If this throws, no object exists, so the destructor does not run terminate.
    initStorage();
}

EndpointRecordKeeper::~EndpointRecordKeeper()
{
    // Removes this publisher's whole record folder, unless terminate already ran.
    terminate();
}

void EndpointRecordKeeper::initStorage()
{
    std::u16string folder;
    {
        // The lock only guards the state; the file work below runs unlocked.
        qx::MutexLock lock(mutex_);
        if (terminated_)
            return;
        folder = folderPath_;
    }
    const std::u16string pidFile =
        fs::detail::replace_extension(i18n::to_ustring(boost::lexical_cast<std::string>(::getpid())), pidFileExtension);

    const std::u16string root = fs::detail::make_native_form(getEndpointFilePath());
    // With `create`, missing folders of the root are made 0700. A refusal, or a folder that
    // vanished after it was made, ends in a throw.
    DiscoveryRoot opened = openDiscoveryRoot(fs::detail::make_native_access_form(root), true);
    if (!opened.handle)
        throwDiscovery(opened.refusal.empty() ? "The discovery folder " + opened.folder + " vanished" : opened.refusal,
                       kCreateError, i18n::to_ustring(opened.folder));
    // The root stays open, so every step below works relative to the folder that was judged.
    const FolderHandle rootFolder = std::move(opened.handle);
    // Runs before our own folder exists, so the clean-up cannot judge it.
    cleanupStaleFiles();
    int why = 0;

    // The folder is made under a temporary name and renamed into place with
    // its process file, so that readers never see a folder without one. The
    // name carries our process id: another publisher's clean-up leaves it
    // alone while we live, also before the process file exists.
    const std::string finalName = i18n::to_string(folder.substr(folder.rfind(u'/') + 1));
    const std::string tempName = temporaryFolderName(finalName, ::getpid());
    const std::string pidName = i18n::to_string(pidFile);
    // Undoes whatever was already made, ignoring errors for parts that do not exist yet, then
    // raises `err`.
    auto fail = [&](int err) {
        ::unlinkat(rootFolder.fd(), (tempName + "/" + pidName).c_str(), 0);
        ::unlinkat(rootFolder.fd(), tempName.c_str(), AT_REMOVEDIR);
        throwDiscovery(foundation::text::errno_text(err), kCreateError, folder);
    };
    if (::mkdirat(rootFolder.fd(), tempName.c_str(), 0700) != 0)
        fail(errno);
    {
        // The temporary folder is reopened and checked to be ours and not a link before anything
        // is written in it.
        FolderHandle temp = openPrivateFolderAt(rootFolder.fd(), tempName, &why);
        if (!temp)
            fail(why);
        // O_EXCL refuses an existing file. The file stays empty: only its name carries the pid.
        const int fd = ::openat(temp.fd(), pidName.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
        if (fd < 0)
            fail(errno);
        ::close(fd);
    }
    // The folder appears under its final name already holding its process file.
    if (::renameat(rootFolder.fd(), tempName.c_str(), rootFolder.fd(), finalName.c_str()) != 0)
        fail(errno);
}

bool EndpointRecordKeeper::addEntry(const std::u16string& tag, const std::u16string& address)
{
    std::u16string folder;
    {
        qx::MutexLock lock(mutex_);
        // After terminate, adding does nothing and reports false.
        if (terminated_)
            return false;
        folder = folderPath_;
    }
    // An invalid tag raises BadEndpointTagException to the caller.
    validateTag(tag);
    const std::u16string file = fs::detail::concatenate_pathname(folder, endpointFileName(tag));
    // The early check only spares work; writeNewFile still returns false if the file appears in
    // the meantime.
    if (fs::exists(file))
        return false;
    int why = 0;
    // A folder that is refused or missing is raised as a write failure.
    FolderHandle handle = openPrivateFolder(fs::detail::make_native_access_form(folder), &why);
    if (!handle)
        throwDiscovery("fl:filesystem:SystemError", "Failed writing connection to discovery file", file);
    const i18n::codecvt_ustring_to_string converter("UTF-8", false);
    const std::string bytes = converter.do_convert(address.data(), address.size());
    // The address is stored as its UTF-8 bytes, which readers convert back.
    return writeNewFile(handle.fd(), i18n::to_string(endpointFileName(tag)), bytes, file);
}

bool EndpointRecordKeeper::removeEntry(const std::u16string& tag)
{
    std::u16string folder;
    {
        qx::MutexLock lock(mutex_);
        if (terminated_)
            return false;
        folder = folderPath_;
    }
    try {
        // Unlike addEntry, an invalid tag here simply gives false.
        validateTag(tag);
    } catch (const BadEndpointTagException&) {
        return false;
    }
    try {
        fs::remove_all(fs::detail::concatenate_pathname(folder, endpointFileName(tag)));
        return true;
    } catch (const fs::PathNotFound&) {
        return true;
    } catch (const fs::FsysExceptionBase&) {
        return false;
    }
}

std::u16string EndpointRecordKeeper::getMyName()
{
    std::u16string folder;
    {
        qx::MutexLock lock(mutex_);
        if (terminated_)
            return u"";
        folder = folderPath_;
    }
    // The names come sorted, so the first tag in byte order is returned, or "" when the folder
    // holds none.
    const EndpointRecords records = readEndpointRecords(folder, true);
    return records.names.empty() ? u"" : records.names.front();
}

void EndpointRecordKeeper::terminate()
{
    std::u16string folder;
    {
        qx::MutexLock lock(mutex_);
        if (terminated_)
            return;
        // The flag is set under the lock before the removal, so the removal runs once and the
        // other methods then do nothing.
        terminated_ = true;
        folder = folderPath_;
    }
    try {
        // Removal failures are logged and otherwise ignored.
        fs::remove_all(folder);
    } catch (...) {
        foundation::log::log_swallowed("endpoint registry: removing our record");
    }
}

// ---- the process's publisher ----

namespace {

qx::Mutex publisherMutex;
// Once set, no further publisher is ever created.
bool publisherTerminated QX_GUARDED_BY(publisherMutex) = false;
std::unique_ptr<EndpointRecordKeeper> endpointPublisher QX_GUARDED_BY(publisherMutex);

void createEndpointPublisher() QX_REQUIRES(publisherMutex)
{
    // boost::filesystem::unique_path replaces each "%" with a random hex digit, giving the folder
    // a name unlikely to be in use.
    const std::string model = i18n::to_string(endpointFilenameRoot) + "%%%%-%%%%-%%%%-%%%%";
    const std::u16string name =
        fs::detail::make_native_form(i18n::to_ustring(boost::filesystem::unique_path(model).string()));
    const std::u16string folder =
        fs::detail::concatenate_pathname(fs::detail::make_native_form(getEndpointFilePath()), name);
    // The constructor publishes the folder. If it throws, endpointPublisher stays empty and the
    // next call tries again.
    endpointPublisher = std::make_unique<EndpointRecordKeeper>(folder);
}

// Creates the publisher on first use, and returns null once terminateEndpointPublisher has run.
EndpointRecordKeeper* publisher() QX_REQUIRES(publisherMutex)
{
    if (!endpointPublisher) {
        if (publisherTerminated)
            return nullptr;
        createEndpointPublisher();
    }
    return endpointPublisher.get();
}

}  // namespace
}  // namespace detail

bool addEndpoint(const std::u16string& tag, const std::u16string& address)
{
    // The lock is held for the whole operation, so the publisher's calls are serialized.
    qx::MutexLock lock(detail::publisherMutex);
    auto* keeper = detail::publisher();
    return keeper ? keeper->addEntry(tag, address) : false;
}

bool removeEndpoint(const std::u16string& tag)
{
    qx::MutexLock lock(detail::publisherMutex);
    auto* keeper = detail::publisher();
    return keeper ? keeper->removeEntry(tag) : false;
}

std::u16string getMyName()
{
    qx::MutexLock lock(detail::publisherMutex);
    auto* keeper = detail::publisher();
    return keeper ? keeper->getMyName() : u"";
}

void terminateEndpointPublisher()
{
    qx::MutexLock lock(detail::publisherMutex);
    // Set before the reset, so later calls return false or "" instead of creating a new publisher.
    detail::publisherTerminated = true;
    if (detail::endpointPublisher) {
        detail::endpointPublisher->terminate();
        detail::endpointPublisher.reset();
    }
}

}  // namespace registry
}  // namespace msg_svc
}  // namespace foundation
