#pragma once

#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "foundation/core/thread_annotations.h"

// The deadlines of the scripts a browser process runs for executeJS, oldest
// first per window, and the thread that fails those the page does not answer
// in time. Each script has an id of its own, which its answer carries back,
// and gets exactly one answer: from the page (takeAnswer) or one failure,
// through `expired` or as an owed failure (startOwing, owe, takeOwed), told
// with no lock held.
// The failure of a script sent while its window's page process has ended.
inline constexpr const char kPageGoneFailure[] =
    "The page's process has ended; no page runs the script until a new page loads";

class ScriptDeadlines {
public:
    using Expired = std::function<void(int windowId, std::size_t count)>;

    // `ended`: the process has ended, no script is taken any more. With
    // `answersInOrder` the answers carry no id and come in the order asked
    // (screenshots, PDFs): the late answer of one that expired is dropped
    // (takeAnswer with id 0 gives false), never taken for the next one.
    ScriptDeadlines(long timeoutMs, const std::atomic<bool>& ended, bool answersInOrder = false);
    ~ScriptDeadlines();

    ScriptDeadlines(const ScriptDeadlines&) = delete;
    ScriptDeadlines& operator=(const ScriptDeadlines&) = delete;

    // Starts the thread; `enter` runs first on it.
    void start(std::function<void()> enter, Expired expired);
    // The same, but the expired ones become owed failures (`expiredReason`)
    // before `owed` is told of the window, so that whoever delivers a
    // window's owed failures (see takeOwed) may deliver them.
    void startOwing(std::function<void()> enter, std::string expiredReason, std::function<void(int windowId)> owed);
    // Ends the thread (not from the thread itself); no script is taken afterwards.
    void close() QX_EXCLUDES(mutex_);

    // Counts one script for the window and gives its id (never 0); 0 once
    // closed or ended, once the window was closed, or while its page's
    // process has ended.
    std::uint64_t sent(int windowId) QX_EXCLUDES(mutex_);
    // The window is closed: its scripts are handed over (how many) and no
    // later one is taken, until a window registers under the id again.
    std::size_t closeWindow(int windowId) QX_EXCLUDES(mutex_);
    bool windowClosed(int windowId) QX_EXCLUDES(mutex_);
    void windowOpened(int windowId) QX_EXCLUDES(mutex_);
    // An answer from the page takes the script with its id, or the oldest
    // when it carries none (0); false when that script does not wait (it was
    // answered already).
    bool takeAnswer(int windowId, std::uint64_t scriptId) QX_EXCLUDES(mutex_);
    // Forgets the window's scripts and says how many there were.
    std::size_t take(int windowId) QX_EXCLUDES(mutex_);
    // The window's page shows a script dialog (|shown|) or none any more:
    // while it does, the window's scripts may wait on its user, and their
    // time does not run; they keep what they had left.
    void pauseWindow(int windowId, bool shown) QX_EXCLUDES(mutex_);
    // True when the window's page had started loading before (a navigation).
    // A new page takes scripts again after its window's page process ended.
    bool loadStarted(int windowId) QX_EXCLUDES(mutex_);
    // The window's page process ended: no page can run a script, so sent
    // takes none for the window (gives 0) until a new page starts loading.
    void pageEnded(int windowId) QX_EXCLUDES(mutex_);
    bool pageGone(int windowId) QX_EXCLUDES(mutex_);
    // Closes and hands over every waiting script (the process has ended).
    std::map<int, std::size_t> closeAndTakeAll() QX_EXCLUDES(mutex_);

    // Failures owed: scripts taken from the waiting ones whose failed answer
    // is still to be delivered. They are kept under the same lock as the
    // waiting ones, so that no script is in neither place: a handler that
    // destroys its window inside one failure of a batch, or a window
    // destroyed while another thread holds its expired scripts, leaves the
    // rest here for the window's destructor (takeOwed) to deliver.
    // The window's waiting scripts become owed with `reason`; with `close`
    // no later one is taken (as closeWindow). Gives how many.
    std::size_t owe(int windowId, const std::string& reason, bool close = false) QX_EXCLUDES(mutex_);
    // Closes, and every waiting script becomes owed; gives the windows.
    std::vector<int> closeAndOweAll(const std::string& reason) QX_EXCLUDES(mutex_);
    // Takes one owed failure of the window, oldest first; false when none.
    bool takeOwed(int windowId, std::string& reason) QX_EXCLUDES(mutex_);

private:
    void watch() QX_EXCLUDES(mutex_);

    void oweLocked(int windowId, std::size_t count, const std::string& reason) QX_REQUIRES(mutex_);
    // Forgets the window's waiting scripts; gives how many.
    std::size_t removeWaiting(int windowId) QX_REQUIRES(mutex_);

    const long timeoutMs_;
    const std::atomic<bool>& ended_;
    const bool answersInOrder_;
    Expired expired_;
    // With startOwing: what an expired script owes, and whom to tell.
    bool owing_ = false;
    std::string expiredReason_;
    std::function<void(int windowId)> owed_;
    qx::Mutex mutex_;
    qx::CondVar changed_;
    struct Script {
        std::uint64_t id;
        std::chrono::steady_clock::time_point deadline;
    };
    std::map<int, std::deque<Script>> scripts_ QX_GUARDED_BY(mutex_);
    std::uint64_t lastId_ QX_GUARDED_BY(mutex_) = 0;
    std::set<int> loadStarted_ QX_GUARDED_BY(mutex_);  // windows whose page started loading once
    // With answersInOrder: per window, the expired ones whose answer is still to come.
    std::map<int, std::size_t> late_ QX_GUARDED_BY(mutex_);
    std::map<int, std::deque<std::string>> owedFailures_ QX_GUARDED_BY(mutex_);
    std::set<int> closedWindows_ QX_GUARDED_BY(mutex_);
    std::set<int> pageEnded_ QX_GUARDED_BY(mutex_);  // windows whose page process ended
    // Windows showing a script dialog, since when.
    std::map<int, std::chrono::steady_clock::time_point> paused_ QX_GUARDED_BY(mutex_);
    bool closed_ QX_GUARDED_BY(mutex_) = false;
    std::thread thread_;
};
