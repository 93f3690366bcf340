/*
 * Keeps one process-wide manager of web windows, with a registry of those windows, their
 * activation and a stack of modal windows. Callers reach the manager through
 * webwindowManagerInstance, which makes it once and hands out shared owners until releaseInstance
 * drops the held owner; releaseInstance runs at static destruction in the process that made the
 * manager. Each public call forwards to Impl, which changes the registry under registryMutex_ and
 * only queues the calls into windows, and the log lines, as RegistryActions. Those actions run
 * after the lock is released. Deregistration moves a window's slot to a retired map, and
 * releaseWebWindow waits on that slot's gate before returning.
 */
#include "webwindowManager.h"

#include <unistd.h>

#include <algorithm>
#include <optional>
#include <sstream>
#include <stdexcept>
#include <string>
#include <string_view>
#include <utility>

#include "DataTransport.h"
#include "IWebWindow.h"
#include "Registry.h"
#include "cefclient_utils.h"
#include "ManagerTrace.h"
#include "webwindow.h"
#include "webwindowManagerImpl.h"

namespace {

// The channels are never destroyed, so that a window closed or a page request
// arriving while the process's static objects are destroyed still finds them.
// "functions" is created first, then "modality", then the release below is
// registered, so the singleton goes before anything it logs to.
foundation::log::diagnostic_logger& g_functions =
    *new foundation::log::diagnostic_logger("webwindowmanager::functions");
foundation::log::diagnostic_logger& g_modality = *new foundation::log::diagnostic_logger("webwindowmanager::modality");

// Set by releaseInstance and never cleared; from then on webwindowManagerInstance returns an empty
// pointer and managerReleased reports true.
std::atomic<bool> g_released{false};
std::once_flag g_singletonFlag;

// The holder is a heap shared_ptr, so releasing swaps the owner out without destroying the holder
// itself; holder stays null until the first call to webwindowManagerInstance publishes it.
struct Instance {
    qx::Mutex mutex;
    std::shared_ptr<webwindowManager>* holder QX_GUARDED_BY(mutex) = nullptr;  // never freed
};

// Made on the heap on first use and never destroyed, so it outlives any static destructor that
// still locks it.
Instance& instance()
{
    static auto* made = new Instance;
    return *made;
}

// Its destructor runs during static destruction and drops the manager's held owner; owner is the
// process id taken when this object was built.
struct InstanceRelease {
    // A child forked from the host destroys its copy at exit too: the
    // manager, its windows and its data channel are the parent's there.
    const long owner = static_cast<long>(::getpid());
    ~InstanceRelease()
    {
        if (static_cast<long>(::getpid()) == owner)
            webwindowManager::releaseInstance();
    }
} g_instanceRelease;

// Returns the part after the last slash: "src/webwindowManager.cpp" gives "webwindowManager.cpp",
// and a path with no slash is returned whole. The result points into the given string.
constexpr const char* baseName(const char* path)
{
    const char* base = path;
    for (const char* p = path; *p != '\0'; ++p)
        if (*p == '/')
            base = p + 1;
    return base;
}

const void* address(const webwindow* window)
{
    return static_cast<const void*>(window);
}

// Builds the text only when message severity is on, then writes it through logIgnored.
void logUnregistered(const char* operation, const webwindow* window, const char* rest)
{
    if (!g_functions.enabled(foundation::log::severity::message))
        return;
    std::ostringstream text;
    text << operation << ": the window " << address(window) << " is not registered; " << rest;
    webwindow_hostapi::logIgnored(text.str());
}

}  // namespace

