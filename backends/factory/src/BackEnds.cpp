/*
 * Connects the host library to the out-of-process back end without exposing that back end's
 * headers. The factory turns each argument bundle into a webwindow_extprocess. Each function of
 * the extprocess namespace forwards to the singleton from webwindowManager_extprocess::Instance(),
 * so all factories and calls share one process-wide state.
 */
#include "BackEnds.h"

#include <utility>

#include "webwindowManager_extprocess.h"
#include "webwindow_extprocess.h"

namespace webwindow_backends {

namespace {

using webwindow_hostapi::FullWindowArgs;
using webwindow_hostapi::ShortWindowArgs;

// Holds no state; every window it makes is a new object owned by the returned shared pointer.
class ExtProcessFactory final : public webwindow_hostapi::BackEndFactory {
public:
    // a.handler is dereferenced here, so it must not be null; the strings and lists are moved out
    // of the by-value bundle rather than copied again.
    std::shared_ptr<IWebWindow> createWindow(FullWindowArgs a) override
    {
        return std::make_shared<webwindow_extprocess>(
            *a.handler, std::move(a.url), std::move(a.locale), a.debugPort, a.position, std::move(a.windowType),
            std::move(a.certificates), a.disableGpu, a.origin, std::move(a.proxyServer), std::move(a.proxyCredentials),
            std::move(a.executablePath), std::move(a.cachePath), a.zoomEnabled, std::move(a.exchangeURI), a.parentId);
    }
    // The short bundle carries no locale, debug port, GPU, proxy or executable settings, and this
    // constructor is given none of them.
    std::shared_ptr<IWebWindow> createWindow(ShortWindowArgs a) override
    {
        return std::make_shared<webwindow_extprocess>(
            *a.handler, std::move(a.url), a.position, a.origin, std::move(a.windowType), std::move(a.certificates),
            std::move(a.cachePath), a.zoomEnabled, std::move(a.exchangeURI), a.parentId);
    }
    // Builds the window from the handler and the id alone; no URL or position is passed.
    std::shared_ptr<IWebWindow> attachWindow(webwindow_util::IEventHandler& handler, int windowId) override
    {
        return std::make_shared<webwindow_extprocess>(handler, windowId);
    }
};

}  // namespace

std::shared_ptr<webwindow_hostapi::BackEndFactory> makeExtProcessFactory()
{
    return std::make_shared<ExtProcessFactory>();
}

namespace extprocess {

// This and every function below only forward to the same manager instance, so their values and
// effects are those of webwindowManager_extprocess.
int debugPort()
{
    return webwindowManager_extprocess::Instance()->getDebugPort();
}

void setStartupOptions(std::string options)
{
    webwindowManager_extprocess::Instance()->setStartupOptions(std::move(options));
}

std::vector<std::string> startupOptions()
{
    return webwindowManager_extprocess::Instance()->getCurrentStartupOptions();
}

void setProxyCredentials(std::string credentials)
{
    webwindowManager_extprocess::Instance()->setProxyCredentials(std::move(credentials));
}

bool hasBrowserProcess()
{
    return webwindowManager_extprocess::Instance()->hasBrowserProcess();
}

bool exiting()
{
    return webwindowManager_extprocess::Instance()->exiting();
}

void setSettings(const BrowserProcessSettings& settings)
{
    webwindowManager_extprocess::Instance()->setSettings(settings);
}

BrowserProcessSettings settings()
{
    return webwindowManager_extprocess::Instance()->settings();
}

}  // namespace extprocess

}  // namespace webwindow_backends
