#pragma once

// Limits and locations of the out-of-process back end (browser mode
// ExtProcess): read and set through webwindowManager::browserProcessSettings
// and setBrowserProcessSettings (<qxwebwindow/webwindowManager.h>). Every wait
// on the browser process is bounded by one of these.

#include <cstddef>
#include <string>

struct BrowserProcessSettings {
    // Executable started when the window that needs a browser process names
    // none; empty means the browser-window executable beside the library.
    std::string executablePath;
    long startupTimeoutMs = 60000;   // until the child announces itself
    long creationTimeoutMs = 60000;  // until the child reports a window created
    long stopTimeoutMs = 60000;      // until the child ends by itself after the last close
    // Frames waiting for the child's standard input; a caller that finds the
    // queue full waits up to writeStallTimeoutMs for room.
    std::size_t writeQueueBytes = std::size_t(32) << 20;
    // A child that takes no byte of a pending frame for this long is taken
    // as hung: it is killed and its windows are told the process ended.
    long writeStallTimeoutMs = 10000;
    // A script that the page has not answered in this time is answered as
    // failed (a page that spins, an answer lost on the way).
    long scriptTimeoutMs = 30000;
    // A screenshot or PDF that the browser has not answered in this time is
    // answered as failed (an empty picture, false); its late answer is dropped.
    long requestTimeoutMs = 30000;
    // At the host's exit with windows open: the wait for handlers under way
    // on other threads, then for the child to end after its windows were
    // closed (it is killed then), and for the back end's tasks.
    long exitTimeoutMs = 2000;
};