namespace webwindow_hostapi {

foundation::log::diagnostic_logger& managerFunctionsLog()
{
    return g_functions;
}

// True from the moment releaseInstance begins releasing; it is never reset.
bool managerReleased()
{
    return g_released.load(std::memory_order_acquire);
}

void logIgnored(const std::string& text)
{
    if (g_functions.enabled(foundation::log::severity::message))
        g_functions.write(foundation::log::severity::message, text);
}

// Rewrites the given signature text so that nested Impl steps log as manager members: "void
// webwindowManager::Impl::setWindowAsModal(...)" becomes "void
// webwindowManager::setWindowAsModal(...)". Each call allocates a new string that is never freed,
// so the returned reference stays valid for the rest of the process.
const std::string& managerStepSignature(const char* prettyFunction)
{
    constexpr std::string_view nested = "webwindowManager::Impl::";
    constexpr std::string_view member = "webwindowManager::";
    auto& signature = *new std::string(prettyFunction);
    // The search resumes at the replaced position. The replacement does not contain the nested
    // prefix, so each occurrence is replaced once and the loop ends.
    for (auto pos = signature.find(nested); pos != std::string::npos; pos = signature.find(nested, pos))
        signature.replace(pos, nested.size(), member);
    return signature;
}

}  // namespace webwindow_hostapi

// One modality message, formatted only when severity 4 is on. It is made in
// its place among the calls the operation decides. `expr` is a chain of <<
// operands, which parentheses would break.
// NOLINTBEGIN(bugprone-macro-parentheses)
#define QX_MODALITY_LOG(actions, expr)                                         \
    do {                                                                       \
        if (g_modality.enabled(foundation::log::severity::message)) {          \
            std::ostringstream qx_text_;                                       \
            qx_text_ << baseName(__FILE__) << ":" << __LINE__ << ": " << expr; \
            (actions).log(qx_text_.str());                                     \
        }                                                                      \
    } while (0)
// NOLINTEND(bugprone-macro-parentheses)

using webwindow_hostapi::RegistryAction;
using webwindow_hostapi::RegistryActions;
using Kind = webwindow_hostapi::RegistryAction::Kind;

// Returns an empty pointer once release has begun; otherwise every caller shares the one manager,
// which stays alive while any returned pointer does.
std::shared_ptr<webwindowManager> webwindowManager::webwindowManagerInstance()
{
    QX_MANAGER_TRACE();
    // Checked before call_once so that a call made after release does not create a manager.
    if (g_released.load(std::memory_order_acquire))
        return {};
    std::call_once(g_singletonFlag, [] {
        auto* holder = new std::shared_ptr<webwindowManager>(new webwindowManager());
        Instance& made = instance();
        qx::MutexLock lock(made.mutex);
        made.holder = holder;
    });
    Instance& current = instance();
    qx::MutexLock lock(current.mutex);
    // Checked again under the mutex, since releaseInstance may have run after the first check;
    // after release the holder is empty, and this returns empty instead of copying it.
    if (g_released.load(std::memory_order_acquire) || current.holder == nullptr)
        return {};
    return *current.holder;
}

// Sets the flag and takes the held owner under the same lock that webwindowManagerInstance reads
// under, so no caller can copy the owner once release has begun. A second call only swaps out an
// already empty pointer.
void webwindowManager::releaseInstance() noexcept
{
    std::shared_ptr<webwindowManager> last;
    {
        Instance& current = instance();
        qx::MutexLock lock(current.mutex);
        g_released.store(true, std::memory_order_release);
        if (current.holder != nullptr)
            last.swap(*current.holder);
    }
    // The manager goes here unless a caller still holds it.
}

webwindowManager::webwindowManager() : impl_(std::make_unique<Impl>()) {}

webwindowManager::~webwindowManager() = default;

// The data transport is fixed here, binary or not, as cefclient_utils reports at construction.
webwindowManager::Impl::Impl()
    : transport_(std::make_unique<webwindow_hostapi::DataTransportHost>(cefclient_utils::binaryTransportEnabled()))
{}

// Marks the slot of every registered window as no longer live before the registry goes; retired
// slots were already marked so at deregistration.
webwindowManager::Impl::~Impl()
{
    qx::MutexLock lock(registryMutex_);
    for (auto& entry : windows_)
        entry.second.slot->live.store(false, std::memory_order_release);
}

// ---------------------------------------------------------------------------
// Registry

