#pragma once

#include <atomic>
#include <cstddef>
#include <functional>
#include <set>
#include <string>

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
    using Owed = std::function<void(int windowId)>;

    // `ended`: the process has ended, no request is taken any more.
    PendingAnswers(long timeoutMs, const std::atomic<bool>& ended)
        : screenshots_(timeoutMs, ended, true), pdfs_(timeoutMs, ended, true)
    {}

    // Starts the threads that watch the deadlines; `enter` runs first on
    // each. A request not answered in time becomes owed as failed (see
    // takeOwed), and `owed` is told of its window.
    void start(const std::function<void()>& enter, const Owed& owed);
    // Ends those threads; no request is taken afterwards.
    void close();

    // Counts one request; false when none can be answered any more (the
    // window was closed, the process ended).
    bool sent(int windowId, Kind kind) { return deadlines(kind).sent(windowId) != 0; }
    // An answer from the browser takes its request; false when none waits
    // (it was answered as failed already).
    bool answered(int windowId, Kind kind) { return deadlines(kind).takeAnswer(windowId, 0); }
    // The window is closed: its requests become owed as failed and no later
    // one is taken, until a window registers under the id again.
    void closeWindow(int windowId)
    {
        screenshots_.owe(windowId, std::string(), true);
        pdfs_.owe(windowId, std::string(), true);
    }
    // Takes one failure owed to the window, screenshots first; false when
    // none is owed. Kept with the waiting requests under one lock, so that a
    // request is always waiting, owed or answered.
    bool takeOwed(int windowId, Kind& kind)
    {
        std::string unused;
        kind = Kind::screenshot;
        if (screenshots_.takeOwed(windowId, unused))
            return true;
        kind = Kind::pdf;
        return pdfs_.takeOwed(windowId, unused);
    }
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
    // The process ended: every waiting request becomes owed as failed;
    // gives the windows.
    std::set<int> closeAndOweAll();

private:
    ScriptDeadlines& deadlines(Kind kind) { return kind == Kind::screenshot ? screenshots_ : pdfs_; }

    ScriptDeadlines screenshots_;
    ScriptDeadlines pdfs_;
};
