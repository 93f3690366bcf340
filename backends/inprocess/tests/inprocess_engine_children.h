// What the in-process count tests share: a window with an engine context of
// its own, and the engine's processes among the host's children.
#pragma once

#include <unistd.h>

#include <string>
#include <vector>

#include "qxtest/e2e_support.h"
#include "qxtest/process_tree.h"
#include "webwindow_inprocess.h"

namespace inprocess_counts {

// A window with storage of its own (zoom on): an engine context of its own,
// with a network process of its own.
inline IWebWindow* openWithOwnStorage(webwindow_util::IEventHandler& handler, const std::string& url)
{
    return new webwindow_inprocess(handler, url, "", 0, webwindow_defs::_WindowPosition{40, 50, 300, 200}, "Standard",
                                   {}, false, webwindow_defs::TopLeft, "", "", "", true);
}

// The engine's processes among the host's children (the test's window
// manager is one of them too).
inline std::vector<int> enginePids()
{
    std::vector<int> pids;
    for (int pid : qxtest::descendantsOf(static_cast<int>(::getpid())))
        if (qxtest::processName(pid).rfind("WebKit", 0) == 0)
            pids.push_back(pid);
    return pids;
}

}  // namespace inprocess_counts
