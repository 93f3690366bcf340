#pragma once

// Internal pieces of the window registry: the per-window slot that outlives
// a window's entry for calls already decided, the list of calls an operation
// decides under the registry lock and makes after releasing it, and the
// activation handler the manager installs on every window.

#include <atomic>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "IWebWindow.h"
#include "IWindowActivationHandler.h"
#include "foundation/core/UseGate.h"
#include "foundation/core/thread_annotations.h"

class IWebWindow;
class webwindow;

namespace foundation {
namespace log {
template <class CharT>
class basic_diagnostic_logger;
}
}  // namespace foundation

namespace webwindow_hostapi {

struct WindowSlot {
    webwindow* window = nullptr;
    // Cleared when the window leaves the registry; calls decided earlier on
    // other threads are then dropped.
    std::atomic<bool> live{true};
    // Every call into the window passes it; the window's destruction closes
    // it and waits for calls under way on other threads.
    UseGate gate;

    void setBackEnd(std::shared_ptr<IWebWindow> backEnd)
    {
        qx::MutexLock lock(mutex_);
        backEnd_ = std::move(backEnd);
    }
    std::shared_ptr<IWebWindow> backEnd() const
    {
        qx::MutexLock lock(mutex_);
        return backEnd_;
    }

private:
    mutable qx::Mutex mutex_;
    std::shared_ptr<IWebWindow> backEnd_ QX_GUARDED_BY(mutex_);
};

struct RegistryAction {
    enum class Kind {
        Log,
        SetActivateWindow,
        SetAllWindowsActivated,
        SetWindowAsModal,
        BringToFront,
        FlagChanged,
        InstallActivationHandler,
        WindowClosing
    };
    Kind kind = Kind::Log;
    std::shared_ptr<WindowSlot> slot;
    // Made even though the window has left the registry: the calls that its
    // own deregistration makes on it.
    bool force = false;
    bool flag = false;
    const char* name = nullptr;
    std::string text;
    std::shared_ptr<webwindow_util::IWindowActivationHandler> handler;
};

struct RegistryActions {
    std::vector<RegistryAction> list;

    void log(std::string text)
    {
        RegistryAction a;
        a.kind = RegistryAction::Kind::Log;
        a.text = std::move(text);
        list.push_back(std::move(a));
    }

    // Makes the calls in order, outside the registry lock. An exception
    // leaves at the call that raised it; later calls are not made.
    void run(foundation::log::basic_diagnostic_logger<char>& modalityLog);
};

class WindowActivationHandler final : public webwindow_util::IWindowActivationHandler {
public:
    WindowActivationHandler(webwindow* window, std::weak_ptr<WindowSlot> slot) : window_(window), slot_(std::move(slot))
    {}
    ~WindowActivationHandler() override = default;

    void requestActivateAllWindows(bool flag) override;
    void requestActivateWindow(bool flag) override;
    void requestWindowAsModal(bool flag) override;

private:
    // False when the window has left the registry (its address may since
    // belong to another window).
    bool windowLive() const;

    webwindow* window_;
    std::weak_ptr<WindowSlot> slot_;
};

}  // namespace webwindow_hostapi