namespace {

// Queues one call into a window's slot; flag carries the value the call sets, and force is stored
// with the action as given.
void addCall(RegistryActions& actions, Kind kind, const std::shared_ptr<webwindow_hostapi::WindowSlot>& slot,
             bool flag = false, bool force = false)
{
    RegistryAction a;
    a.kind = kind;
    a.slot = slot;
    a.flag = flag;
    a.force = force;
    actions.list.push_back(std::move(a));
}

// Queues a change of the named flag to value for the window in slot.
void addFlagChanged(RegistryActions& actions, const std::shared_ptr<webwindow_hostapi::WindowSlot>& slot,
                    const char* name, bool value)
{
    RegistryAction a;
    a.kind = Kind::FlagChanged;
    a.slot = slot;
    a.name = name;
    a.flag = value;
    actions.list.push_back(std::move(a));
}

// Saturates instead of wrapping: 65535 stays 65535.
std::uint16_t raised(std::uint16_t level)
{
    return level == UINT16_MAX ? level : static_cast<std::uint16_t>(level + 1);
}

// 0 stays 0, so a removal with no modal level left never wraps to 65535.
std::uint16_t lowered(std::uint16_t level)
{
    return level == 0 ? level : static_cast<std::uint16_t>(level - 1);
}

}  // namespace

// Linear search of the modal stack; the stack holds each window at most once, because
// setWindowAsModal pushes only a window not already in it.
bool webwindowManager::Impl::isModal(webwindow* window) const
{
    return std::find(modalWindows_.begin(), modalWindows_.end(), window) != modalWindows_.end();
}

void webwindowManager::registerWebWindow(webwindow* window)
{
    QX_MANAGER_TRACE();
    impl_->registerWebWindow(window);
}

// Registers a window at the current modality level, or refreshes an existing entry. In both cases
// the back end is read again and a new activation handler is queued for install.
void webwindowManager::Impl::registerWebWindow(webwindow* window)
{
    if (window == nullptr) {
        webwindow_hostapi::logIgnored("registerWebWindow ignored: no window was given");
        return;
    }
    // Actions are gathered under the lock and run after it is released, so window calls and
    // handler installs never run while registryMutex_ is held.
    RegistryActions actions;
    {
        qx::MutexLock lock(registryMutex_);
        QX_MODALITY_LOG(actions, "Registering a new window at modality level: " << modalityLevel_
                                                                                << " for window: " << address(window));
        auto it = windows_.find(window);
        if (it == windows_.end()) {
            Entry entry;
            entry.info.isActive = true;
            entry.info.modalityLevel = modalityLevel_;
            // A window registered again after its close keeps its slot, so
            // that its destruction still waits for calls decided before.
            const auto retired = retired_.find(window);
            if (retired != retired_.end()) {
                entry.slot = retired->second;
                retired_.erase(retired);
                entry.slot->live.store(true, std::memory_order_release);
            } else {
                entry.slot = std::make_shared<webwindow_hostapi::WindowSlot>();
                entry.slot->window = window;
            }
            // emplace cannot collide here, since find just failed under the same lock.
            it = windows_.emplace(window, std::move(entry)).first;
        }
        // A window built again keeps its entry but has a new back end.
        it->second.slot->setBackEnd(window->backEnd());
        // Queued for every registration, new or repeated, with force set, so a rebuilt window gets
        // a handler bound to its current slot.
        RegistryAction install;
        install.kind = Kind::InstallActivationHandler;
        install.slot = it->second.slot;
        install.force = true;
        install.handler = std::make_shared<webwindow_hostapi::WindowActivationHandler>(window, it->second.slot);
        actions.list.push_back(std::move(install));
    }
    actions.run(g_modality);
}

void webwindowManager::setActivateWindow(webwindow* window, bool flag)
{
    QX_MANAGER_TRACE();
    impl_->setActivateWindow(window, flag);
}

