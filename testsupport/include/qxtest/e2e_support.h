#pragma once

// Helpers for the end-to-end tests and tools that drive the real
// browser-window executable: a recording event handler that can be waited
// on, local test pages and screenshot pixels. Temporary folders, waiting,
// processes and windows on the display come from qxtest/.

#include <chrono>
#include <cstddef>
#include <cstdlib>
#include <functional>
#include <optional>
#include <string>

#include "qxtest/event_recorder.h"
#include "qxtest/process_tree.h"
#include "qxtest/temp_dir.h"
#include "qxtest/wait.h"
#include "qxtest/x11_windows.h"

namespace qxe2e {

using Clock = std::chrono::steady_clock;
// Generous: the first window of a run starts the executable and its engine.
constexpr std::chrono::milliseconds kWaitLimit = qxtest::kDefaultWaitLimit;

using Call = qxtest::RecordedCall;

// Records every handler call ("onTitleUpdated(text)"); tests wait on the
// record with a time limit and get where the call stands in it.
class RecordingHandler : public qxtest::EventRecorder {
public:
    RecordingHandler() : EventRecorder(kWaitLimit) {}

    // Index of the first call at or after `from` for which `match` holds,
    // waiting up to `limit`; -1 when none came in time.
    long waitFor(const std::function<bool(const std::string&)>& match, std::size_t from = 0,
                 std::chrono::milliseconds limit = kWaitLimit) const
    {
        return indexOf(match, from, limit);
    }
    long waitFor(const std::string& text, std::size_t from = 0, std::chrono::milliseconds limit = kWaitLimit) const
    {
        return indexOf(text, from, limit);
    }
    long waitForPrefix(const std::string& prefix, std::size_t from = 0,
                       std::chrono::milliseconds limit = kWaitLimit) const
    {
        return indexOfPrefix(prefix, from, limit);
    }
};

// The window id and pop-up flag of a recorded
// "onWindowCreated(url,id,isPopUp,handle)". The address comes first and may
// hold commas, so the numbers are read from the end.
struct Created {
    int windowId = 0;
    bool isPopUp = false;
};
// Nothing when `call` is not a recorded onWindowCreated.
inline std::optional<Created> createdCall(const std::string& call)
{
    const std::string name = "onWindowCreated(";
    if (call.compare(0, name.size(), name) != 0 || call.back() != ')')
        return std::nullopt;
    const auto handle = call.rfind(',');
    const auto popUp = handle == std::string::npos ? handle : call.rfind(',', handle - 1);
    const auto id = popUp == std::string::npos ? popUp : call.rfind(',', popUp - 1);
    if (id == std::string::npos || handle != popUp + 2)
        return std::nullopt;
    Created created;
    created.windowId = std::atoi(call.c_str() + id + 1);
    created.isPopUp = call[popUp + 1] == '1';
    return created;
}

// Matches a recorded onWindowCreated of window `windowId` (of any when not
// given) whose pop-up flag is `isPopUp` (either when not given).
inline std::function<bool(const std::string&)> windowCreated(std::optional<int> windowId,
                                                             std::optional<bool> isPopUp = std::nullopt)
{
    return [windowId, isPopUp](const std::string& call) {
        const auto created = createdCall(call);
        return created && (!windowId || created->windowId == *windowId) && (!isPopUp || created->isPopUp == *isPopUp);
    };
}

// The page of known colours: the upper half pure red, the lower half pure blue.
std::string colourPage();

std::string plainPage(const std::string& title);

// Red, green and blue of the screenshot pixel at (x, y), y counted from the
// top of the image. The bytes hold all red values, then all green, then all
// blue, with rows from the bottom of the image to the top.
struct Rgb {
    int r = -1, g = -1, b = -1;
};
Rgb screenshotPixel(const Call& shot, int x, int y);

}  // namespace qxe2e
