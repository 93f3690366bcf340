/*
 * Tests a cache of window state that is fed by "Browser.WindowState" process messages, where
 * argument 0 is a key string and the arguments after it are that key's values. They also test a
 * set of such caches keyed by an integer browser id. Two helpers do the setup and checking:
 * stateMessage builds a message from a mixed list of typed values, and flags reduces the four
 * window flags to one short string so a single comparison checks them all. The tests cover
 * defaults, state-word sequences, replaced fields, rejected input and the lifetime of each
 * browser's cache.
 */
#include "client_app_window_state.h"

#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace {

// A "Browser.WindowState" message; values are ints, bools or strings.
struct Value {
    // The tag picks which field stateMessage writes. The constructors are implicit, so a brace
    // list such as {"zoomLevel", 150} mixes a string and an int, and true or false picks the bool
    // form.
    enum Kind { kInt, kBool, kString } kind;
    int i = 0;
    bool b = false;
    std::string s;
    Value(int v) : kind(kInt), i(v) {}
    Value(bool v) : kind(kBool), b(v) {}
    Value(const char* v) : kind(kString), s(v) {}
};

// Value i goes to argument i, so the key sits at 0 and its values follow. An empty list gives a
// message with no arguments.
CefRefPtr<CefProcessMessage> stateMessage(const std::vector<Value>& values)
{
    CefRefPtr<CefProcessMessage> message = CefProcessMessage::Create("Browser.WindowState");
    CefRefPtr<CefListValue> args = message->GetArgumentList();
    for (size_t i = 0; i < values.size(); ++i) {
        switch (values[i].kind) {
            case Value::kInt: args->SetInt(i, values[i].i); break;
            case Value::kBool: args->SetBool(i, values[i].b); break;
            case Value::kString: args->SetString(i, values[i].s); break;
        }
    }
    return message;
}

// Fixed order: visible, fullscreen, maximized, minimized, with "-" for each flag that is off. For
// example, a visible, maximized window gives "V-X-".
std::string flags(const ClientAppWindowStateManager& m)
{
    std::string out;
    out += m.windowVisible() ? "V" : "-";
    out += m.windowFullscreen() ? "F" : "-";
    out += m.windowMaximized() ? "X" : "-";
    out += m.windowMinimized() ? "N" : "-";
    return out;
}

TEST(WindowStateCache, InitialValues)
{
    ClientAppWindowStateManager m;
    EXPECT_EQ(flags(m), "----");
    EXPECT_EQ(m.maxSize().width, ClientAppWindowStateManager::kNoLimit);
    EXPECT_EQ(m.maxSize().height, ClientAppWindowStateManager::kNoLimit);
    EXPECT_EQ(m.minSize().width, 0);
    EXPECT_TRUE(m.resizable());
    EXPECT_EQ(m.position().width, 0);
    EXPECT_FALSE(m.zoomEnabled());
    EXPECT_EQ(m.origin(), "BottomLeft");
    EXPECT_EQ(m.zoomLevel(), 100);
    EXPECT_TRUE(m.windowActivated());
    EXPECT_TRUE(m.allWindowsActivated());
    EXPECT_FALSE(m.windowModal());
    EXPECT_FALSE(m.windowOnTop());
}

