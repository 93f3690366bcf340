/*
 * Pure helpers for the window code, none of which touch GTK or CEF: results depend only on the
 * arguments and on constants from the header. They convert zoom percents to zoom levels and back,
 * and scale page units to device pixels and back with rounding and clamping to the int range. They
 * convert inner rects to outer rects through frame extents, parse command-line switch text, check
 * URLs and screenshot sizes, and classify GTK window-state events into the words the page is sent.
 * UpdateQueue keeps deferred window requests as words in arrival order and hands them back to a
 * callback oldest first, stopping when the callback declines one.
 */
#include "native_window_logic.h"

#include <algorithm>
#include <cctype>
#include <cmath>
#include <limits>

#include <boost/lexical_cast.hpp>

namespace native_window_logic {

double zoomPercentToLevel(int percent)
{
    // Exactly 100 percent is level 0. Below 100 the level is minus the ratio, so 50 gives -2.0
    // when kMinZoomPercent is at most 50. Above 100 it is the plain factor, so 150 gives 1.5,
    // capped by kMaxZoomPercent.
    if (percent == 100)
        return 0.0;
    if (percent < 100)
        return -(100.0 / std::max(percent, kMinZoomPercent));
    return std::min(percent, kMaxZoomPercent) / 100.0;
}

int changedZoomPercent(int current, int delta)
{
    // The sum is formed in 64 bits, so current near INT_MAX plus a positive delta cannot overflow
    // before the clamp to the allowed percent range.
    const std::int64_t sum = static_cast<std::int64_t>(current) + delta;
    return static_cast<int>(std::min<std::int64_t>(std::max<std::int64_t>(sum, kMinZoomPercent), kMaxZoomPercent));
}

int zoomLevelToPercent(double level)
{
    // This is the inverse of zoomPercentToLevel: 0 gives 100, 1.5 gives 150 and -2.0 gives 50. NaN
    // or an infinite level gives 0.
    if (!std::isfinite(level))
        return 0;
    double percent;
    if (level == 0.0)
        percent = 100.0;
    else if (level > 0.0)
        percent = level * 100.0;
    else
        percent = -(100.0 / level);
    // The value is clamped to the int range before the cast, because converting an out-of-range
    // double to int is undefined behaviour.
    percent = std::round(percent);
    if (percent > std::numeric_limits<int>::max())
        return std::numeric_limits<int>::max();
    if (percent < std::numeric_limits<int>::min())
        return std::numeric_limits<int>::min();
    return static_cast<int>(percent);
}

namespace {
int roundToInt(double v)
{
    if (!std::isfinite(v))
        return 0;
    // For example 2.5 becomes 3 and -2.5 becomes -3.
    v = std::round(v);  // halves away from zero
    if (v > std::numeric_limits<int>::max())
        return std::numeric_limits<int>::max();
    if (v < std::numeric_limits<int>::min())
        return std::numeric_limits<int>::min();
    return static_cast<int>(v);
}
bool usableFactor(double f)
{
    // A factor of zero, a negative factor, NaN or infinity is treated as no scaling by the callers
    // below.
    return std::isfinite(f) && f > 0.0;
}
}  // namespace

int scaleValue(int value, double factor)
{
    // Factor 1 and unusable factors return the value untouched, so no rounding is applied in that
    // case.
    if (!usableFactor(factor) || factor == 1.0)
        return value;
    // At factor 1.5, 101 becomes 151.5, which rounds to 152.
    return roundToInt(value * factor);
}

int unscaleValue(int value, double factor)
{
    if (!usableFactor(factor) || factor == 1.0)
        return value;
    // At factor 1.5, 152 becomes 101.33, which rounds to 101, so a scale and unscale round trip
    // can return the start value.
    return roundToInt(value / factor);
}

Rect scaleToDevice(const Rect& r, double factor)
{
    return Rect{scaleValue(r.x, factor), scaleValue(r.y, factor), scaleValue(r.width, factor),
                scaleValue(r.height, factor)};
}

Rect scaleFromDevice(const Rect& r, double factor)
{
    return Rect{unscaleValue(r.x, factor), unscaleValue(r.y, factor), unscaleValue(r.width, factor),
                unscaleValue(r.height, factor)};
}

int flipY(int y, int height, int screenHeight)
{
    return screenHeight - y - height;
}

Rect innerToOuter(const Rect& inner, const FrameExtents& frame, double factor, bool bottomLeft)
{
    // Frame extents are added in device pixels, so the rect is scaled to device pixels first and
    // scaled back at the end. At factor 1, inner 100,100,800,600 with frame left 1, right 1, top
    // 30, bottom 1 gives outer 99,70,802,631 with a top-left origin. With a bottom-left origin the
    // y becomes 99, because the bottom edge is then the one below y.
    Rect r = scaleToDevice(inner, factor);
    Rect outer;
    outer.x = r.x - frame.left;
    outer.y = r.y - (bottomLeft ? frame.bottom : frame.top);
    outer.width = r.width + frame.left + frame.right;
    outer.height = r.height + frame.top + frame.bottom;
    return scaleFromDevice(outer, factor);
}

Rect outerToInner(const Rect& outer, const FrameExtents& frame, double factor, bool bottomLeft)
{
    // This is the exact reverse of innerToOuter for the same frame, factor and origin, before any
    // rounding that scaling introduces.
    Rect r = scaleToDevice(outer, factor);
    Rect inner;
    inner.x = r.x + frame.left;
    inner.y = r.y + (bottomLeft ? frame.bottom : frame.top);
    inner.width = r.width - frame.left - frame.right;
    inner.height = r.height - frame.top - frame.bottom;
    return scaleFromDevice(inner, factor);
}

double parseScaleFactor(const std::string& text)
{
    double f = 0.0;
    // "1.5" gives 1.5. "0", "-2", "abc" and "inf" all give the neutral factor 1.0.
    if (boost::conversion::try_lexical_convert(text, f) && std::isfinite(f) && f > 0.0)
        return f;
    return 1.0;
}

bool parseBoolSwitch(const std::string& text, bool& value)
{
    try {
        // lexical_cast to bool accepts "0" and "1". Any other text throws before the assignment,
        // so value keeps its old content when false is returned.
        value = boost::lexical_cast<bool>(text);
        return true;
    } catch (const boost::bad_lexical_cast&) {
        return false;
    }
}

int pdfPageMicrons(int pixels)
{
    if (pixels <= 0)
        return 0;
    // There are 25400 microns per inch and 96 pixels per inch, so 96 px gives 25400 and 1000 px
    // gives 264583, truncated. The product is formed in 64 bits so large widths do not overflow.
    std::int64_t microns = static_cast<std::int64_t>(pixels) * 25400 / 96;
    if (microns > std::numeric_limits<int>::max())
        return std::numeric_limits<int>::max();
    return static_cast<int>(microns);
}

UnloadableURL unloadableURL(const std::string& url)
{
    // The URL parser drops leading blanks and reads the scheme and host in
    // any case.
    const std::size_t first = url.find_first_not_of(" \t\r\n");
    if (first == std::string::npos)
        return UnloadableURL::none;
    std::string lower = url.substr(first);
    std::transform(lower.begin(), lower.end(), lower.begin(),
                   [](char c) { return static_cast<char>(std::tolower(static_cast<unsigned char>(c))); });
    if (lower.rfind("javascript:", 0) == 0)
        return UnloadableURL::script;
    const std::string file = "file://";
    if (lower.rfind(file, 0) != 0)
        return UnloadableURL::none;
    const std::size_t end = lower.find_first_of("/?#\\", file.size());
    const std::string host =
        lower.substr(file.size(), end == std::string::npos ? std::string::npos : end - file.size());
    return host.empty() || host == "localhost" ? UnloadableURL::none : UnloadableURL::fileHost;
}

const char* unloadableURLWhy(const std::string& url)
{
    // An empty string is reported before classification. An empty result means the URL is
    // loadable.
    if (url.empty())
        return "an empty URL";
    switch (unloadableURL(url)) {
        case UnloadableURL::script: return "a script as its URL (run scripts with executeJS)";
        case UnloadableURL::fileHost: return "a file URL that names a host (file:///path is a file of this machine)";
        case UnloadableURL::none: break;
    }
    return "";
}

bool screenshotTooLarge(int width, int height)
{
    // The product is formed in 64 bits, so 100000 by 100000 is compared correctly instead of
    // wrapping.
    return static_cast<std::int64_t>(width) * height > kMaxScreenshotPixels;
}

StateChange classifyStateEvent(unsigned changedMask, unsigned newState, bool inFullScreen)
{
    // The checks run in priority order: iconified wins over maximized, and maximized wins over
    // full screen. A maximized bit while the window is in full screen, or a full-screen bit while
    // it is not, yields Other. All manager bits cleared means Restored.
    if ((changedMask & kStateManagerBits) == 0)
        return StateChange::NoChange;
    unsigned s = newState & kStateManagerBits;
    if (s == 0)
        return StateChange::Restored;
    if (s & kStateIconified)
        return StateChange::Minimized;
    if ((s & kStateMaximized) && !inFullScreen)
        return StateChange::Maximized;
    if ((s & kStateFullscreen) && inFullScreen)
        return StateChange::Fullscreen;
    return StateChange::Other;
}

const char* stateWord(StateChange change)
{
    switch (change) {
        case StateChange::Restored: return "WindowRestored";
        case StateChange::Minimized: return "WindowMinimized";
        case StateChange::Maximized: return "WindowMaximized";
        case StateChange::Fullscreen: return "WindowFullscreen";
        case StateChange::NoChange:
        case StateChange::Other: break;
    }
    return "";
}

void UpdateQueue::push(const std::string& word, const std::string& value)
{
    entries_.push_back(Update{word, value});
}

bool UpdateQueue::removeFirst(const std::string& word)
{
    // Only the oldest entry with the word is removed. Later duplicates stay queued.
    for (auto it = entries_.begin(); it != entries_.end(); ++it) {
        if (it->word == word) {
            entries_.erase(it);
            return true;
        }
    }
    return false;
}

bool UpdateQueue::contains(const std::string& word) const
{
    for (const Update& u : entries_)
        if (u.word == word)
            return true;
    return false;
}

std::deque<std::string> UpdateQueue::words() const
{
    std::deque<std::string> out;
    for (const Update& u : entries_)
        out.push_back(u.word);
    return out;
}

void UpdateQueue::replay(const std::function<bool(const Update&)>& act)
{
    // The swap empties entries_ first, so anything act pushes during the replay lands in the fresh
    // queue and is not replayed in this pass.
    std::deque<Update> taken;
    taken.swap(entries_);
    while (!taken.empty()) {
        Update u = std::move(taken.front());
        taken.pop_front();
        // On a false return the replay stops. The entries not yet taken are put back in front, in
        // their original order. The entry act declined is not put back by replay itself.
        if (!act(u)) {
            // The rest was queued before anything queued during this replay.
            for (auto it = taken.rbegin(); it != taken.rend(); ++it)
                entries_.push_front(std::move(*it));
            return;
        }
    }
}

}  // namespace native_window_logic
