#include "BackEndFactory.h"

#include <mutex>
#include <utility>

#include "webwindow_extprocess.h"

namespace webwindow_hostapi {

BackEndFactory::~BackEndFactory() = default;

namespace {

class ExtProcessFactory final : public BackEndFactory {
public:
    std::shared_ptr<IWebWindow> createWindow(FullWindowArgs a) override
    {
        return std::make_shared<webwindow_extprocess>(
            *a.handler, std::move(a.url), std::move(a.locale), a.debugPort, a.position, std::move(a.windowType),
            std::move(a.certificates), a.disableGpu, a.origin, std::move(a.proxyServer),
            std::move(a.proxyCredentials), std::move(a.executablePath), std::move(a.cachePath), a.zoomEnabled,
            std::move(a.exchangeURI), a.parentId);
    }
    std::shared_ptr<IWebWindow> createWindow(ShortWindowArgs a) override
    {
        return std::make_shared<webwindow_extprocess>(*a.handler, std::move(a.url), a.position, a.origin,
                                                      std::move(a.windowType), std::move(a.certificates),
                                                      std::move(a.cachePath), a.zoomEnabled,
                                                      std::move(a.exchangeURI), a.parentId);
    }
    std::shared_ptr<IWebWindow> attachWindow(webwindow_util::IEventHandler& handler, int windowId) override
    {
        return std::make_shared<webwindow_extprocess>(handler, windowId);
    }
};

// Never destroyed: windows may be built during the static destruction of
// other libraries.
std::mutex& factoryMutex()
{
    static std::mutex* mutex = new std::mutex;
    return *mutex;
}

std::shared_ptr<BackEndFactory>& currentFactory()
{
    static auto* factory = new std::shared_ptr<BackEndFactory>(std::make_shared<ExtProcessFactory>());
    return *factory;
}

}  // namespace

std::shared_ptr<BackEndFactory> backEndFactory()
{
    std::lock_guard<std::mutex> lock(factoryMutex());
    return currentFactory();
}

std::shared_ptr<BackEndFactory> setBackEndFactory(std::shared_ptr<BackEndFactory> factory)
{
    if (!factory)
        factory = std::make_shared<ExtProcessFactory>();
    std::lock_guard<std::mutex> lock(factoryMutex());
    std::swap(currentFactory(), factory);
    return factory;
}

}  // namespace webwindow_hostapi
