#pragma once

// The window manager's state, kept out of its public header: the registry of
// live windows with its lock, and the host side of the data transport.

#include <atomic>
#include <cstdint>
#include <map>
#include <memory>
#include <vector>

#include "DataTransport.h"
#include "Registry.h"
#include "foundation/core/thread_annotations.h"
#include "webwindowManager.h"

struct webwindowManager::Impl {
    struct Entry {
        ModalityInfo info;
        std::shared_ptr<webwindow_hostapi::WindowSlot> slot;
    };
    using WindowMap = std::map<webwindow*, Entry>;

    Impl();
    // Marks every registered window as gone for calls still in flight.
    ~Impl();
    Impl(const Impl&) = delete;
    Impl& operator=(const Impl&) = delete;

    // The registry operations of the manager's members of the same names.
    void registerWebWindow(webwindow* window) QX_EXCLUDES(registryMutex_);
    void deregisterWebWindow(webwindow* window) QX_EXCLUDES(registryMutex_);
    void deregisterClosedWindows() QX_EXCLUDES(registryMutex_);
    // Removes the window from the registry and the modal list; the calls
    // that this decides are added to `actions`.
    void deregisterLocked(webwindow* window, webwindow_hostapi::RegistryActions& actions) QX_REQUIRES(registryMutex_);
    void setActivateWindow(webwindow* window, bool flag) QX_EXCLUDES(registryMutex_);
    void setActivateAllWindows(bool flag) QX_EXCLUDES(registryMutex_);
    void setDeactivateAllButThis(webwindow* window, bool flag) QX_EXCLUDES(registryMutex_);

    // Of a window that has left the registry: drops its slot and waits for
    // the calls into it that other threads decided before.
    void waitForRetiredCalls(webwindow* window) QX_EXCLUDES(registryMutex_);

    std::uint16_t modalityLevel() const QX_EXCLUDES(registryMutex_);
    bool modalityInfo(webwindow* window, ModalityInfo& info) const QX_EXCLUDES(registryMutex_);
    std::vector<webwindow*> modalWindows() const QX_EXCLUDES(registryMutex_);
    std::size_t windowCount() const QX_EXCLUDES(registryMutex_);

    // The steps of setDeactivateAllButThis.
    void setWindowAsModal(WindowMap::iterator& entry, webwindow_hostapi::RegistryActions& actions)
        QX_REQUIRES(registryMutex_);
    void removeWindowFromModalList(WindowMap::iterator& entry, webwindow_hostapi::RegistryActions& actions)
        QX_REQUIRES(registryMutex_);
    void handleSetDeactivateAllButThisSpecifiedWindow(WindowMap::iterator& entry, bool flag,
                                                      webwindow_hostapi::RegistryActions& actions)
        QX_REQUIRES(registryMutex_);
    void handleSetDeactivateAllButThisOtherWindow(WindowMap::iterator& entry, bool flag,
                                                  webwindow_hostapi::RegistryActions& actions)
        QX_REQUIRES(registryMutex_);
    bool isModal(webwindow* window) const QX_REQUIRES(registryMutex_);

    mutable qx::Mutex registryMutex_;
    std::uint16_t modalityLevel_ QX_GUARDED_BY(registryMutex_) = 0;
    WindowMap windows_ QX_GUARDED_BY(registryMutex_);  // ordered by window address
    // Slots of windows that left the registry but are not destroyed yet.
    std::map<webwindow*, std::shared_ptr<webwindow_hostapi::WindowSlot>> retired_ QX_GUARDED_BY(registryMutex_);
    // In the order they became modal; last is topmost.
    std::vector<webwindow*> modalWindows_ QX_GUARDED_BY(registryMutex_);

    std::unique_ptr<webwindow_hostapi::DataTransportHost> transport_;
    std::atomic<bool> initializedAtStartup_{false};
};