// Sets one window's activation, then tells every window whether all are active. allActive is
// tested after the target's update in the same pass, so with A active and B inactive, activating B
// sends true to both.
void webwindowManager::Impl::setActivateWindow(webwindow* window, bool flag)
{
    RegistryActions actions;
    bool found = false;
    {
        qx::MutexLock lock(registryMutex_);
        bool allActive = true;
        for (auto& entry : windows_) {
            if (entry.first == window) {
                addCall(actions, Kind::SetActivateWindow, entry.second.slot, flag);
                entry.second.info.isActive = flag;
                found = true;
            }
            if (!entry.second.info.isActive)
                allActive = false;
        }
        // This pass runs even when the window was not found, so the others still hear the state
        // computed from them.
        for (auto& entry : windows_) {
            addFlagChanged(actions, entry.second.slot, "isAllActive", allActive);
            addCall(actions, Kind::SetAllWindowsActivated, entry.second.slot, allActive);
        }
    }
    // Logged after the lock is released and before the queued actions run.
    if (!found)
        logUnregistered("setActivateWindow", window, "only the other windows hear whether all are active");
    actions.run(g_modality);
}

void webwindowManager::setActivateAllWindows(bool flag)
{
    QX_MANAGER_TRACE();
    impl_->setActivateAllWindows(flag);
}

// Every window gets the same value for its own activation and for whether all are active, so no
// second pass is needed.
void webwindowManager::Impl::setActivateAllWindows(bool flag)
{
    RegistryActions actions;
    {
        qx::MutexLock lock(registryMutex_);
        for (auto& entry : windows_) {
            addCall(actions, Kind::SetActivateWindow, entry.second.slot, flag);
            entry.second.info.isActive = flag;
            addFlagChanged(actions, entry.second.slot, "isAllActive", flag);
            addCall(actions, Kind::SetAllWindowsActivated, entry.second.slot, flag);
        }
    }
    actions.run(g_modality);
}

void webwindowManager::setDeactivateAllButThis(webwindow* window, bool flag)
{
    QX_MANAGER_TRACE();
    impl_->setDeactivateAllButThis(window, flag);
}

// Flag true makes the window modal and deactivates the rest; false ends its modality and
// reactivates the rest. If the window is not registered, the other windows still switch
// activation.
void webwindowManager::Impl::setDeactivateAllButThis(webwindow* window, bool flag)
{
    RegistryActions actions;
    bool found = false;
    {
        qx::MutexLock lock(registryMutex_);
        QX_MODALITY_LOG(actions, "In webwindowManager::setDeactivateAllButThis");
        for (auto it = windows_.begin(); it != windows_.end(); ++it) {
            if (it->first == window) {
                found = true;
                QX_MODALITY_LOG(
                    actions, "Calling handleSetDeactivateAllButThisSpecifiedWindow for window " << address(it->first));
                handleSetDeactivateAllButThisSpecifiedWindow(it, flag, actions);
            } else {
                QX_MODALITY_LOG(actions,
                                "Calling handleSetDeactivateAllButThisOtherWindow for window " << address(it->first));
                handleSetDeactivateAllButThisOtherWindow(it, flag, actions);
            }
        }
    }
    if (!found)
        logUnregistered("setDeactivateAllButThis", window,
                        "the modal list is unchanged, only the other windows change their activation");
    actions.run(g_modality);
}

// The modal stack is updated first, so the flag and modal calls queued here follow any activation
// and bring-to-front calls that setWindowAsModal queued.
void webwindowManager::Impl::handleSetDeactivateAllButThisSpecifiedWindow(WindowMap::iterator& entry, bool flag,
                                                                          RegistryActions& actions)
{
    QX_MANAGER_STEP_TRACE();
    QX_MODALITY_LOG(actions, "In webwindowManager::handleSetDeactivateAllButThisSpecifiedWindow");
    if (flag) {
        QX_MODALITY_LOG(actions, "Calling setWindowAsModal for window " << address(entry->first));
        setWindowAsModal(entry, actions);
    } else {
        QX_MODALITY_LOG(actions, "Calling removeWindowFromModalList for window " << address(entry->first));
        removeWindowFromModalList(entry, actions);
    }
    addFlagChanged(actions, entry->second.slot, "isWindowModal", flag);
    addCall(actions, Kind::SetWindowAsModal, entry->second.slot, flag);
}

