#pragma once

#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>

#include "JailContainerExport.h"

// The process's one holder of a callback through which outside code hands
// the launcher string maps (proxy credentials under "proxyCredential").
class QX_JAIL_API JailContainerNativeCBHelper {
public:
    using Callback = std::function<void(std::map<std::string, std::string>)>;

    JailContainerNativeCBHelper();
    virtual ~JailContainerNativeCBHelper();

    static JailContainerNativeCBHelper* getInstance();

    void setCallback(const Callback& callback);
    // Calls the callback (outside the lock) with a copy of the map; without
    // one, std::bad_function_call.
    void performCallback(const std::map<std::string, std::string>& values);

    // Installs a callback on behalf of `owner`; clearCallbackOf(owner) later
    // removes it unless another callback has replaced it since.
    void setCallback(const Callback& callback, const void* owner);
    void clearCallbackOf(const void* owner);

private:
    static std::shared_ptr<JailContainerNativeCBHelper> theJailContainerNativeCBHelper;
    static std::once_flag onceFlag;

    std::mutex mutex_;
    Callback callback_;
    const void* owner_ = nullptr;
};
