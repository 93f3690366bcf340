#include "DataTransport.h"

#include "stale_folders.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <exception>
#include <stdexcept>
#include <utility>

#include "foundation/i18n/unicode.h"

namespace webwindow_hostapi {

ITransportConnection::~ITransportConnection() = default;
ITransportServer::~ITransportServer() = default;
ITransportSession::~ITransportSession() = default;
ITransportProvider::~ITransportProvider() = default;

namespace {

std::mutex& providerMutex()
{
    static std::mutex* mutex = new std::mutex;
    return *mutex;
}

std::shared_ptr<ITransportProvider>& providerSlot()
{
    static auto* provider = new std::shared_ptr<ITransportProvider>;
    return *provider;
}

// Deep trees are not ours: a folder nested deeper than this is left.
constexpr int kMaxRemovalDepth = 64;

bool removeEntryAt(int dirFd, const char* name, int depth) noexcept
{
    struct stat st;
    if (::fstatat(dirFd, name, &st, AT_SYMLINK_NOFOLLOW) != 0)
        return errno == ENOENT;
    if (!S_ISDIR(st.st_mode))
        return ::unlinkat(dirFd, name, 0) == 0 || errno == ENOENT;
    if (depth >= kMaxRemovalDepth)
        return false;
    const int fd = ::openat(dirFd, name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0)
        return false;
    DIR* dir = ::fdopendir(fd);
    if (dir == nullptr) {
        ::close(fd);
        return false;
    }
    bool ok = true;
    while (dirent* entry = ::readdir(dir)) {
        const std::string child = entry->d_name;
        if (child == "." || child == "..")
            continue;
        ok = removeEntryAt(::dirfd(dir), child.c_str(), depth + 1) && ok;
    }
    ::closedir(dir);
    return (::unlinkat(dirFd, name, AT_REMOVEDIR) == 0 || errno == ENOENT) && ok;
}

}  // namespace

void setTransportProvider(std::shared_ptr<ITransportProvider> provider)
{
    std::lock_guard<std::mutex> lock(providerMutex());
    providerSlot() = std::move(provider);
}

std::shared_ptr<ITransportProvider> transportProvider()
{
    std::lock_guard<std::mutex> lock(providerMutex());
    return providerSlot();
}

std::u16string makeDataExchangeURI(const std::u16string& path)
{
    std::u16string uri = u"local://path=";
    for (char16_t c : path) {
        if (c == u'/' || c == u'\\')
            uri += u"%2F";
        else
            uri += c;
    }
    uri += u"/protocol/exchange";
    return uri;
}

bool removeTreeNoFollow(const std::string& path) noexcept
{
    try {
        if (path.empty())
            return false;
        std::string parent = ".";
        std::string name = path;
        const auto slash = path.find_last_of('/');
        if (slash != std::string::npos) {
            parent = slash == 0 ? "/" : path.substr(0, slash);
            name = path.substr(slash + 1);
        }
        if (name.empty() || name == "." || name == "..")
            return false;
        const int dirFd = ::open(parent.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        if (dirFd < 0)
            return false;
        const bool ok = removeEntryAt(dirFd, name.c_str(), 0);
        ::close(dirFd);
        return ok;
    } catch (...) {
        return false;
    }
}

std::size_t removeStaleTransportEntries(const std::string& folder) noexcept
{
    return cefclient_utils::removeStaleOwnedFolders(folder, "CEF_", cefclient_utils::OwnerIdEnds::AtNameEnd);
}

DataTransportHost::DataTransportHost(bool enabled, std::string root, std::shared_ptr<ITransportProvider> provider)
    : _enabled(enabled), _root(std::move(root)), _provider(std::move(provider))
{
}

DataTransportHost::~DataTransportHost()
{
    std::lock_guard<std::mutex> lock(_mutex);
    if (!_started)
        return;
    try {
        stopLocked();
    } catch (...) {
        // Nothing to report to at this point.
    }
}

void DataTransportHost::start()
{
    if (!_enabled)
        return;
    std::lock_guard<std::mutex> lock(_mutex);
    if (_started)
        stopLocked();

    std::shared_ptr<ITransportProvider> provider = _provider ? _provider : transportProvider();
    if (!provider)
        throw std::runtime_error("No data transport is available");

    _session = provider->createSession();
    if (!_session)
        throw std::runtime_error("The data transport gave no session");
    _session->initStack(kThreadCount, "CEF", "CURRENT_VESKAR_VERSION");

    std::string root = _root;
    while (root.size() > 1 && root.back() == '/')
        root.pop_back();
    _path = (root == "/" ? std::string() : root) + "/CEF_" + std::to_string(::getpid());
    _uri = makeDataExchangeURI(foundation::i18n::to_ustring(_path));

    _server = _session->createTransportServer({_uri});
    if (!_server)
        throw std::runtime_error("The data transport gave no server");

    // A fresh set per start, so that a late report of a previous server
    // cannot reach the sessions of this one.
    auto connections = std::make_shared<Connections>();
    _connections = connections;
    _server->acceptAll(
        [connections](const std::string&, std::uint64_t, const std::shared_ptr<ITransportConnection>& connection,
                      bool failed) {
            if (failed || !connection)
                return;
            std::lock_guard<std::mutex> guard(connections->mutex);
            connections->set.insert(connection);
        },
        [connections](const std::shared_ptr<ITransportConnection>& connection) {
            std::lock_guard<std::mutex> guard(connections->mutex);
            connections->set.erase(connection);
        });
    _started = true;
}

void DataTransportHost::stop()
{
    if (!_enabled)
        return;
    std::lock_guard<std::mutex> lock(_mutex);
    stopLocked();
}

void DataTransportHost::stopLocked()
{
    _started = false;
    std::exception_ptr failure;
    auto attempt = [&failure](auto&& step) {
        try {
            step();
        } catch (...) {
            if (!failure)
                failure = std::current_exception();
        }
    };

    if (_session)
        attempt([&] { _session->release(); });
    if (_server)
        attempt([&] { _server->terminate(); });

    // Take the sessions out under the set's lock and end them outside it: a
    // session may report its end on the thread that terminates it, and that
    // report takes the same lock.
    std::unordered_set<std::shared_ptr<ITransportConnection>> ending;
    if (_connections) {
        std::lock_guard<std::mutex> guard(_connections->mutex);
        ending.swap(_connections->set);
    }
    for (const auto& connection : ending)
        attempt([&] { connection->terminate(); });

    if (!_path.empty()) {
        attempt([&] {
            struct stat st;
            if (::lstat(_path.c_str(), &st) == 0 && !removeTreeNoFollow(_path))
                throw std::runtime_error("Unable to remove the transport endpoint " + _path);
        });
    }
    if (failure)
        std::rethrow_exception(failure);
}

std::u16string DataTransportHost::uri() const
{
    std::lock_guard<std::mutex> lock(_mutex);
    return _uri;
}

std::string DataTransportHost::endpointPath() const
{
    std::lock_guard<std::mutex> lock(_mutex);
    return _path;
}

bool DataTransportHost::started() const
{
    std::lock_guard<std::mutex> lock(_mutex);
    return _started;
}

std::size_t DataTransportHost::connectionCount() const
{
    std::lock_guard<std::mutex> lock(_mutex);
    if (!_connections)
        return 0;
    std::lock_guard<std::mutex> guard(_connections->mutex);
    return _connections->set.size();
}

}  // namespace webwindow_hostapi
