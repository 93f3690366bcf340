#pragma once

// The arithmetic and bookkeeping of the native window that needs no toolkit:
// zoom mappings, unit and origin conversions, frame arithmetic, switch values,
// window-state words and the queue of remembered commands.

#include <cstdint>
#include <deque>
#include <functional>
#include <string>

namespace native_window_logic {

struct Rect {
    int x = 0;
    int y = 0;
    int width = 0;
    int height = 0;
};
inline bool operator==(const Rect& a, const Rect& b)
{
    return a.x == b.x && a.y == b.y && a.width == b.width && a.height == b.height;
}

// Widths of the window manager's frame, device pixels.
struct FrameExtents {
    int left = 0;
    int right = 0;
    int top = 0;
    int bottom = 0;
    bool complete() const { return left != 0 && right != 0 && top != 0 && bottom != 0; }
};

// Zoom: the host speaks percent (20 to 500), the engine a level.
constexpr int kMinZoomPercent = 20;
constexpr int kMaxZoomPercent = 500;
double zoomPercentToLevel(int percent);
// Rounds to the nearest percent, so that percent -> level -> percent is the
// identity from 20 to 500.
int zoomLevelToPercent(double level);
// |current| + |delta|, kept to kMinZoomPercent..kMaxZoomPercent; the sum of
// two ints of any size does not overflow.
int changedZoomPercent(int current, int delta);

// Host units <-> device pixels; halves round away from zero.
int scaleValue(int value, double factor);
int unscaleValue(int value, double factor);
Rect scaleToDevice(const Rect& r, double factor);
Rect scaleFromDevice(const Rect& r, double factor);

// y measured from the bottom <-> from the top of a screen |screenHeight| high.
// The flip is its own inverse.
int flipY(int y, int height, int screenHeight);

// Browser area <-> frame rectangle, both in host units. |bottomLeft| selects
// which frame side the y offset uses.
Rect innerToOuter(const Rect& inner, const FrameExtents& frame, double factor, bool bottomLeft);
Rect outerToInner(const Rect& outer, const FrameExtents& frame, double factor, bool bottomLeft);

// "force-device-scale-factor": a finite number above 0, else 1.0.
double parseScaleFactor(const std::string& text);
// A boolean switch value ("1" or "0", as lexical_cast<bool> reads it).
// False when the text is neither; |value| is then left unchanged.
bool parseBoolSwitch(const std::string& text, bool& value);

// Page size in micrometres for a side of |pixels| at 96 pixels per inch,
// truncated; 0 for a side that is not positive; capped at INT32_MAX.
int pdfPageMicrons(int pixels);

// A host's address that the engine would never start to load, so that no
// load would ever finish: a script ("javascript:"), or a file address that
// names a host ("file://./a.html", "file://home/a.html"; only "localhost" or
// none is this machine).
enum class UnloadableURL { none, script, fileHost };
UnloadableURL unloadableURL(const std::string& url);
// What the log says a window was given, for an empty URL or one of the kinds
// above ("" for a URL the engine loads).
const char* unloadableURLWhy(const std::string& url);

// The most pixels a screenshot takes (an 8192 x 8192 window, twice an 8K
// screen): a larger one needs gigabytes and holds the UI thread, and every
// window with it, for longer than a script may wait.
constexpr std::int64_t kMaxScreenshotPixels = std::int64_t(8192) * 8192;
bool screenshotTooLarge(int width, int height);

// GDK window-state bits that make a state word.
constexpr unsigned kStateIconified = 1u << 1;
constexpr unsigned kStateMaximized = 1u << 2;
constexpr unsigned kStateFullscreen = 1u << 4;
constexpr unsigned kStateWordBits = kStateIconified | kStateMaximized | kStateFullscreen;
// Window-manager states besides those: sticky, above, below.
constexpr unsigned kStateManagerBits = kStateWordBits | (1u << 3) | (1u << 5) | (1u << 6);

// Other: a state change that has no word (the empty word is reported).
enum class StateChange { NoChange, Restored, Minimized, Maximized, Fullscreen, Other };
// What a window-state event means, from its changed and new state bits and
// whether the window asked for full screen. Only the window manager's states
// (minimized, maximized, full screen, sticky, above, below) count; focus,
// tiling and mapping bits are not state changes.
StateChange classifyStateEvent(unsigned changedMask, unsigned newState, bool inFullScreen);
// "WindowRestored", ... ; empty for NoChange and Other.
const char* stateWord(StateChange change);

// Remembered commands. Each entry keeps the value it was remembered with.
struct Update {
    std::string word;
    std::string value;
};

class UpdateQueue {
public:
    void push(const std::string& word, const std::string& value = std::string());
    // Forgets the first entry with |word|; false when there is none.
    bool removeFirst(const std::string& word);
    bool contains(const std::string& word) const;
    bool empty() const { return entries_.empty(); }
    std::size_t size() const { return entries_.size(); }
    std::deque<std::string> words() const;
    const std::deque<Update>& entries() const { return entries_; }

    // Replays the entries that are queued now, oldest first, each removed before
    // |act| runs. Entries that |act| queues stay for the next replay. When
    // |act| answers false (a close), the replay ends and the entries not yet
    // replayed stay queued, ahead of any queued during this replay.
    void replay(const std::function<bool(const Update&)>& act);

private:
    std::deque<Update> entries_;
};

}  // namespace native_window_logic