// Each case starts from a fresh manager and sends its words in order as windowStateChange values.
// The table expects these results: Hidden clears only visibility, Restored clears maximized, and
// each of Minimized, Fullscreen and Maximized replaces the other two. StateUnknown clears all four
// flags, and Shaded leaves them unchanged.
TEST(WindowStateCache, StateWordSequences)
{
    const struct {
        std::vector<const char*> words;
        const char* expected;
    } cases[] = {
        {{"WindowVisible"}, "V---"},
        {{"WindowVisible", "WindowHidden"}, "----"},
        {{"WindowMaximized", "WindowHidden"}, "--X-"},
        {{"WindowVisible", "WindowMaximized", "WindowRestored"}, "V---"},
        {{"WindowMaximized", "WindowMinimized"}, "---N"},
        {{"WindowMinimized", "WindowFullscreen"}, "-F--"},
        {{"WindowVisible", "WindowFullscreen", "WindowMaximized"}, "V-X-"},
        {{"WindowMaximized", "WindowStateUnknown"}, "----"},
        {{"WindowMaximized", "WindowShaded"}, "--X-"},
    };
    for (const auto& c : cases) {
        ClientAppWindowStateManager m;
        std::string trail;
        for (const char* word : c.words) {
            EXPECT_TRUE(m.processWindowStateMessage(stateMessage({"windowStateChange", word})));
            // The sent words are kept so that a failing case reports its whole sequence.
            trail += std::string(word) + " ";
        }
        EXPECT_EQ(flags(m), c.expected) << trail;
    }
}

TEST(WindowStateCache, ValuesReplaceTheirFields)
{
    ClientAppWindowStateManager m;
    // 2147483647 is the largest int, and the test expects the height to read back as kNoLimit.
    m.processWindowStateMessage(stateMessage({"maxSizeChange", 800, 2147483647}));
    m.processWindowStateMessage(stateMessage({"minSizeChange", 100, 50}));
    m.processWindowStateMessage(stateMessage({"isResizableChange", false}));
    m.processWindowStateMessage(stateMessage({"positionChange", 1, 2, 3, 4}));
    m.processWindowStateMessage(stateMessage({"outerPositionChange", 5, 6, 7}));
    m.processWindowStateMessage(stateMessage({"zoomEnabled", true}));
    m.processWindowStateMessage(stateMessage({"originInformation", "TopLeft"}));
    m.processWindowStateMessage(stateMessage({"zoomLevel", 150}));
    m.processWindowStateMessage(stateMessage({"windowActivate", false}));
    m.processWindowStateMessage(stateMessage({"allWindowsActivated", false}));
    m.processWindowStateMessage(stateMessage({"windowModal", true}));
    m.processWindowStateMessage(stateMessage({"windowOnTop", true}));

    EXPECT_EQ(m.maxSize().width, 800);
    EXPECT_EQ(m.maxSize().height, ClientAppWindowStateManager::kNoLimit);
    EXPECT_EQ(m.minSize().width, 100);
    EXPECT_EQ(m.minSize().height, 50);
    EXPECT_FALSE(m.resizable());
    EXPECT_EQ(m.position().x, 1);
    EXPECT_EQ(m.position().height, 4);
    // A missing value reads as 0.
    EXPECT_EQ(m.outerPosition().width, 7);
    EXPECT_EQ(m.outerPosition().height, 0);
    EXPECT_TRUE(m.zoomEnabled());
    EXPECT_EQ(m.origin(), "TopLeft");
    EXPECT_EQ(m.zoomLevel(), 150);
    EXPECT_FALSE(m.windowActivated());
    EXPECT_FALSE(m.allWindowsActivated());
    EXPECT_TRUE(m.windowModal());
    EXPECT_TRUE(m.windowOnTop());
}

TEST(WindowStateCache, WrongTypesAndUnknownKeys)
{
    ClientAppWindowStateManager m;
    // An unknown key, an empty message, a non-string key and a null message are all rejected with
    // false.
    EXPECT_FALSE(m.processWindowStateMessage(stateMessage({"sizeChange", 1})));
    EXPECT_FALSE(m.processWindowStateMessage(stateMessage({})));
    EXPECT_FALSE(m.processWindowStateMessage(stateMessage({7})));
    EXPECT_FALSE(m.processWindowStateMessage(nullptr));
    // Values of another type read as 0, false or "".
    m.processWindowStateMessage(stateMessage({"zoomLevel", "150"}));
    EXPECT_EQ(m.zoomLevel(), 0);
    // The int 1 is not taken as true; the bool field reads false.
    m.processWindowStateMessage(stateMessage({"isResizableChange", 1}));
    EXPECT_FALSE(m.resizable());
    m.processWindowStateMessage(stateMessage({"originInformation", true}));
    EXPECT_EQ(m.origin(), "");
}

