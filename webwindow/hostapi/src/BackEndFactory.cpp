/*
 * Keeps one process-wide back-end factory behind a mutex, made on first use with the
 * external-process factory. backEndFactory hands out the current one, and setBackEndFactory
 * replaces it, with null meaning the default again, and returns the factory it replaced.
 */
#include "BackEndFactory.h"

#include <utility>

#include "BackEnds.h"
#include "foundation/core/thread_annotations.h"

namespace webwindow_hostapi {

namespace {

struct FactorySlot {
    qx::Mutex mutex;
    std::shared_ptr<BackEndFactory> factory QX_GUARDED_BY(mutex);
};

// Never destroyed: windows may be built during the static destruction of
// other libraries.
FactorySlot& factorySlot()
{
    static auto* slot = [] {
        auto* made = new FactorySlot;
        qx::MutexLock lock(made->mutex);
        made->factory = webwindow_backends::makeExtProcessFactory();
        return made;
    }();
    return *slot;
}

}  // namespace

std::shared_ptr<BackEndFactory> backEndFactory()
{
    FactorySlot& slot = factorySlot();
    qx::MutexLock lock(slot.mutex);
    return slot.factory;
}

std::shared_ptr<BackEndFactory> setBackEndFactory(std::shared_ptr<BackEndFactory> factory)
{
    if (!factory)
        factory = webwindow_backends::makeExtProcessFactory();
    FactorySlot& slot = factorySlot();
    qx::MutexLock lock(slot.mutex);
    // After the swap, the parameter holds the previous factory, which becomes the return value.
    std::swap(slot.factory, factory);
    return factory;
}

}  // namespace webwindow_hostapi
