/*
 * Keeps one process-wide table of named protocols, each with an initializer and a configuration
 * function, plus a count of how often each name was offered. The first registration of a name wins
 * and later ones are ignored, but every attempt is counted. Lookups copy the stored function while
 * holding the mutex and call it after the lock is released, so the function runs without the
 * registry's lock held. The application name and version set through SessionProtocol::init live
 * beside it, behind a mutex of their own.
 */
#include <map>

#include "foundation/msg_svc/transport/layers/session.h"
#include "foundation/core/thread_annotations.h"

namespace foundation {
namespace msg_svc {
namespace transport {
namespace layers {
namespace session {

struct ProtocolRegistry::Impl {
    struct Entry {
        Initializer initializer;
        Configuration configuration;
    };
    // Mutable so that the const lookups below can still lock it.
    mutable qx::Mutex mutex;
    std::map<std::string, Entry> protocols QX_GUARDED_BY(mutex);
    // Counts every call to registerProtocolInitializer for a name, including rejected duplicates.
    // For example, registering "X" twice leaves one entry in protocols and offers["X"] == 2.
    std::map<std::string, std::size_t> offers QX_GUARDED_BY(mutex);
};

ProtocolRegistry::ProtocolRegistry() : impl_(std::make_unique<Impl>()) {}

std::shared_ptr<ProtocolRegistry> ProtocolRegistry::getRegistry()
{
    // Never destroyed: sessions may still be set up while the process exits.
    static const auto* registry = new std::shared_ptr<ProtocolRegistry>(new ProtocolRegistry());
    // The function-local static is initialized once, even when the first calls race. Every caller
    // therefore gets a copy of a shared pointer to the same registry.
    return *registry;
}

// Returns true only for the first registration of a name. emplace leaves an existing entry
// untouched and returns false, so a later initializer never replaces an earlier one.
bool ProtocolRegistry::registerProtocolInitializer(const std::string& name, Initializer initializer,
                                                   Configuration configuration)
{
    qx::MutexLock lock(impl_->mutex);
    // Counted before the emplace, so attempts that fail as duplicates are counted too.
    ++impl_->offers[name];
    return impl_->protocols.emplace(name, Impl::Entry{std::move(initializer), std::move(configuration)}).second;
}

std::size_t ProtocolRegistry::registrationAttempts(const std::string& name) const
{
    qx::MutexLock lock(impl_->mutex);
    auto it = impl_->offers.find(name);
    // 0 for a name that was never offered.
    return it == impl_->offers.end() ? 0 : it->second;
}

bool ProtocolRegistry::isRegistered(const std::string& name) const
{
    qx::MutexLock lock(impl_->mutex);
    return impl_->protocols.count(name) != 0;
}

std::vector<std::string> ProtocolRegistry::protocolNames() const
{
    qx::MutexLock lock(impl_->mutex);
    std::vector<std::string> names;
    // Names come out in std::map order, ascending by string.
    for (const auto& p : impl_->protocols)
        names.push_back(p.first);
    return names;
}

Version ProtocolRegistry::initialize(const std::string& name, const std::shared_ptr<serialization::Registry>& registry,
                                     const Version& version,
                                     const std::unordered_map<std::string, std::string>& options) const
{
    Initializer init;
    {
        qx::MutexLock lock(impl_->mutex);
        // RefusedVersion is returned both for an unknown name and for an entry whose initializer
        // is empty.
        auto it = impl_->protocols.find(name);
        if (it == impl_->protocols.end())
            return RefusedVersion;
        // The initializer is copied out under the lock and called after the lock is released.
        init = it->second.initializer;
    }
    if (!init)
        return RefusedVersion;
    return init(registry, version, options);
}

std::vector<FeatureRequest> ProtocolRegistry::configuration(const std::string& name) const
{
    Configuration conf;
    {
        qx::MutexLock lock(impl_->mutex);
        auto it = impl_->protocols.find(name);
        if (it == impl_->protocols.end())
            return {};
        conf = it->second.configuration;
    }
    // An empty vector both for an unknown name and for an entry without a configuration function.
    return conf ? conf() : std::vector<FeatureRequest>{};
}

const std::string SessionProtocol::protocolName = "Session";
const Version SessionProtocol::protocolVersion{1, 0};

namespace {
// These are guarded by their own mutex, separate from the registry's.
qx::Mutex g_appMutex;
std::string g_appName QX_GUARDED_BY(g_appMutex);
std::string g_appVersion QX_GUARDED_BY(g_appMutex);
}  // namespace

void SessionProtocol::init(const std::string& applicationName, const std::string& applicationVersion)
{
    qx::MutexLock lock(g_appMutex);
    g_appName = applicationName;
    g_appVersion = applicationVersion;
}

std::string SessionProtocol::applicationName()
{
    qx::MutexLock lock(g_appMutex);
    // Returns a copy, so the caller holds no lock afterwards; the string stays empty until init
    // has run.
    return g_appName;
}

std::string SessionProtocol::applicationVersion()
{
    qx::MutexLock lock(g_appMutex);
    return g_appVersion;
}

}  // namespace session
}  // namespace layers
}  // namespace transport
}  // namespace msg_svc
}  // namespace foundation
