#include "DataTransport.h"

#include "remove_tree.h"
#include "stale_folders.h"
#include "standard_streams.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <exception>
#include <stdexcept>
#include <utility>

#include "foundation/i18n/unicode.h"
#include "foundation/log/swallowed.h"

namespace webwindow_hostapi {

ITransportConnection::~ITransportConnection() = default;
ITransportServer::~ITransportServer() = default;
ITransportSession::~ITransportSession() = default;
ITransportProvider::~ITransportProvider() = default;

namespace {

struct ProviderSlot {
    qx::Mutex mutex;
    std::shared_ptr<ITransportProvider> provider QX_GUARDED_BY(mutex);
};

ProviderSlot& providerSlot()
{
    static auto* slot = new ProviderSlot;
    return *slot;
}

}  // namespace

void setTransportProvider(std::shared_ptr<ITransportProvider> provider)
{
    ProviderSlot& slot = providerSlot();
    qx::MutexLock lock(slot.mutex);
    slot.provider = std::move(provider);
}

std::shared_ptr<ITransportProvider> transportProvider()
{
    ProviderSlot& slot = providerSlot();
    qx::MutexLock lock(slot.mutex);
    return slot.provider;
}

namespace {

const char kFolderPrefix[] = "CEF_";

// The endpoint's folder under `root`: "CEF_<pid>", made private to this user
// when missing. Where that name is taken by another user (or open to
// others), a private folder of this process's own, "CEF_<pid>-<random>":
// the channel never serves where another user can write, and keeps working.
std::string endpointFolder(const std::string& root)
{
    const std::string usual = root + "/" + kFolderPrefix + std::to_string(::getpid());
    if (::mkdir(usual.c_str(), S_IRWXU) != 0 && errno != EEXIST)
        return usual;  // the server says what is wrong with the root
    struct stat st;
    if (::lstat(usual.c_str(), &st) == 0 && S_ISDIR(st.st_mode) && st.st_uid == ::geteuid() &&
        (st.st_mode & (S_IRWXG | S_IRWXO)) == 0)
        return usual;
    const std::string own = cefclient_utils::makeOwnedFolder(root.empty() ? "/" : root, kFolderPrefix);
    if (own.empty())
        throw std::runtime_error("The transport folder " + usual +
                                 " is not private to this user, and no folder of its own could be made under " +
                                 (root.empty() ? "/" : root));
    return own;
}

}  // namespace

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

std::size_t removeStaleTransportEntries(const std::string& folder) noexcept
{
    using cefclient_utils::OwnerIdEnds;
    return cefclient_utils::removeStaleOwnedFolders(folder, kFolderPrefix, OwnerIdEnds::AtNameEnd) +
           cefclient_utils::removeStaleOwnedFolders(folder, kFolderPrefix, OwnerIdEnds::AtDash);
}

DataTransportHost::DataTransportHost(bool enabled, std::string root, std::shared_ptr<ITransportProvider> provider)
    : enabled_(enabled), root_(std::move(root)), provider_(std::move(provider))
{}

DataTransportHost::~DataTransportHost()
{
    qx::MutexLock lock(mutex_);
    if (!started_)
        return;
    try {
        stopLocked();
    } catch (...) {
        foundation::log::log_swallowed("DataTransportHost::~DataTransportHost");
    }
}

void DataTransportHost::start()
{
    if (!enabled_)
        return;
    qx::MutexLock lock(mutex_);
    if (started_)
        stopLocked();

    std::shared_ptr<ITransportProvider> provider = provider_ ? provider_ : transportProvider();
    if (!provider)
        throw std::runtime_error("No data transport is available");
    // Its threads' wake-ups and sockets, also those accepted later.
    if (!streamsHeld_)
        streamsHeld_ = std::make_unique<cefclient_utils::StandardStreamsHeld>();

    session_ = provider->createSession();
    if (!session_)
        throw std::runtime_error("The data transport gave no session");
    session_->initStack(kThreadCount, "CEF", "CURRENT_VESKAR_VERSION");

    std::string root = root_;
    while (root.size() > 1 && root.back() == '/')
        root.pop_back();
    path_ = endpointFolder(root == "/" ? std::string() : root);
    uri_ = makeDataExchangeURI(foundation::i18n::to_ustring(path_));

    server_ = session_->createTransportServer({uri_});
    if (!server_)
        throw std::runtime_error("The data transport gave no server");

    // A fresh set per start, so that a late report of a previous server
    // cannot reach the sessions of this one.
    auto connections = std::make_shared<Connections>();
    connections_ = connections;
    server_->acceptAll(
        [connections](const std::string&, std::uint64_t, const std::shared_ptr<ITransportConnection>& connection,
                      bool failed) {
            if (failed || !connection)
                return;
            qx::MutexLock guard(connections->mutex);
            connections->set.insert(connection);
        },
        [connections](const std::shared_ptr<ITransportConnection>& connection) {
            qx::MutexLock guard(connections->mutex);
            connections->set.erase(connection);
        });
    started_ = true;
    startedBy_ = static_cast<long>(::getpid());
}

void DataTransportHost::stop()
{
    if (!enabled_)
        return;
    qx::MutexLock lock(mutex_);
    stopLocked();
}

void DataTransportHost::stopLocked()
{
    started_ = false;
    if (startedBy_ != 0 && startedBy_ != static_cast<long>(::getpid())) {
        // A child forked from the host: the server, its threads and its
        // endpoint are the parent's. They are left as they are, never ended,
        // joined or removed from here.
        struct Left {
            std::shared_ptr<ITransportSession> session;
            std::shared_ptr<ITransportServer> server;
            std::shared_ptr<Connections> connections;
        };
        static_cast<void>(new Left{std::move(session_), std::move(server_), std::move(connections_)});
        static_cast<void>(streamsHeld_.release());
        path_.clear();
        return;
    }
    std::exception_ptr failure;
    auto attempt = [&failure](auto&& step) {
        try {
            step();
        } catch (...) {
            if (!failure)
                failure = std::current_exception();
        }
    };

    // The steps run in lambdas, which the lock analysis sees as functions of
    // their own: they get what they use as locals.
    const std::shared_ptr<ITransportSession> session = session_;
    const std::shared_ptr<ITransportServer> server = server_;
    const std::string path = path_;
    if (session)
        attempt([&] { session->release(); });
    if (server)
        attempt([&] { server->terminate(); });

    // Take the sessions out under the set's lock and end them outside it: a
    // session may report its end on the thread that terminates it, and that
    // report takes the same lock.
    std::unordered_set<std::shared_ptr<ITransportConnection>> ending;
    if (connections_) {
        qx::MutexLock guard(connections_->mutex);
        ending.swap(connections_->set);
    }
    for (const auto& connection : ending)
        attempt([&] { connection->terminate(); });

    if (!path.empty()) {
        attempt([&] {
            struct stat st;
            std::string error;
            if (::lstat(path.c_str(), &st) == 0 && !cefclient_utils::removeTreeNoFollow(path, &error))
                throw std::runtime_error("Unable to remove the transport endpoint " + path + " (" + error + ")");
        });
    }
    streamsHeld_.reset();
    if (failure)
        std::rethrow_exception(failure);
}

std::u16string DataTransportHost::uri() const
{
    qx::MutexLock lock(mutex_);
    return uri_;
}

std::string DataTransportHost::endpointPath() const
{
    qx::MutexLock lock(mutex_);
    return path_;
}

bool DataTransportHost::started() const
{
    qx::MutexLock lock(mutex_);
    return started_;
}

std::size_t DataTransportHost::connectionCount() const
{
    qx::MutexLock lock(mutex_);
    if (!connections_)
        return 0;
    qx::MutexLock guard(connections_->mutex);
    return connections_->set.size();
}

}  // namespace webwindow_hostapi
