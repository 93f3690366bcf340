// Which loads of the top document the guard refuses, from what the
// application, the top document, the frames of its origin and the user asked
// for before.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "src/browser/top_navigation.h"

namespace {

using cefengine::TopNavigationGuard;

const char kTop[] = "http://127.0.0.1:9001/top";
const char kOther[] = "http://127.0.0.1:9002/owned";
const int64_t kSecond = 1000000;

struct Step {
    enum Kind { kApplication, kOwn, kGesture, kPlain, kCommit, kShows, kFrame, kFrameCancelled } kind;
    std::string url;
    int64_t at = 0;
};

void Apply(TopNavigationGuard& guard, const std::vector<Step>& steps)
{
    for (const Step& s : steps) {
        if (s.kind == Step::kApplication)
            guard.ApplicationLoad(s.url);
        else if (s.kind == Step::kOwn)
            guard.OwnNavigation(s.url);
        else if (s.kind == Step::kGesture)
            guard.GestureNavigation(s.url, s.at);
        else if (s.kind == Step::kPlain)
            guard.NavigationWithoutGesture(s.url);
        else if (s.kind == Step::kCommit)
            guard.TopCommitted();
        else if (s.kind == Step::kFrame || s.kind == Step::kFrameCancelled)
            guard.FrameNavigation(s.url, s.kind == Step::kFrame);
        else
            guard.TopShows(s.url);
    }
}

TEST(TopNavigationGuard, RefusesOnlyWhatNoOneWhoMayNavigateTheTopAskedFor)
{
    const struct {
        const char* name;
        std::vector<Step> steps;
        const char* url;  // the top's load, at 10 s
        bool refused;
    } cases[] = {
        {"a frame of another origin, no gesture", {}, kOther, true},
        {"the application's load", {{Step::kApplication, kOther}}, kOther, false},
        {"the application's load elsewhere", {{Step::kApplication, "http://a/x"}}, kOther, true},
        {"the top's own navigation", {{Step::kOwn, kOther}}, kOther, false},
        {"the top's own navigation elsewhere", {{Step::kOwn, "http://a/x"}}, kOther, true},
        {"a navigate event of the page before", {{Step::kOwn, kOther}, {Step::kCommit, ""}}, kOther, true},
        // history.pushState, an intercepted navigation: the top moved there
        // without a load.
        {"a navigate event the top has moved by", {{Step::kOwn, kOther}, {Step::kShows, kOther}}, kOther, true},
        {"a navigate event the top has not moved by", {{Step::kOwn, kOther}, {Step::kShows, kTop}}, kOther, false},
        {"a gesture", {{Step::kGesture, kOther, 9 * kSecond}}, kOther, false},
        {"a gesture long past", {{Step::kGesture, kOther, 1 * kSecond}}, kOther, true},
        {"a gesture elsewhere", {{Step::kGesture, "http://a/x", 9 * kSecond}}, kOther, true},
        // A click in the page loaded a frame there; the frame's document then
        // takes the top to its own address.
        {"a gesture, then a navigation there without one",
         {{Step::kGesture, kOther, 9 * kSecond}, {Step::kPlain, kOther}},
         kOther,
         true},
        {"a gesture, then a navigation elsewhere without one",
         {{Step::kGesture, kOther, 9 * kSecond}, {Step::kPlain, "http://a/x"}},
         kOther,
         false},
        // A frame of another origin loads the address the top shows: the
        // engine shows the application's load there at once, a page's never.
        {"the address the top shows", {}, kTop, true},
        {"the application's load of the address the top shows", {{Step::kApplication, kTop}}, kTop, false},
    };
    for (const auto& c : cases) {
        TopNavigationGuard guard;
        guard.SetEnforced(true);
        Apply(guard, c.steps);
        EXPECT_EQ(guard.Refuses(c.url, kTop, 10 * kSecond), c.refused) << c.name;
    }
}

TEST(TopNavigationGuard, WhatLetALoadThroughServesThatLoadAlone)
{
    const struct {
        const char* name;
        Step step;
    } cases[] = {
        {"the application", {Step::kApplication, kOther}},
        {"the top", {Step::kOwn, kOther}},
        {"a gesture", {Step::kGesture, kOther, 0}},
    };
    for (const auto& c : cases) {
        TopNavigationGuard guard;
        guard.SetEnforced(true);
        Apply(guard, {c.step});
        EXPECT_FALSE(guard.Refuses(kOther, kTop, 0)) << c.name;
        EXPECT_TRUE(guard.Refuses(kOther, kTop, 0)) << c.name;
    }
    // The application's newer load replaces the ones it asked for before.
    TopNavigationGuard guard;
    guard.SetEnforced(true);
    Apply(guard, {{Step::kApplication, kOther}, {Step::kApplication, kTop}});
    EXPECT_FALSE(guard.Refuses(kTop, kTop, 0));
    EXPECT_TRUE(guard.Refuses(kOther, kTop, 0));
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
        // The address the top shows already is no exception.
        {true, kOther, kOther, true},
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
        EXPECT_EQ(guard.Refuses(c.url, c.top, 0), c.refused) << c.top << " -> " << c.url;
    }
}