// A web process may host the pages of several windows: each browser has its
// own cache.
TEST(WindowStatesByBrowser, EachBrowserKeepsItsOwnValues)
{
    ClientAppWindowStates states;
    // Messages for browsers 1 and 2 are interleaved to show that neither write leaks into the
    // other's cache.
    EXPECT_TRUE(states.processWindowStateMessage(1, stateMessage({"zoomLevel", 150})));
    EXPECT_TRUE(states.processWindowStateMessage(2, stateMessage({"zoomLevel", 75})));
    EXPECT_TRUE(states.processWindowStateMessage(2, stateMessage({"windowStateChange", "WindowMaximized"})));
    EXPECT_TRUE(states.processWindowStateMessage(1, stateMessage({"maxSizeChange", 800, 600})));

    EXPECT_EQ(states.stateOf(1)->zoomLevel(), 150);
    EXPECT_FALSE(states.stateOf(1)->windowMaximized());
    EXPECT_EQ(states.stateOf(1)->maxSize().width, 800);
    EXPECT_EQ(states.stateOf(2)->zoomLevel(), 75);
    EXPECT_TRUE(states.stateOf(2)->windowMaximized());
    // Browser 2 never got maxSizeChange, so it keeps the default even though browser 1 set 800.
    EXPECT_EQ(states.stateOf(2)->maxSize().width, ClientAppWindowStateManager::kNoLimit);
    EXPECT_EQ(states.browserCount(), 2u);
}

TEST(WindowStatesByBrowser, UnknownBrowserReadsTheDefaults)
{
    ClientAppWindowStates states;
    states.processWindowStateMessage(1, stateMessage({"zoomLevel", 150}));
    // An id with no cache still gives a non-null object holding the defaults.
    std::shared_ptr<const ClientAppWindowStateManager> other = states.stateOf(3);
    ASSERT_TRUE(other);
    EXPECT_EQ(other->zoomLevel(), 100);
    EXPECT_EQ(other->origin(), "BottomLeft");
    EXPECT_TRUE(other->resizable());
    // Reading makes no cache.
    EXPECT_FALSE(states.hasBrowser(3));
}

TEST(WindowStatesByBrowser, UnknownKeyMakesNoCache)
{
    ClientAppWindowStates states;
    // Rejected messages must not create an entry, so the browser count stays 0.
    EXPECT_FALSE(states.processWindowStateMessage(4, stateMessage({"sizeChange", 1})));
    EXPECT_FALSE(states.processWindowStateMessage(4, nullptr));
    EXPECT_FALSE(states.hasBrowser(4));
    EXPECT_EQ(states.browserCount(), 0u);
}

TEST(WindowStatesByBrowser, RemovedBrowserStartsAgainFromTheDefaults)
{
    ClientAppWindowStates states;
    states.processWindowStateMessage(1, stateMessage({"zoomLevel", 150}));
    states.processWindowStateMessage(2, stateMessage({"zoomLevel", 75}));
    // This shared_ptr keeps browser 1's old cache alive after removeBrowser drops it from the set.
    std::shared_ptr<const ClientAppWindowStateManager> held = states.stateOf(1);
    states.removeBrowser(1);
    states.removeBrowser(9);  // never known: nothing happens
    EXPECT_FALSE(states.hasBrowser(1));
    // After removal, browser 1 reads the defaults again, while browser 2 is untouched.
    EXPECT_EQ(states.stateOf(1)->zoomLevel(), 100);
    EXPECT_EQ(states.stateOf(2)->zoomLevel(), 75);
    // A reader that still holds the old cache is not left dangling.
    EXPECT_EQ(held->zoomLevel(), 150);
}

}  // namespace
