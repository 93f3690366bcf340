/*
 * Holds the process-wide settings of the in-process browser and builds its single browser
 * application on the first createBrowser call, through the factory set by setAppFactory or else
 * createBrowserAppInProcess. Startup options and proxy credentials are taken only while no
 * application exists; later values are logged and dropped. Allowed certificates are kept, without
 * line feeds, for the window handlers' certificate questions. One mutex guards all of this state,
 * while a second one serialises creation.
 */
#include "webwindowManager_inprocess.h"

#include <algorithm>

#include "InProcessBrowser.h"
#include "FunctionsLog.h"
#include "foundation/core/thread_annotations.h"
#include "foundation/log/diagnostic_logger.h"

namespace {

// Removes only '\n', so "AB\nCD\n" becomes "ABCD"; other characters, such as '\r', stay.
std::string withoutLineFeeds(std::string text)
{
    text.erase(std::remove(text.begin(), text.end(), '\n'), text.end());
    return text;
}

}  // namespace

struct webwindowManager_inprocess::State {
    // Serialises application creation.
    qx::Mutex createMutex;
    // Guards every field below; it is never held while an application is built.
    qx::Mutex mutex;
    CefRefPtr<BrowserAppInProcess> browserApp QX_GUARDED_BY(mutex);
    std::string startupOptions QX_GUARDED_BY(mutex);
    std::string proxyCredentials QX_GUARDED_BY(mutex);
    std::vector<std::string> allowedCertificates QX_GUARDED_BY(mutex);
    AppFactory factory QX_GUARDED_BY(mutex);
};

webwindowManager_inprocess::webwindowManager_inprocess() : state_(std::make_unique<State>()) {}

webwindowManager_inprocess* webwindowManager_inprocess::Instance()
{
    // Built on first use and never deleted, so the one instance outlives every caller.
    static webwindowManager_inprocess* instance = new webwindowManager_inprocess();
    return instance;
}

webwindowManager_inprocess::~webwindowManager_inprocess()
{
    closeBrower();
    qx::MutexLock lock(state_->mutex);
    state_->browserApp = nullptr;
}

// Once an application exists, the log call runs after the lock is released.
void webwindowManager_inprocess::setStartupOptions(std::string options)
{
    {
        qx::MutexLock lock(state_->mutex);
        if (!state_->browserApp) {
            state_->startupOptions = std::move(options);
            return;
        }
    }
    functions_log::message(
        "setStartupOptions ignored: the in-process browser exists; the value is taken only before the first "
        "window");
}

void webwindowManager_inprocess::setProxyCredentials(std::string credentials)
{
    {
        qx::MutexLock lock(state_->mutex);
        if (!state_->browserApp) {
            state_->proxyCredentials = std::move(credentials);
            return;
        }
    }
    functions_log::message(
        "setProxyCredentials ignored: the in-process browser exists; the value is taken only before the first "
        "window");
}

std::string webwindowManager_inprocess::getProxyCredentials() const
{
    qx::MutexLock lock(state_->mutex);
    return state_->proxyCredentials;
}

int webwindowManager_inprocess::getDebugPort() const
{
    const CefRefPtr<BrowserAppInProcess> app = browserApp();
    // Without an application yet, the port reads as 0.
    return app ? app->getDebugPort() : 0;
}

void webwindowManager_inprocess::createBrowser(std::string locale, int debugPort, bool disableGpu,
                                               std::string proxyServer)
{
    // Held for the whole call, so a second caller waits and then finds browserApp set, and only
    // one application is ever built.
    qx::MutexLock creation(state_->createMutex);
    std::string options;
    AppFactory factory;
    {
        qx::MutexLock lock(state_->mutex);
        if (state_->browserApp)
            return;
        options = state_->startupOptions;
        factory = state_->factory;
    }
    // Built outside `mutex`, so other readers are not blocked while the application starts.
    CefRefPtr<BrowserAppInProcess> app =
        factory ? factory(std::move(options), std::move(locale), debugPort, disableGpu, std::move(proxyServer))
                : createBrowserAppInProcess(std::move(options), std::move(locale), debugPort, disableGpu,
                                            std::move(proxyServer));
    qx::MutexLock lock(state_->mutex);
    state_->browserApp = app;
}

CefRefPtr<BrowserAppInProcess> webwindowManager_inprocess::browserApp() const
{
    qx::MutexLock lock(state_->mutex);
    return state_->browserApp;
}

bool webwindowManager_inprocess::isBrowserRunning() const
{
    const CefRefPtr<BrowserAppInProcess> app = browserApp();
    return app && app->isBrowserRunning();
}

bool webwindowManager_inprocess::isAllowedCertificate(const std::string& certificate) const
{
    // The text is compared exactly against entries stored the same way, so the same certificate
    // matches whether or not it has line breaks.
    const std::string text = withoutLineFeeds(certificate);
    qx::MutexLock lock(state_->mutex);
    return std::find(state_->allowedCertificates.begin(), state_->allowedCertificates.end(), text) !=
           state_->allowedCertificates.end();
}

void webwindowManager_inprocess::addAllowedCertificate(const std::string& certificate)
{
    std::string text = withoutLineFeeds(certificate);
    qx::MutexLock lock(state_->mutex);
    // An entry that is already present is not added again.
    if (std::find(state_->allowedCertificates.begin(), state_->allowedCertificates.end(), text) ==
        state_->allowedCertificates.end())
        state_->allowedCertificates.push_back(std::move(text));
}

void webwindowManager_inprocess::closeBrower() {}

// This only affects applications built after the call; one that already exists is kept.
void webwindowManager_inprocess::setAppFactory(AppFactory factory)
{
    qx::MutexLock lock(state_->mutex);
    state_->factory = std::move(factory);
}
