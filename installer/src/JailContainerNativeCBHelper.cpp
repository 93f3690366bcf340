/*
 * Holds one process-wide callback, with an optional owner tag, behind a mutex; Java-side calls
 * reach it through performCallback. Each swap and each call copies the function out under the lock
 * and works on it after the lock is released, so a callback may replace or clear the callback
 * without deadlocking.
 */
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
    // With a null owner, clearCallbackOf can never remove this callback; only another setCallback
    // replaces it.
    setCallback(callback, nullptr);
}

void JailContainerNativeCBHelper::setCallback(const Callback& callback, const void* owner)
{
    Callback previous;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        previous = std::move(callback_);
        callback_ = callback;
        owner_ = owner;
    }
    // The previous callback is destroyed outside the lock.
}

void JailContainerNativeCBHelper::clearCallbackOf(const void* owner)
{
    // Declared before the lock, so it is destroyed after the lock is released and the old
    // callback's destructor runs outside the mutex.
    Callback previous;
    std::lock_guard<std::mutex> lock(mutex_);
    if (owner == nullptr || owner_ != owner)
        return;
    previous = std::move(callback_);
    callback_ = nullptr;
    owner_ = nullptr;
}

void JailContainerNativeCBHelper::performCallback(const std::map<std::string, std::string>& values)
{
    Callback callback;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        callback = callback_;
    }
    callback(values);  // std::bad_function_call when none is set
}