// Queues the opposite of flag for a window other than the target and records that as its
// activation.
void webwindowManager::Impl::handleSetDeactivateAllButThisOtherWindow(WindowMap::iterator& entry, bool flag,
                                                                      RegistryActions& actions)
{
    QX_MANAGER_STEP_TRACE();
    QX_MODALITY_LOG(actions, "In webwindowManager::handleSetDeactivateAllButThisOtherWindow");
    addCall(actions, Kind::SetActivateWindow, entry->second.slot, !flag);
    entry->second.info.isActive = !flag;
}

// Worked case: at level 0, making A modal raises the level to 1, pushes A and records 1 as A's
// level; a window registered after that takes level 1. Making A modal again changes neither the
// level nor the stack, but still reactivates A if it is inactive.
void webwindowManager::Impl::setWindowAsModal(WindowMap::iterator& entry, RegistryActions& actions)
{
    QX_MANAGER_STEP_TRACE();
    webwindow* window = entry->first;
    QX_MODALITY_LOG(actions, "In webwindowManager::setWindowAsModal");
    // The level counts modal windows, each once: a window made modal again
    // keeps its level and its place.
    const bool alreadyModal = isModal(window);
    if (!alreadyModal) {
        modalityLevel_ = raised(modalityLevel_);
        QX_MODALITY_LOG(actions, "Modality level increased to: " << modalityLevel_);
        QX_MODALITY_LOG(actions,
                        "Window " << address(window) << " not found in the modal window list, adding it to the end.");
        modalWindows_.push_back(window);
    }
    // Activation is queued before bring-to-front, and only for an inactive window.
    if (!entry->second.info.isActive) {
        QX_MODALITY_LOG(actions, "Window " << address(window) << " is not active, activating it");
        addCall(actions, Kind::SetActivateWindow, entry->second.slot, true);
        addCall(actions, Kind::BringToFront, entry->second.slot);
        entry->second.info.isActive = true;
    }
    // A window that was already modal returns here and keeps its recorded level.
    if (alreadyModal) {
        QX_MODALITY_LOG(actions, "Window " << address(window) << " is modal already at modality level "
                                           << entry->second.info.modalityLevel);
        return;
    }
    QX_MODALITY_LOG(actions, "Setting the modality level of window " << address(window) << " to " << modalityLevel_);
    entry->second.info.modalityLevel = modalityLevel_;
}

// Lowers the level only for a window on the modal stack, then takes it off; the window's recorded
// level is left as it was.
void webwindowManager::Impl::removeWindowFromModalList(WindowMap::iterator& entry, RegistryActions& actions)
{
    QX_MANAGER_STEP_TRACE();
    webwindow* window = entry->first;
    QX_MODALITY_LOG(actions, "In webwindowManager::removeWindowFromModalList");
    // Only the end of a modality lowers the level; a window that is not modal
    // leaves it as it is.
    if (isModal(window))
        modalityLevel_ = lowered(modalityLevel_);
    QX_MODALITY_LOG(actions, "Modality level changed to: " << modalityLevel_);
    const std::uint16_t removedLevel = entry->second.info.modalityLevel;
    QX_MODALITY_LOG(actions, "The modality level of the window being removed is: " << removedLevel);
    for (const auto& other : windows_) {
        QX_MODALITY_LOG(actions, "Found window " << address(other.first)
                                                 << " with modality level: " << other.second.info.modalityLevel);
        if (other.second.info.modalityLevel >= removedLevel)
            QX_MODALITY_LOG(actions, "Decreasing modality level for window " << address(other.first));
    }
    // Removing by value keeps the order of the other modal windows, so the topmost stays at the
    // back.
    auto pos = std::find(modalWindows_.begin(), modalWindows_.end(), window);
    if (pos != modalWindows_.end()) {
        QX_MODALITY_LOG(actions, "Removing the specified window from the modal window list");
        modalWindows_.erase(pos);
    }
}

