#pragma once

// The host side of the binary data channel: the transport server that page
// renderers connect to, behind a small interface so that the channel's own
// transport can be plugged in, and the clean-up of endpoint folders left by
// ended processes.

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <unordered_set>
#include <vector>

#include "connector/export.h"
#include "foundation/core/thread_annotations.h"

namespace cefclient_utils {
class StandardStreamsHeld;
}

namespace webwindow_hostapi {

// One browser-side session connected to the server.
class QX_WEBWINDOW_API ITransportConnection {
public:
    virtual ~ITransportConnection();
    // Starts ending the session; does not wait for it.
    virtual void terminate() = 0;
};

using ConnectedFunc = std::function<void(const std::string& partnerName, std::uint64_t id,
                                         const std::shared_ptr<ITransportConnection>& connection, bool failed)>;
using DisconnectedFunc = std::function<void(const std::shared_ptr<ITransportConnection>& connection)>;

class QX_WEBWINDOW_API ITransportServer {
public:
    virtual ~ITransportServer();
    // Accepts every session on the server's endpoints; the functions run on
    // the transport's own threads.
    virtual void acceptAll(ConnectedFunc onConnected, DisconnectedFunc onDisconnected) = 0;
    virtual void terminate() = 0;
};

class QX_WEBWINDOW_API ITransportSession {
public:
    virtual ~ITransportSession();
    virtual void initStack(unsigned threadCount, const std::string& applicationName,
                           const std::string& applicationVersion) = 0;
    virtual std::shared_ptr<ITransportServer> createTransportServer(const std::vector<std::u16string>& endpoints) = 0;
    // Drops the session's thread pool.
    virtual void release() = 0;
};

class QX_WEBWINDOW_API ITransportProvider {
public:
    virtual ~ITransportProvider();
    virtual std::shared_ptr<ITransportSession> createSession() = 0;
};

// The provider new transports are made with; none until the channel's
// transport is plugged in.
QX_WEBWINDOW_API void setTransportProvider(std::shared_ptr<ITransportProvider> provider);
QX_WEBWINDOW_API std::shared_ptr<ITransportProvider> transportProvider();

// "local://path=" + the path with every "/" and "\" written as "%2F" + "/protocol/exchange".
QX_WEBWINDOW_API std::u16string makeDataExchangeURI(const std::u16string& path);

// Removes from `folder` every entry named "CEF_" followed only by decimal
// digits, or by decimal digits, "-" and more (an endpoint folder made where
// "CEF_<pid>" was taken), that is owned by this user and whose digits name a
// process that no longer exists. Symbolic links are removed as links, never followed, also
// inside removed folders. Never throws; an entry that cannot be removed is
// left. Returns the number of entries removed.
QX_WEBWINDOW_API std::size_t removeStaleTransportEntries(const std::string& folder) noexcept;

// The transport state of the window manager.
class QX_WEBWINDOW_API DataTransportHost {
public:
    static constexpr unsigned kThreadCount = 10;

    // `root` is the folder of the endpoint ("/tmp"); `provider` null means
    // the process-wide one at start time.
    DataTransportHost(bool enabled, std::string root = "/tmp", std::shared_ptr<ITransportProvider> provider = nullptr);
    // Stops a started transport.
    ~DataTransportHost();

    DataTransportHost(const DataTransportHost&) = delete;
    DataTransportHost& operator=(const DataTransportHost&) = delete;

    bool enabled() const { return enabled_; }

    // Starts the server on "<root>/CEF_<pid>" (made private to this user);
    // where another user holds that name, or it is open to others, on a new
    // private folder "<root>/CEF_<pid>-<random>" instead, whose address
    // uri() gives. A started transport is stopped first. Throws what the transport throws (or std::runtime_error
    // when no transport is available); the flag then stays false.
    void start() QX_EXCLUDES(mutex_);
    // Stops the server and every connected session and removes the endpoint
    // path. The started flag is cleared even when a step fails; the first
    // failure is rethrown after every step has run.
    void stop() QX_EXCLUDES(mutex_);

    std::u16string uri() const;
    std::string endpointPath() const;
    bool started() const;
    std::size_t connectionCount() const;

    // Held by binary-stream sends; guards the members below.
    qx::Mutex& mutex() const QX_RETURN_CAPABILITY(mutex_) { return mutex_; }
    bool startedLocked() const QX_REQUIRES(mutex_) { return started_; }

private:
    struct Connections {
        qx::Mutex mutex;
        std::unordered_set<std::shared_ptr<ITransportConnection>> set QX_GUARDED_BY(mutex);
    };

    void stopLocked() QX_REQUIRES(mutex_);

    const bool enabled_;
    const std::string root_;
    std::shared_ptr<ITransportProvider> provider_;

    mutable qx::Mutex mutex_;
    std::shared_ptr<ITransportSession> session_ QX_GUARDED_BY(mutex_);
    std::shared_ptr<ITransportServer> server_ QX_GUARDED_BY(mutex_);
    std::string path_ QX_GUARDED_BY(mutex_);
    std::u16string uri_ QX_GUARDED_BY(mutex_);
    bool started_ QX_GUARDED_BY(mutex_) = false;
    // The process that started the server (a forked child inherits it).
    long startedBy_ QX_GUARDED_BY(mutex_) = 0;
    // While the server runs, what it opens stays above the standard streams.
    std::unique_ptr<cefclient_utils::StandardStreamsHeld> streamsHeld_ QX_GUARDED_BY(mutex_);
    std::shared_ptr<Connections> connections_ QX_GUARDED_BY(mutex_);
};

}  // namespace webwindow_hostapi
