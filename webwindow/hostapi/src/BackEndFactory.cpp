#include "BackEndFactory.h"

#include <mutex>
#include <utility>

#include "BackEnds.h"

namespace webwindow_hostapi {

namespace {

// Never destroyed: windows may be built during the static destruction of
// other libraries.
std::mutex& factoryMutex()
{
    static std::mutex* mutex = new std::mutex;
    return *mutex;
}

std::shared_ptr<BackEndFactory>& currentFactory()
{
    static auto* factory = new std::shared_ptr<BackEndFactory>(webwindow_backends::makeExtProcessFactory());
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
        factory = webwindow_backends::makeExtProcessFactory();
    std::lock_guard<std::mutex> lock(factoryMutex());
    std::swap(currentFactory(), factory);
    return factory;
}

}  // namespace webwindow_hostapi