void webwindowManager::deregisterWebWindow(webwindow* window)
{
    QX_MANAGER_TRACE();
    impl_->deregisterWebWindow(window);
}

// Registry changes happen under the lock; the queued calls run after it is released.
void webwindowManager::Impl::deregisterWebWindow(webwindow* window)
{
    RegistryActions actions;
    {
        qx::MutexLock lock(registryMutex_);
        deregisterLocked(window, actions);
    }
    actions.run(g_modality);
}

// Expects registryMutex_ to be held. Removes a window and, if it was modal, lowers the level and
// hands activation back. An unregistered window gets only the log line and no change.
void webwindowManager::Impl::deregisterLocked(webwindow* window, RegistryActions& actions)
{
    QX_MODALITY_LOG(actions, "In webwindowManager::deregisterWebWindow for window " << address(window));
    // The slot moves to retired_, so a later releaseWebWindow can wait on its gate and a repeated
    // registration can take it back.
    auto own = windows_.find(window);
    if (own != windows_.end()) {
        own->second.slot->live.store(false, std::memory_order_release);
        retired_[window] = own->second.slot;
    }

    // A window that is not modal just leaves. The modal branch below still reads its entry, so it
    // erases the entry only at its end.
    if (!isModal(window) || own == windows_.end()) {
        if (own != windows_.end())
            windows_.erase(own);
    } else {
        QX_MODALITY_LOG(actions, "Found modal window");
        modalityLevel_ = lowered(modalityLevel_);
        QX_MODALITY_LOG(actions, "Current modality level decreased to: " << modalityLevel_);
        const int removedLevel = own->second.info.modalityLevel;
        // The back of modalWindows_ is the topmost window; the stack is not empty here, because
        // the window was found in it.
        if (modalWindows_.back() == window) {
            QX_MODALITY_LOG(actions, "This is the topmost modal window");
            modalWindows_.pop_back();
            // The next modal window down, if still registered, is brought to front and activated
            // before the wider reactivation below.
            if (!modalWindows_.empty()) {
                auto next = windows_.find(modalWindows_.back());
                if (next != windows_.end()) {
                    addCall(actions, Kind::BringToFront, next->second.slot);
                    addCall(actions, Kind::SetActivateWindow, next->second.slot, true);
                    next->second.info.isActive = true;
                }
            }
            QX_MODALITY_LOG(actions, "The modality level of the window being deleted is: " << removedLevel);
            for (auto& entry : windows_) {
                const int level = entry.second.info.modalityLevel;
                QX_MODALITY_LOG(actions,
                                "Found window " << address(entry.first) << " with modality level of " << level);
                // Worked case: A is modal at level 1, B is registered at 1 and C is modal at 2.
                // Removing C lowers the level to 1, brings A forward and activates A, B and C
                // itself, since each has a level of at least 1; only C's own call carries force.
                if (level >= removedLevel - 1) {
                    QX_MODALITY_LOG(actions, "Found a window to active");
                    addCall(actions, Kind::SetActivateWindow, entry.second.slot, true, entry.first == window);
                    entry.second.info.isActive = true;
                }
                if (level == removedLevel)
                    QX_MODALITY_LOG(actions, "Decreasing the modality level of the current window");
            }
        } else {
            QX_MODALITY_LOG(actions, "This isn't the top-most modal window");
            // The window is known to be on the stack here, so find cannot return end.
            modalWindows_.erase(std::find(modalWindows_.begin(), modalWindows_.end(), window));
            QX_MODALITY_LOG(actions, "Adjusting modality level for window "
                                         << address(window) << " with modality level of " << removedLevel);
            for (const auto& entry : windows_) {
                const int level = entry.second.info.modalityLevel;
                QX_MODALITY_LOG(actions,
                                "Found window " << address(entry.first) << " with modality level of " << level);
                if (level >= removedLevel)
                    QX_MODALITY_LOG(actions, "Decreasing modality level");
            }
        }
        // Erased only now, after the loops above have read the entry and queued calls for it.
        windows_.erase(own);
        // With no modal window left, every remaining window is activated.
        if (modalWindows_.empty()) {
            for (auto& entry : windows_) {
                addCall(actions, Kind::SetActivateWindow, entry.second.slot, true);
                entry.second.info.isActive = true;
            }
        }
    }
}