// about:blank loads nothing to refuse: the engine's decision on it, for the
// top or a frame, is judged without a gesture (one lets it through before).
TEST(TopNavigationGuard, AnAboutBlankNavigationIsLetThroughOnlyForTheTopsOriginAndTheApplication)
{
    const char kBlank[] = "about:blank";
    const struct {
        const char* name;
        std::vector<Step> steps;
        bool application;
        const char* top;
        bool refused;
    } cases[] = {
        {"another window or a frame of another origin", {}, false, kTop, true},
        {"the application's load", {}, true, kTop, false},
        {"the application's load asked for before", {{Step::kApplication, kBlank}}, false, kTop, false},
        {"the top's own navigation", {{Step::kOwn, kBlank}}, false, kTop, false},
        {"a frame of the top's origin", {{Step::kFrame, kBlank}}, false, kTop, false},
        {"a frame's navigation it cancelled",
         {{Step::kFrame, kBlank}, {Step::kFrameCancelled, kBlank}},
         false,
         kTop,
         true},
        {"a frame's navigation of the page before", {{Step::kFrame, kBlank}, {Step::kCommit, ""}}, false, kTop, true},
        {"the top's own navigation elsewhere", {{Step::kOwn, kOther}}, false, kTop, true},
        // A gesture's decision for that address does not serve: it was
        // another navigation's.
        {"a gesture before", {{Step::kGesture, kBlank, 0}}, false, kTop, true},
        {"a top with no origin of its own", {}, false, "data:text/html,top", false},
        {"a top at about:blank", {}, false, kBlank, false},
    };
    for (const auto& c : cases) {
        TopNavigationGuard guard;
        guard.SetEnforced(true);
        Apply(guard, c.steps);
        EXPECT_EQ(guard.RefusesEmpty(kBlank, c.top, c.application), c.refused) << c.name;
    }
    // What let one through serves that one alone; the application's load
    // used up the one it asked for.
    TopNavigationGuard guard;
    guard.SetEnforced(true);
    Apply(guard, {{Step::kOwn, kBlank}, {Step::kFrame, kBlank}, {Step::kApplication, kBlank}});
    EXPECT_FALSE(guard.RefusesEmpty(kBlank, kTop, true));
    EXPECT_FALSE(guard.RefusesEmpty(kBlank, kTop, false));
    EXPECT_FALSE(guard.RefusesEmpty(kBlank, kTop, false));
    EXPECT_TRUE(guard.RefusesEmpty(kBlank, kTop, false));
    EXPECT_FALSE(guard.Refuses(kBlank, kTop, 0)) << "CheckTopLoad never sees about:blank";
}

TEST(TopNavigationGuard, OnlyAboutBlankIsJudgedAtTheDecision)
{
    for (const char* url : {"about:blank", "about:blank#x", "ABOUT:BLANK?y"})
        EXPECT_TRUE(TopNavigationGuard::IsEmpty(url)) << url;
    // about:srcdoc is never the top's; the others load what Refuses sees.
    for (const char* url : {"about:srcdoc", "about:blanket", "http://a/about:blank", "", "data:text/html,x"})
        EXPECT_FALSE(TopNavigationGuard::IsEmpty(url)) << url;
}

TEST(TopNavigationGuard, APageCannotGrowWhatItKeeps)
{
    TopNavigationGuard guard;
    guard.SetEnforced(true);
    // The top's navigate events for many addresses, then a load of the first
    // of them: the event is long gone, and the load is refused.
    for (int i = 0; i < 100000; ++i)
        guard.OwnNavigation("http://a/" + std::to_string(i));
    EXPECT_TRUE(guard.Refuses("http://a/0", kTop, 0));
    EXPECT_FALSE(guard.Refuses("http://a/99999", kTop, 0));
}

}  // namespace
