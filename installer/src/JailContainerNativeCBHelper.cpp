#include "JailContainerNativeCBHelper.h"

std::shared_ptr<JailContainerNativeCBHelper> JailContainerNativeCBHelper::theJailContainerNativeCBHelper;
std::once_flag JailContainerNativeCBHelper::onceFlag;

JailContainerNativeCBHelper::JailContainerNativeCBHelper() = default;
JailContainerNativeCBHelper::~JailContainerNativeCBHelper() = default;

JailContainerNativeCBHelper* JailContainerNativeCBHelper::getInstance()
{
    std::call_once(onceFlag, [] { theJailContainerNativeCBHelper = std::make_shared<JailContainerNativeCBHelper>(); });
    return theJailContainerNativeCBHelper.get();
}

void JailContainerNativeCBHelper::setCallback(const Callback& callback)
{
    setCallback(callback, nullptr);
}

void JailContainerNativeCBHelper::setCallback(const Callback& callback, const void* owner)
{
    Callback previous;
    {
        std::lock_guard<std::mutex> lock(_mutex);
        previous = std::move(_callback);
        _callback = callback;
        _owner = owner;
    }
    // The previous callback is destroyed outside the lock.
}

void JailContainerNativeCBHelper::clearCallbackOf(const void* owner)
{
    Callback previous;
    std::lock_guard<std::mutex> lock(_mutex);
    if (owner == nullptr || _owner != owner)
        return;
    previous = std::move(_callback);
    _callback = nullptr;
    _owner = nullptr;
}

void JailContainerNativeCBHelper::performCallback(const std::map<std::string, std::string>& values)
{
    Callback callback;
    {
        std::lock_guard<std::mutex> lock(_mutex);
        callback = _callback;
    }
    callback(values);  // std::bad_function_call when none is set
}
