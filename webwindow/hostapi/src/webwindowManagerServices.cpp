// The window manager's calls outside the window registry: the data
// transport, the proxy queries and the browser-process settings.

#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include "BackEnds.h"
#include "DataTransport.h"
#include "ManagerTrace.h"
#include "foundation/httpproxy/proxy.h"
#include "webwindowManager.h"
#include "webwindowManagerImpl.h"

namespace {

// Thrown inside setStartupOptions' own try block, so it reaches the caller through that function's
// catch and rethrow rather than directly.
const char kInProcessRefused[] = "In-Process browser mode is not currently supported";
// The address whose proxy the queries ask for.
const char kProxyQueryAddress[] = "https://www.example.com/";

// Builds one line such as "setStartupOptions ignored: browser mode 7 is neither 0 nor 1" from the
// operation, the mode cast to int and the caller's tail text, and passes it to logIgnored.
void logUnknownMode(const char* operation, webwindow_defs::_BrowserMode mode, const char* rest)
{
    webwindow_hostapi::logIgnored(std::string(operation) + " ignored: browser mode " +
                                  std::to_string(static_cast<int>(mode)) + " " + rest);
}

}  // namespace

// ---------------------------------------------------------------------------
// Transport

void webwindowManager::initializeTransport()
{
    // The stale entries under /tmp are removed before the transport starts, so the cleanup has
    // already run even when start throws, as it does when no server can be made.
    webwindow_hostapi::removeStaleTransportEntries("/tmp");
    QX_MANAGER_TRACE();
    impl_->transport_->start();
}

// Stops the transport but leaves its object in place, so getURI still returns an address
// afterwards.
void webwindowManager::terminateTransport()
{
    QX_MANAGER_TRACE();
    impl_->transport_->stop();
}

std::u16string webwindowManager::getURI() const
{
    QX_MANAGER_TRACE();
    return impl_->transport_->uri();
}

// The reference points into the transport that impl_ owns, so it stays valid only as long as this
// manager does.
webwindow_hostapi::DataTransportHost& webwindowManager::transport() const
{
    return *impl_->transport_;
}

// ---------------------------------------------------------------------------
// Proxy

namespace {

// Only the first proxy the selector returns is used. When there is no selector, no proxies, or a
// first entry that is NO_PROXY or direct, the function returns and both outputs keep the values
// the caller passed in.
void queryProxy(std::string& server, std::string& credentials)
{
    auto selector = foundation::httpproxy::proxy_selector_service();
    if (!selector)
        return;
    const std::vector<foundation::httpproxy::Proxy> proxies = selector->select(kProxyQueryAddress);
    if (proxies.empty() || proxies.front() == foundation::httpproxy::Proxy::NO_PROXY || proxies.front().isDirect())
        return;
    const auto& proxy = proxies.front();
    // A proxy with host "proxy.local" and port 8080 gives "proxy.local:8080".
    server = proxy.getHost() + ":" + std::to_string(proxy.getPort());
    if (proxy.hasCredentials()) {
        const auto& c = proxy.getCredentials();
        // The browser splits the text at its first ":", so a user name that
        // holds one cannot be carried; no credentials beat wrong ones.
        if (c.getUserName().find(':') == std::string::npos)
            credentials = c.getUserName() + ":" + c.getPassword();
    }
}

}  // namespace

// Each of these two queries runs its own full selection, so a server and credentials read by two
// separate calls may come from two different answers.
std::string webwindowManager::queryProxyServer() const
{
    std::string server;
    std::string credentials;
    queryProxy(server, credentials);
    return server;
}

std::string webwindowManager::queryProxyCredentials() const
{
    std::string server;
    std::string credentials;
    queryProxy(server, credentials);
    return credentials;
}

// ---------------------------------------------------------------------------
// Browser-process settings

int webwindowManager::getDebugPort(webwindow_defs::_BrowserMode mode) const
{
    // Any mode other than ExtProcess gets port 0, the in-process mode included.
    QX_MANAGER_TRACE();
    if (mode == webwindow_defs::ExtProcess)
        return webwindow_backends::extprocess::debugPort();
    return 0;
}

void webwindowManager::setStartupOptions(std::string options, webwindow_defs::_BrowserMode mode) const
{
    QX_MANAGER_TRACE();
    try {
        if (mode == webwindow_defs::ExtProcess)
            webwindow_backends::extprocess::setStartupOptions(std::move(options));
        else if (mode == webwindow_defs::InProcess)
            throw std::runtime_error(kInProcessRefused);
        else
            logUnknownMode("setStartupOptions", mode, "is neither 0 nor 1");
    } catch (const std::exception& e) {
        // Any std::exception from the back end or the refusal above is rethrown as
        // std::runtime_error with the same text, so callers only need to catch that one type.
        throw std::runtime_error(e.what());
    }
}

std::vector<std::string> webwindowManager::getCurrentStartupOptions(webwindow_defs::_BrowserMode mode) const
{
    QX_MANAGER_TRACE();
    if (mode == webwindow_defs::ExtProcess)
        return webwindow_backends::extprocess::startupOptions();
    // Modes other than ExtProcess get a list holding one empty string, not an empty list.
    return {std::string()};
}

void webwindowManager::setBrowserProcessSettings(const BrowserProcessSettings& settings) const
{
    QX_MANAGER_TRACE();
    // No mode is taken or checked here; the settings always go to the external-process back end.
    webwindow_backends::extprocess::setSettings(settings);
}

BrowserProcessSettings webwindowManager::browserProcessSettings() const
{
    QX_MANAGER_TRACE();
    return webwindow_backends::extprocess::settings();
}

void webwindowManager::setProxyCredentials(std::string credentials, webwindow_defs::_BrowserMode mode) const
{
    QX_MANAGER_TRACE();
    if (mode == webwindow_defs::ExtProcess)
        webwindow_backends::extprocess::setProxyCredentials(std::move(credentials));
    else if (mode == webwindow_defs::InProcess)
        logUnknownMode("setProxyCredentials", mode, "(in-process) takes no proxy credentials");
    else
        logUnknownMode("setProxyCredentials", mode, "is neither 0 nor 1");
}

bool webwindowManager::isBrowserRunning(webwindow_defs::_BrowserMode mode) const
{
    QX_MANAGER_TRACE();
    if (mode == webwindow_defs::ExtProcess)
        return webwindow_backends::extprocess::hasBrowserProcess();
    // False for every mode except ExtProcess, the in-process mode included.
    return false;
}

void webwindowManager::setInitializedAtStartup(bool flag)
{
    // The flag is atomic and is read and written without taking the registry mutex.
    impl_->initializedAtStartup_.store(flag);
}

bool webwindowManager::getInitializedAtStartup() const
{
    return impl_->initializedAtStartup_.load();
}
