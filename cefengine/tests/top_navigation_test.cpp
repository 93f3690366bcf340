// Which loads of the top document the guard refuses, from the decisions and
// the top document's navigate events that came before.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "src/browser/top_navigation.h"

namespace {

using cefengine::TopNavigationGuard;

const char kTop[] = "http://127.0.0.1:9001/top";
const char kOther[] = "http://127.0.0.1:9002/owned";

struct Step {
    enum Kind { kOwn, kTrusted, kUntrusted } kind;
    std::string url;
};

struct Case {
    const char* name;
    std::vector<Step> steps;
    bool refused;  // the top's load of kOther
};

TEST(TopNavigationGuard, RefusesOnlyWhatNoOneWhoMayNavigateTheTopAskedFor)
{
    const std::vector<Case> cases = {
        {"a frame of another origin, no gesture", {{Step::kUntrusted, kOther}}, true},
        {"a gesture, the application, history or a reload", {{Step::kTrusted, kOther}}, false},
        {"the top's own navigation", {{Step::kOwn, kOther}, {Step::kUntrusted, kOther}}, false},
        {"the top's own navigation elsewhere", {{Step::kOwn, "http://a/x"}, {Step::kUntrusted, kOther}}, true},
        {"a frame's load after the top's decision", {{Step::kUntrusted, kOther}, {Step::kTrusted, kOther}}, false},
        {"the top's event is good for one decision",
         {{Step::kOwn, kOther}, {Step::kUntrusted, kOther}, {Step::kUntrusted, kOther}},
         true},
        {"no decision at all", {}, false},
    };
    for (const Case& c : cases) {
        TopNavigationGuard guard;
        guard.SetEnforced(true);
        for (const Step& s : c.steps) {
            if (s.kind == Step::kOwn)
                guard.OwnNavigation(s.url);
            else
                guard.Decided(s.url, s.kind == Step::kTrusted);
        }
        EXPECT_EQ(guard.Refuses(kOther, kTop), c.refused) << c.name;
    }
}

TEST(TopNavigationGuard, OnlyWhereTheEngineFiresNavigateEventsIsAnythingRefused)
{
    const struct {
        bool enforced;
        const char* top;
        const char* url;
        bool refused;
    } cases[] = {
        {false, kTop, kOther, false},
        {true, kTop, kOther, true},
        {true, "HTTPS://a/", "file:///tmp/x", true},
        {true, "file:///tmp/top.html", "blob:http://a/1", true},
        // What the top shows already, or what the application loads.
        {true, kOther, kOther, false},
        // No origin of its own: no events.
        {true, "data:text/html,top", kOther, false},
        {true, "about:blank", kOther, false},
        {true, "", kOther, false},
        // Addresses the engine does not fetch: no events.
        {true, kTop, "veskar:open?x=1", false},
        {true, kTop, "mailto:x@y", false},
        {true, kTop, "no scheme", false},
    };
    for (const auto& c : cases) {
        TopNavigationGuard guard;
        guard.SetEnforced(c.enforced);
        guard.Decided(c.url, false);
        EXPECT_EQ(guard.Refuses(c.url, c.top), c.refused) << c.top << " -> " << c.url;
    }
}

TEST(TopNavigationGuard, APageCannotGrowWhatItKeeps)
{
    TopNavigationGuard guard;
    guard.SetEnforced(true);
    // The top's navigate events for many addresses, then a frame's navigation
    // to the first of them: the event is long gone.
    for (int i = 0; i < 100000; ++i)
        guard.OwnNavigation("http://a/" + std::to_string(i));
    guard.Decided("http://a/0", false);
    EXPECT_TRUE(guard.Refuses("http://a/0", kTop));
    guard.Decided("http://a/99999", false);
    EXPECT_FALSE(guard.Refuses("http://a/99999", kTop));
}

}  // namespace
