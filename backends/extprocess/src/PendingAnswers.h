#pragma once

#include <atomic>
#include <cstddef>
#include <map>
#include <set>

#include "foundation/core/thread_annotations.h"

// The screenshots and PDFs a browser process makes for the host, counted per
// window. The browser answers each with one event, in order and without an
// id; a request whose answer can no longer come (its window closed, the
// process ended) is handed over so that the host hears of it as failed, and a
// late answer of one handed over already is dropped.
class PendingAnswers {
public:
    enum class Kind { screenshot, pdf };
    struct Counts {
        std::size_t screenshots = 0;
        std::size_t pdfs = 0;
    };

    // `ended`: the process has ended, no request is taken any more.
    explicit PendingAnswers(const std::atomic<bool>& ended) : ended_(ended) {}

    // Counts one request; false when none can be answered any more (the
    // window was closed, the process ended).
    bool sent(int windowId, Kind kind) QX_EXCLUDES(mutex_);
    // An answer from the browser takes its request; false when none waits.
    bool answered(int windowId, Kind kind) QX_EXCLUDES(mutex_);
    // The window is closed: its requests are handed over and no later one is
    // taken, until a window registers under the id again.
    Counts closeWindow(int windowId) QX_EXCLUDES(mutex_);
    void windowOpened(int windowId) QX_EXCLUDES(mutex_);
    // Forgets the window's requests (it was destroyed).
    void drop(int windowId) QX_EXCLUDES(mutex_);
    // The process ended: every waiting request is handed over.
    std::map<int, Counts> closeAndTakeAll() QX_EXCLUDES(mutex_);

private:
    static std::size_t& slot(Counts& counts, Kind kind)
    {
        return kind == Kind::screenshot ? counts.screenshots : counts.pdfs;
    }

    const std::atomic<bool>& ended_;
    qx::Mutex mutex_;
    std::map<int, Counts> waiting_ QX_GUARDED_BY(mutex_);
    std::set<int> closedWindows_ QX_GUARDED_BY(mutex_);
    bool closed_ QX_GUARDED_BY(mutex_) = false;
};