void webwindowManager::deregisterClosedWindows()
{
    QX_MANAGER_TRACE();
    impl_->deregisterClosedWindows();
}

// Closed windows are collected first and removed in a second pass, because deregisterLocked erases
// map entries and would break the iteration.
void webwindowManager::Impl::deregisterClosedWindows()
{
    RegistryActions actions;
    {
        qx::MutexLock lock(registryMutex_);
        std::vector<webwindow*> closed;
        for (const auto& entry : windows_) {
            const auto backEnd = entry.second.slot->backEnd();
            if (backEnd && backEnd->isClosed())
                closed.push_back(entry.first);
        }
        // Each one leaves as at its own close (a modal one gives the others
        // their activation back); then its handler hears that it is gone.
        for (webwindow* window : closed) {
            // The slot is copied before deregisterLocked erases the entry, so the closing call
            // still reaches it. at cannot fail, since each collected window stays registered until
            // its own turn.
            const auto slot = windows_.at(window).slot;
            deregisterLocked(window, actions);
            // Queued after the deregistration calls for this window, with force set.
            addCall(actions, Kind::WindowClosing, slot, false, true);
        }
    }
    actions.run(g_modality);
}

// Removes the window, then, if it has a retired slot, blocks until the calls into it that were
// already decided have ended.
void webwindowManager::releaseWebWindow(webwindow* window)
{
    deregisterWebWindow(window);
    impl_->waitForRetiredCalls(window);
}

// Returns at once if the window has no retired slot, for example when it was never registered or
// was registered again. The slot leaves retired_ under the lock, but the wait below does not hold
// registryMutex_.
void webwindowManager::Impl::waitForRetiredCalls(webwindow* window)
{
    std::shared_ptr<webwindow_hostapi::WindowSlot> slot;
    {
        qx::MutexLock lock(registryMutex_);
        const auto it = retired_.find(window);
        if (it == retired_.end())
            return;
        slot = std::move(it->second);
        retired_.erase(it);
    }
    // Calls into the window decided on other threads end before it goes.
    slot->gate.closeAndWait();
    // The back end is dropped only after the gate has closed and its calls have ended.
    slot->setBackEnd(nullptr);
}

std::uint16_t webwindowManager::modalityLevel() const
{
    return impl_->modalityLevel();
}

// Read under the lock so that the value matches the registry at one moment.
std::uint16_t webwindowManager::Impl::modalityLevel() const
{
    qx::MutexLock lock(registryMutex_);
    return modalityLevel_;
}

bool webwindowManager::modalityInfo(webwindow* window, ModalityInfo& info) const
{
    return impl_->modalityInfo(window, info);
}

// Copies the info of a registered window; returns false and leaves info untouched otherwise.
bool webwindowManager::Impl::modalityInfo(webwindow* window, ModalityInfo& info) const
{
    qx::MutexLock lock(registryMutex_);
    auto it = windows_.find(window);
    if (it == windows_.end())
        return false;
    info = it->second.info;
    return true;
}

std::vector<webwindow*> webwindowManager::modalWindows() const
{
    return impl_->modalWindows();
}

// Returns a copy of the modal stack, bottom first and topmost last.
std::vector<webwindow*> webwindowManager::Impl::modalWindows() const
{
    qx::MutexLock lock(registryMutex_);
    return modalWindows_;
}

std::size_t webwindowManager::windowCount() const
{
    return impl_->windowCount();
}

// Counts registered windows only; retired slots are not included.
std::size_t webwindowManager::Impl::windowCount() const
{
    qx::MutexLock lock(registryMutex_);
    return windows_.size();
}
