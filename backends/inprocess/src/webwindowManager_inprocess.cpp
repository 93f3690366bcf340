#include "webwindowManager_inprocess.h"

#include <algorithm>

#include "InProcessBrowser.h"
#include "FunctionsLog.h"
#include "foundation/log/diagnostic_logger.h"

namespace {

std::string withoutLineFeeds(std::string text)
{
    text.erase(std::remove(text.begin(), text.end(), '\n'), text.end());
    return text;
}

}  // namespace

webwindowManager_inprocess* webwindowManager_inprocess::Instance()
{
    static webwindowManager_inprocess* instance = new webwindowManager_inprocess();
    return instance;
}

webwindowManager_inprocess::~webwindowManager_inprocess()
{
    closeBrower();
    browserApp_ = nullptr;
}

void webwindowManager_inprocess::setStartupOptions(std::string options)
{
    {
        std::lock_guard<std::mutex> lock(mutex_);
        if (!browserApp_) {
            startupOptions = std::move(options);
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
        std::lock_guard<std::mutex> lock(mutex_);
        if (!browserApp_) {
            proxyCredentials = std::move(credentials);
            return;
        }
    }
    functions_log::message(
        "setProxyCredentials ignored: the in-process browser exists; the value is taken only before the first "
        "window");
}

std::string webwindowManager_inprocess::getProxyCredentials() const
{
    std::lock_guard<std::mutex> lock(mutex_);
    return proxyCredentials;
}

int webwindowManager_inprocess::getDebugPort() const
{
    const CefRefPtr<BrowserAppInProcess> app = browserApp();
    return app ? app->getDebugPort() : 0;
}

void webwindowManager_inprocess::createBrowser(std::string locale, int debugPort, bool disableGpu,
                                               std::string proxyServer)
{
    std::lock_guard<std::mutex> creation(createMutex_);
    std::string options;
    AppFactory factory;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        if (browserApp_)
            return;
        options = startupOptions;
        factory = factory_;
    }
    CefRefPtr<BrowserAppInProcess> app =
        factory ? factory(std::move(options), std::move(locale), debugPort, disableGpu, std::move(proxyServer))
                : createBrowserAppInProcess(std::move(options), std::move(locale), debugPort, disableGpu,
                                            std::move(proxyServer));
    std::lock_guard<std::mutex> lock(mutex_);
    browserApp_ = app;
}

CefRefPtr<BrowserAppInProcess> webwindowManager_inprocess::browserApp() const
{
    std::lock_guard<std::mutex> lock(mutex_);
    return browserApp_;
}

bool webwindowManager_inprocess::isBrowserRunning() const
{
    const CefRefPtr<BrowserAppInProcess> app = browserApp();
    return app && app->isBrowserRunning();
}

bool webwindowManager_inprocess::isAllowedCertificate(const std::string& certificate) const
{
    const std::string text = withoutLineFeeds(certificate);
    std::lock_guard<std::mutex> lock(mutex_);
    return std::find(allowedCertificates.begin(), allowedCertificates.end(), text) != allowedCertificates.end();
}

void webwindowManager_inprocess::addAllowedCertificate(const std::string& certificate)
{
    std::string text = withoutLineFeeds(certificate);
    std::lock_guard<std::mutex> lock(mutex_);
    if (std::find(allowedCertificates.begin(), allowedCertificates.end(), text) == allowedCertificates.end())
        allowedCertificates.push_back(std::move(text));
}

void webwindowManager_inprocess::closeBrower() {}

void webwindowManager_inprocess::setAppFactory(AppFactory factory)
{
    std::lock_guard<std::mutex> lock(mutex_);
    factory_ = std::move(factory);
}
