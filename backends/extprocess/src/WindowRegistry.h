#pragma once

#include <atomic>
#include <cstddef>
#include <deque>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "BrowserAppProcess.h"
#include "HeldEvents.h"
#include "foundation/core/thread_annotations.h"

// The windows of one browser process by id, the creations under way, the
// page pop-ups the browser announced, and the frames held for pop-up ids
// that no window has taken yet (those for any other unknown id are dropped).
// One lock guards it all; no call into a window is made under it.
class WindowRegistry {
public:
    // Whether a frame for an id is dispatched now, was held for a window not
    // registered yet (or behind the held ones of a window that was just
    // registered), or is dropped (a window that has gone).
    enum class Route { dispatch, held, dropped };

    // False when the id is taken. `replay` tells that the window has held
    // frames that now wait for the reader.
    bool add(int windowId, webwindow_extprocess* window, bool& replay) QX_EXCLUDES(mutex_);
    webwindow_extprocess* lookup(int windowId) QX_EXCLUDES(mutex_);
    std::vector<int> ids() QX_EXCLUDES(mutex_);
    std::size_t count() QX_EXCLUDES(mutex_);
    WindowUse use(int windowId) QX_EXCLUDES(mutex_);
    void remove(int windowId) QX_EXCLUDES(mutex_);
    bool removeIf(int windowId, const webwindow_extprocess* window) QX_EXCLUDES(mutex_);

    void beginCreation() QX_EXCLUDES(mutex_);
    void endCreation() QX_EXCLUDES(mutex_);
    bool unused() QX_EXCLUDES(mutex_);
    // The browser announced a pop-up under `windowId` that window `openerId`
    // opened. False when the opener has gone: the pop-up is not kept (nobody
    // can take it over; it is the caller's to close).
    bool popUpAnnounced(int windowId, int openerId) QX_EXCLUDES(mutex_);
    // The announced pop-ups that no window took over; they take no held
    // frames any more.
    std::vector<int> takeUntakenPopUps() QX_EXCLUDES(mutex_);
    // The same for those that `openerId` opened, and those that they opened.
    std::vector<int> takeUntakenPopUpsOf(int openerId) QX_EXCLUDES(mutex_);
    // When `windowId` is an announced pop-up that no window took over: it
    // and the untaken pop-ups it opened, which take no held frames any more.
    // Empty otherwise.
    // A pop-up that asks to close before it was announced is remembered,
    // and closes as it is announced (popUpAnnounced answers false then).
    std::vector<int> takeUntakenPopUp(int windowId) QX_EXCLUDES(mutex_);

    Route route(int windowId, const std::string& payload) QX_EXCLUDES(mutex_);
    // Whether a registered window's held frames wait to be replayed.
    bool replayWaiting() const { return replayWaiting_.load(); }
    // The next held frame to replay; false when none is left.
    bool nextHeld(std::string& payload) QX_EXCLUDES(mutex_);
    std::size_t heldCount(int windowId) QX_EXCLUDES(mutex_);

private:
    struct Entry {
        webwindow_extprocess* window = nullptr;
        std::shared_ptr<UseGate> gate;
    };
    static constexpr std::size_t kMaxHeldWindows = 64;

    // The window has gone: its id takes no more held frames, until the
    // browser announces a pop-up under the id again.
    void retire(int windowId) QX_REQUIRES(mutex_);

    qx::Mutex mutex_;
    std::map<int, Entry> windows_ QX_GUARDED_BY(mutex_);
    int creations_ QX_GUARDED_BY(mutex_) = 0;
    std::map<int, int> announcedPopUps_ QX_GUARDED_BY(mutex_);  // pop-up id to its opener's id
    // Pop-ups that asked to close before the browser announced them (a page
    // that closes itself at once); a few at most.
    std::set<int> closingBeforeAnnounced_ QX_GUARDED_BY(mutex_);
    static constexpr std::size_t kMaxClosingBeforeAnnounced = 64;
    std::map<int, HeldEvents<std::string>> held_ QX_GUARDED_BY(mutex_);
    std::set<int> retired_ QX_GUARDED_BY(mutex_);
    std::deque<int> replayIds_ QX_GUARDED_BY(mutex_);  // registered ids whose held frames wait for the reader
    bool heldFullLogged_ QX_GUARDED_BY(mutex_) = false;
    std::set<int> droppedLogged_ QX_GUARDED_BY(mutex_);  // ids whose dropped frames were logged (a few)
    std::atomic<bool> replayWaiting_{false};
};
