#pragma once

// Helpers for the end-to-end tests and tools that drive the real
// browser-window executable: a recording event handler that can be waited
// on, local test pages and screenshot pixels. Temporary folders, waiting,
// processes and windows on the display come from qxtest/.

#include <chrono>
#include <cstddef>
#include <functional>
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

// Records every handler call ("title:text"); tests wait on the record with a
// time limit and get where the call stands in it.
class RecordingHandler : public qxtest::EventRecorder {
public:
    RecordingHandler() : EventRecorder(Style::Short, kWaitLimit) {}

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

// The page of known colours: the upper half pure red, the lower half pure blue.
inline std::string colourPage()
{
    return "<!DOCTYPE html><html><head><title>colours</title><style>"
           "html,body{margin:0;padding:0;height:100%;overflow:hidden}"
           "div{position:absolute;left:0;width:100%;height:50%}"
           "</style></head><body>"
           "<div style='top:0;background:#ff0000'></div>"
           "<div style='top:50%;background:#0000ff'></div>"
           "</body></html>";
}

inline std::string plainPage(const std::string& title)
{
    return "<!DOCTYPE html><html><head><title>" + title + "</title></head><body><p>" + title + "</p></body></html>";
}

// Red, green and blue of the screenshot pixel at (x, y), y counted from the
// top of the image. The bytes hold all red values, then all green, then all
// blue, with rows from the bottom of the image to the top.
struct Rgb {
    int r = -1, g = -1, b = -1;
};
inline Rgb screenshotPixel(const Call& shot, int x, int y)
{
    const std::size_t plane = static_cast<std::size_t>(shot.width) * static_cast<std::size_t>(shot.height);
    if (shot.bytes.size() != 3 * plane || x < 0 || y < 0 || x >= shot.width || y >= shot.height)
        return {};
    const std::size_t at = static_cast<std::size_t>(shot.height - 1 - y) * shot.width + x;
    return {shot.bytes[at], shot.bytes[plane + at], shot.bytes[2 * plane + at]};
}

}  // namespace qxe2e
