#pragma once

#include <atomic>
#include <cstddef>
#include <functional>
#include <map>

#include "ScriptDeadlines.h"

// The screenshots and PDFs a browser process makes for the host, with their
// deadlines, per window. The browser answers each with one event, in order
// and without an id; a request whose answer can no longer come (its window
// closed, the process ended) or that is not answered in time is handed over
// so that the host hears of it as failed, and the late answer of one handed
// over already is dropped.
class PendingAnswers {
public:
    enum class Kind { screenshot, pdf };
    struct Counts {
        std::size_t screenshots = 0;
        std::size_t pdfs = 0;
    };
    using Expired = std::function<void(int windowId, const Counts& counts)>;

    // `ended`: the process has ended, no request is taken any more.
    PendingAnswers(long timeoutMs, const std::atomic<bool>& ended)
        : screenshots_(timeoutMs, ended, true), pdfs_(timeoutMs, ended, true)
    {}

    // Starts the threads that watch the deadlines; `enter` runs first on each.
    void start(const std::function<void()>& enter, const Expired& expired);
    // Ends those threads; no request is taken afterwards.
    void close();

    // Counts one request; false when none can be answered any more (the
    // window was closed, the process ended).
    bool sent(int windowId, Kind kind) { return deadlines(kind).sent(windowId) != 0; }
    // An answer from the browser takes its request; false when none waits
    // (it was answered as failed already).
    bool answered(int windowId, Kind kind) { return deadlines(kind).takeAnswer(windowId, 0); }
    // The window is closed: its requests are handed over and no later one is
    // taken, until a window registers under the id again.
    Counts closeWindow(int windowId) { return {screenshots_.closeWindow(windowId), pdfs_.closeWindow(windowId)}; }
    void windowOpened(int windowId)
    {
        screenshots_.windowOpened(windowId);
        pdfs_.windowOpened(windowId);
    }
    // Forgets the window's requests (it was destroyed).
    void drop(int windowId)
    {
        screenshots_.take(windowId);
        pdfs_.take(windowId);
    }
    // The process ended: every waiting request is handed over.
    std::map<int, Counts> closeAndTakeAll();

private:
    ScriptDeadlines& deadlines(Kind kind) { return kind == Kind::screenshot ? screenshots_ : pdfs_; }

    ScriptDeadlines screenshots_;
    ScriptDeadlines pdfs_;
};
