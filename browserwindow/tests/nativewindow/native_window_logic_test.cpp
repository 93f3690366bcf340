/*
 * Checks the window logic's pure functions against tables of inputs and expected results. The
 * tables cover zoom percent to engine level and back, host-to-device scaling, y-origin flipping,
 * adding and removing window-manager frames, switch-value parsing, PDF page size, URLs the engine
 * would not load, screenshot limits, window-state classification and the queue of remembered
 * commands. Each row feeds one call and puts its input in the failure message. The queue tests
 * drive replay with callbacks that stop on a chosen word or push new entries partway through.
 */
#include "native_window_logic.h"

#include <cmath>
#include <cstdlib>
#include <limits>
#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace nwl = native_window_logic;

namespace {

// ---------------------------------------------------------------------------
// Zoom.

TEST(ZoomMapping, PercentToLevelTable)
{
    // The rows fit level = -100/percent below 100 (50 → -2, 25 → -4) and level = percent/100 above
    // it (150 → 1.5). 100 maps to 0, and inputs outside 20..500 are clamped, so 10, 0 and
    // negatives all give -5 and 800 gives 5.
    struct Row {
        int percent;
        double level;
    };
    const Row rows[] = {
        {100, 0.0},  {50, -2.0}, {20, -5.0}, {10, -5.0}, {0, -5.0},   {5, -5.0},
        {-30, -5.0}, {150, 1.5}, {500, 5.0}, {800, 5.0}, {1000, 5.0}, {25, -4.0},
    };
    for (const Row& row : rows) {
        EXPECT_DOUBLE_EQ(nwl::zoomPercentToLevel(row.percent), row.level) << "percent " << row.percent;
    }
}

TEST(ZoomMapping, LevelToPercentTable)
{
    struct Row {
        double level;
        int percent;
    };
    // -1.25 → 80 checks a level that falls between table rows: 100 / 1.25 = 80.
    const Row rows[] = {
        {0.0, 100}, {-2.0, 50}, {-5.0, 20}, {1.5, 150}, {5.0, 500}, {-1.25, 80},
    };
    for (const Row& row : rows) {
        EXPECT_EQ(nwl::zoomLevelToPercent(row.level), row.percent) << "level " << row.level;
    }
}

TEST(ZoomMapping, RoundTripIsIdentityFrom20To500)
{
    // Every whole percent in the accepted range must survive the trip to a level and back, so
    // rounding must undo the division exactly, e.g. 30 → -3.333… → 30.
    for (int percent = 20; percent <= 500; ++percent) {
        EXPECT_EQ(nwl::zoomLevelToPercent(nwl::zoomPercentToLevel(percent)), percent) << "percent " << percent;
    }
}

TEST(ZoomMapping, OutOfRangeIsClampedAndNonFiniteLevelsAreSafe)
{
    // Percentages outside 20..500 come back as the nearest bound after the round trip.
    EXPECT_EQ(nwl::zoomLevelToPercent(nwl::zoomPercentToLevel(5)), 20);
    EXPECT_EQ(nwl::zoomLevelToPercent(nwl::zoomPercentToLevel(1000)), 500);
    // NaN and positive infinity give 0, while a huge finite level saturates to INT_MAX instead of
    // overflowing the conversion.
    EXPECT_EQ(nwl::zoomLevelToPercent(std::numeric_limits<double>::quiet_NaN()), 0);
    EXPECT_EQ(nwl::zoomLevelToPercent(std::numeric_limits<double>::infinity()), 0);
    EXPECT_EQ(nwl::zoomLevelToPercent(1e300), std::numeric_limits<int>::max());
}

// ---------------------------------------------------------------------------
// Units and origin.

TEST(Scaling, ToDeviceAndBackTable)
{
    // The factor multiplies all four fields, and each is rounded to the nearest integer.
    struct Row {
        double factor;
        nwl::Rect host;
        nwl::Rect device;
    };
    // In the third row, 1.5 × {1,3,5,7} = {1.5,4.5,7.5,10.5}, which rounds to {2,5,8,11}. The
    // fourth row shows the same for negatives: -1.5 → -2 and -4.5 → -5.
    const Row rows[] = {
        {1.0, {10, 10, 400, 300}, {10, 10, 400, 300}},
        {2.0, {10, 10, 400, 300}, {20, 20, 800, 600}},
        {1.5, {1, 3, 5, 7}, {2, 5, 8, 11}},  // halves away from zero
        {1.5, {-1, -3, 0, 1}, {-2, -5, 0, 2}},
        {1.25, {100, 200, 640, 480}, {125, 250, 800, 600}},
    };
    for (const Row& row : rows) {
        EXPECT_EQ(nwl::scaleToDevice(row.host, row.factor), row.device) << row.factor;
    }
    // scaleFromDevice divides back; only exact multiples are checked here, so no rounding applies.
    EXPECT_EQ(nwl::scaleFromDevice(nwl::Rect{20, 20, 800, 600}, 2.0), (nwl::Rect{10, 10, 400, 300}));
    EXPECT_EQ(nwl::scaleFromDevice(nwl::Rect{125, 250, 800, 600}, 1.25), (nwl::Rect{100, 200, 640, 480}));
}

TEST(Scaling, UnusableFactorsLeaveValuesAlone)
{
    // With a zero, negative, NaN or infinite factor, both directions return the value unchanged.
    const double bad[] = {0.0, -2.0, std::numeric_limits<double>::quiet_NaN(), std::numeric_limits<double>::infinity()};
    for (double f : bad) {
        EXPECT_EQ(nwl::scaleValue(123, f), 123);
        EXPECT_EQ(nwl::unscaleValue(123, f), 123);
    }
    // A product above INT_MAX is capped rather than wrapped.
    EXPECT_EQ(nwl::scaleValue(std::numeric_limits<int>::max(), 4.0), std::numeric_limits<int>::max());
}

TEST(Origin, FlipTable)
{
    struct Row {
        int y, height, screen, flipped;
    };
    // flipped = screen - y - height, e.g. 1080 - 100 - 300 = 680. Applying the same formula to the
    // result gives y back.
    const Row rows[] = {
        {100, 300, 1080, 680},  // 100 above the bottom, 300 high
        {0, 1080, 1080, 0},
        {680, 300, 1080, 100},
        {0, 0, 768, 768},
    };
    for (const Row& row : rows) {
        EXPECT_EQ(nwl::flipY(row.y, row.height, row.screen), row.flipped);
        EXPECT_EQ(nwl::flipY(row.flipped, row.height, row.screen), row.y) << "own inverse";
    }
}

TEST(Frame, InnerToOuterAndBack)
{
    // Read against the rows, the four extents act as left 4, right 5, top 20 and bottom 6. At
    // factor 1: x = 100 - 4, y = 100 - 20, width = 400 + 4 + 5, height = 300 + 20 + 6.
    nwl::FrameExtents frame{4, 5, 20, 6};
    struct Row {
        double factor;
        bool bottomLeft;
        nwl::Rect inner;
        nwl::Rect outer;
    };
    // With bottomLeft, y moves by the bottom extent instead (100 - 6 = 94). At factor 2 the
    // extents count as device pixels and are halved: x = 100 - 2, y = 100 - 10, width = (800 + 9)
    // / 2 = 404.5 rounded to 405, height = 300 + 13.
    const Row rows[] = {
        {1.0, false, {100, 100, 400, 300}, {96, 80, 409, 326}},
        {1.0, true, {100, 100, 400, 300}, {96, 94, 409, 326}},
        {2.0, false, {100, 100, 400, 300}, {98, 90, 405 /* 809/2 */, 313}},
    };
    for (const Row& row : rows) {
        nwl::Rect outer = nwl::innerToOuter(row.inner, frame, row.factor, row.bottomLeft);
        EXPECT_EQ(outer, row.outer);
        // The reverse is checked only at factor 1, where no halving rounds a value.
        if (row.factor == 1.0) {
            EXPECT_EQ(nwl::outerToInner(outer, frame, row.factor, row.bottomLeft), row.inner);
        }
    }
    // A default FrameExtents is not complete and leaves the rectangle as it is.
    nwl::FrameExtents none;
    EXPECT_EQ(nwl::innerToOuter(nwl::Rect{1, 2, 3, 4}, none, 1.0, false), (nwl::Rect{1, 2, 3, 4}));
    EXPECT_FALSE(none.complete());
    EXPECT_TRUE(frame.complete());
}

// ---------------------------------------------------------------------------
// Switch values.

TEST(Switches, ScaleFactorTable)
{
    struct Row {
        const char* text;
        double factor;
    };
    // Only positive finite numbers that fill the whole text are taken, including values below 1
    // such as 0.5. Trailing text (2x), overflow (1e400), nan, inf, zero, negatives and empty text
    // all give the default 1.0.
    const Row rows[] = {
        {"2", 2.0}, {"1.5", 1.5}, {"1", 1.0},   {"0", 1.0},  {"-2", 1.0},    {"abc", 1.0},
        {"", 1.0},  {"nan", 1.0}, {"inf", 1.0}, {"2x", 1.0}, {"1e400", 1.0}, {"0.5", 0.5},
    };
    for (const Row& row : rows) {
        EXPECT_DOUBLE_EQ(nwl::parseScaleFactor(row.text), row.factor) << '"' << row.text << '"';
    }
}

TEST(Switches, BooleanTable)
{
    struct Row {
        const char* text;
        bool ok;
        bool value;
    };
    // Only the exact texts 1 and 0 parse; words, other digits and leading spaces fail.
    const Row rows[] = {
        {"1", true, true},  {"0", true, false},  {"true", false, false}, {"yes", false, false},
        {"", false, false}, {"2", false, false}, {" 1", false, false},
    };
    for (const Row& row : rows) {
        bool value = false;
        EXPECT_EQ(nwl::parseBoolSwitch(row.text, value), row.ok) << '"' << row.text << '"';
        if (row.ok) {
            EXPECT_EQ(value, row.value);
        }
    }
    // On failure the output keeps its previous value, which starting from true makes visible.
    bool untouched = true;
    EXPECT_FALSE(nwl::parseBoolSwitch("maybe", untouched));
    EXPECT_TRUE(untouched);
}

// ---------------------------------------------------------------------------
// PDF page size.

TEST(PdfPage, MicronsAt96Dpi)
{
    // Pixels at 96 per inch become micrometres as px × 25400 / 96, so 800 → 211666.
    EXPECT_EQ(nwl::pdfPageMicrons(800), 800 * 25400 / 96);
    EXPECT_EQ(nwl::pdfPageMicrons(600), 600 * 25400 / 96);
    // 1 × 25400 / 96 is 264.58, truncated toward zero.
    EXPECT_EQ(nwl::pdfPageMicrons(1), 264);  // truncated
    EXPECT_EQ(nwl::pdfPageMicrons(0), 0);
    EXPECT_EQ(nwl::pdfPageMicrons(-5), 0);
    // Beyond 32-bit products the size is capped instead of wrapping.
    EXPECT_EQ(nwl::pdfPageMicrons(std::numeric_limits<int>::max()), std::numeric_limits<int>::max());
    // 100000 × 25400 exceeds the 32-bit range, yet the result must stay positive.
    EXPECT_GT(nwl::pdfPageMicrons(100000), 0);
}

// Host addresses the engine would never start to load, beside their loadable
// neighbours.
TEST(HostAddresses, UnloadableOnesAreTold)
{
    using U = nwl::UnloadableURL;
    // A file URL whose host is anything but empty or localhost (in any case) is a fileHost, even
    // with a query. A javascript: scheme counts after leading spaces and in any case, but not
    // later in the URL. Single-slash file URLs, data URLs and empty text are loadable.
    const struct {
        const char* url;
        U kind;
    } rows[] = {
        {"file://./page.html", U::fileHost},
        {"file://relative/x.html", U::fileHost},
        {"file://home/user/page.html", U::fileHost},
        {"FILE://Host/x", U::fileHost},
        {"file://host?q", U::fileHost},
        {"javascript:1", U::script},
        {"  JavaScript:void(0)", U::script},
        {"file:///home/user/page.html", U::none},
        {"file://localhost/tmp/page.html", U::none},
        {"file://LOCALHOST/tmp/page.html", U::none},
        {"file:/tmp/page.html", U::none},
        {"http://host/javascript:1", U::none},
        {"https://example.test/", U::none},
        {"data:text/html,x", U::none},
        {"", U::none},
    };
    for (const auto& row : rows)
        EXPECT_EQ(nwl::unloadableURL(row.url), row.kind) << row.url;
}

TEST(Screenshot, TooLargeBeyondTheLimitOnly)
{
    // 8192 × 8192 is the largest size accepted in these rows; one more row is refused.
    EXPECT_FALSE(nwl::screenshotTooLarge(1920, 1080));
    EXPECT_FALSE(nwl::screenshotTooLarge(7680, 4320));
    EXPECT_FALSE(nwl::screenshotTooLarge(8192, 8192));
    EXPECT_TRUE(nwl::screenshotTooLarge(8192, 8193));
    EXPECT_TRUE(nwl::screenshotTooLarge(15360, 8640));
    // No overflow at the window system's largest sides.
    EXPECT_TRUE(nwl::screenshotTooLarge(32767, 32767));
}

// ---------------------------------------------------------------------------
// Window-state words.

TEST(StateWords, ClassificationTable)
{
    using SC = nwl::StateChange;
    // Bits of the window-state word that nwl does not name, matching the GdkWindowState values for
    // focused, sticky, above, withdrawn and tiled.
    const unsigned kFocused = 1u << 7, kSticky = 1u << 3, kAbove = 1u << 5, kWithdrawn = 1u << 0, kTiled = 1u << 8;
    const unsigned I = nwl::kStateIconified, M = nwl::kStateMaximized, F = nwl::kStateFullscreen;
    struct Row {
        unsigned changed, state;
        bool fullScreen;
        SC expected;
    };
    // Iconified outranks maximized. Fullscreen is reported only when the window asked for it, and
    // a maximize while it asked for fullscreen gives Other. A change to sticky or above alone
    // gives Other, but with maximized set it gives Maximized. A change only in focus, tiling or
    // withdrawn is NoChange, whatever the state holds.
    const Row rows[] = {
        {M, 0, false, SC::Restored},
        {M, kFocused, false, SC::Restored},  // focus bits do not hide a restore
        {I, I, false, SC::Minimized},
        {I, I | M, false, SC::Minimized},
        {M, M, false, SC::Maximized},
        {M, M | kFocused | kTiled, false, SC::Maximized},
        {F, F, true, SC::Fullscreen},
        {F, F | M, true, SC::Fullscreen},
        {M, M | kSticky, false, SC::Maximized},
        {F, F, false, SC::Other},  // not asked for by the window: no word
        {M, M, true, SC::Other},
        {kSticky, kSticky, false, SC::Other},  // only sticky or above: no word
        {kAbove, kAbove | kFocused, false, SC::Other},
        {kAbove, kAbove | M, false, SC::Maximized},
        // Focus, tiling and mapping are not state changes.
        {kFocused, kFocused, false, SC::NoChange},
        {kTiled, kTiled | M, false, SC::NoChange},
        {kWithdrawn, 0, false, SC::NoChange},
    };
    for (const Row& row : rows) {
        SC got = nwl::classifyStateEvent(row.changed, row.state, row.fullScreen);
        EXPECT_EQ(got, row.expected) << "changed " << row.changed << " state " << row.state;
    }
}

TEST(StateWords, WordsOfTheChanges)
{
    // Only the four real changes have words; NoChange and Other both give the empty string.
    EXPECT_STREQ(nwl::stateWord(nwl::StateChange::Restored), "WindowRestored");
    EXPECT_STREQ(nwl::stateWord(nwl::StateChange::Minimized), "WindowMinimized");
    EXPECT_STREQ(nwl::stateWord(nwl::StateChange::Maximized), "WindowMaximized");
    EXPECT_STREQ(nwl::stateWord(nwl::StateChange::Fullscreen), "WindowFullscreen");
    EXPECT_STREQ(nwl::stateWord(nwl::StateChange::NoChange), "");
    EXPECT_STREQ(nwl::stateWord(nwl::StateChange::Other), "");
}

// ---------------------------------------------------------------------------
// Remembered commands.

std::vector<std::string> replayAll(nwl::UpdateQueue& q, const std::string& stopAt = "close")
{
    // Records each update as word or word=value. The callback returns false at stopAt, which ends
    // the replay after that update has been recorded.
    std::vector<std::string> seen;
    q.replay([&](const nwl::Update& u) {
        seen.push_back(u.word + (u.value.empty() ? "" : "=" + u.value));
        return u.word != stopAt;
    });
    return seen;
}

TEST(UpdateQueue, EachScriptKeepsItsOwnValueInOrder)
{
    nwl::UpdateQueue q;
    // Repeated words keep separate entries and values, in push order; a full replay leaves the
    // queue empty.
    q.push("JavaScript", "first()");
    q.push("SetTitle");
    q.push("JavaScript", "second()");
    q.push("PrintToPDF", "/tmp/a.pdf");
    q.push("PrintToPDF", "/tmp/b.pdf");
    EXPECT_EQ(replayAll(q), (std::vector<std::string>{"JavaScript=first()", "SetTitle", "JavaScript=second()",
                                                      "PrintToPDF=/tmp/a.pdf", "PrintToPDF=/tmp/b.pdf"}));
    EXPECT_TRUE(q.empty());
}

TEST(UpdateQueue, CloseEndsTheReplayAndKeepsTheRest)
{
    nwl::UpdateQueue q;
    // The update that stops a replay is consumed; those after it stay queued for the next replay.
    q.push("show");
    q.push("close");
    q.push("SetTitle");
    q.push("maximize");
    EXPECT_EQ(replayAll(q), (std::vector<std::string>{"show", "close"}));
    EXPECT_EQ(q.words(), (std::deque<std::string>{"SetTitle", "maximize"}));
    // With a stop word that never occurs, the rest replays to the end.
    EXPECT_EQ(replayAll(q, "none"), (std::vector<std::string>{"SetTitle", "maximize"}));
}

TEST(UpdateQueue, WordsQueuedDuringAReplayWaitForTheNext)
{
    nwl::UpdateQueue q;
    q.push("minimize");
    q.push("SetTitle");
    int calls = 0;
    // An update pushed from inside the callback is not visited in the same pass. The callback runs
    // twice for the two queued entries, and the new minimize is left behind.
    q.replay([&](const nwl::Update& u) {
        ++calls;
        if (u.word == "minimize")
            q.push("minimize");  // still refused (a resize in progress)
        return true;
    });
    EXPECT_EQ(calls, 2);
    EXPECT_EQ(q.words(), (std::deque<std::string>{"minimize"}));
}

TEST(UpdateQueue, KeptWordsStayAheadOfWordsQueuedBeforeTheClose)
{
    nwl::UpdateQueue q;
    q.push("SetTitle");
    q.push("close");
    q.push("hide");
    // After a stopped replay, the entries left over come first, then those pushed during the
    // replay, so hide precedes the re-queued SetTitle.
    q.replay([&](const nwl::Update& u) {
        if (u.word == "SetTitle")
            q.push("SetTitle");  // re-queued while replaying
        return u.word != "close";
    });
    EXPECT_EQ(q.words(), (std::deque<std::string>{"hide", "SetTitle"}));
}

TEST(UpdateQueue, RemoveFirstAndContains)
{
    nwl::UpdateQueue q;
    // removeFirst returns false on an empty queue and, when a word repeats, drops only the
    // earliest entry.
    EXPECT_FALSE(q.removeFirst("SetPosition"));
    q.push("SetPosition");
    q.push("show");
    q.push("SetPosition");
    EXPECT_TRUE(q.contains("show"));
    EXPECT_TRUE(q.removeFirst("SetPosition"));
    EXPECT_EQ(q.words(), (std::deque<std::string>{"show", "SetPosition"}));
    EXPECT_FALSE(q.contains("close"));
}

}  // namespace
