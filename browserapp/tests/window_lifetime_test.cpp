// Windows opened and closed again and again while another stays open, as a
// host that never waits for a close would drive them.
#include <gtest/gtest.h>

#include <string>

#include "qxtest/host_harness.h"

namespace {

using harness::BrowserProcess;
using harness::Message;
using namespace std::chrono_literals;

const char kPage[] = "data:text/html,<html><head><title>cycle</title></head><body>hi</body></html>";

std::unique_ptr<BrowserProcess> startHost()
{
    BrowserProcess::Options o;
    o.args = {"--from-webwindow"};
    auto p = std::make_unique<BrowserProcess>(o);
    auto first = p->nextFrame(60s);
    EXPECT_TRUE(first.has_value()) << p->stderrText();
    return p;
}

// A window with storage of its own (as with zoom on): its own engine context.
Message newWindow(int id)
{
    Message m = harness::newWindowMessage(id, kPage, true);
    m.mutable_new_window()->set_zoom_enabled(true);
    return m;
}

bool openAndLoad(BrowserProcess& p, int id)
{
    if (!p.send(newWindow(id)))
        return false;
    return p.waitForCommand(id, "loadFinished", 60s).has_value();
}

Message script(int id, const std::string& text, std::uint64_t scriptId)
{
    Message m;
    m.set_window_id(id);
    m.mutable_execute_js()->set_script(text);
    m.mutable_execute_js()->set_script_id(scriptId);
    return m;
}

// Every cycle's window, its toolkit window and its engine objects (browser,
// request context) are let go, whichever thread drops the last reference.
TEST(WindowLifetime, OpenScriptCloseCyclesBesideAWindowThatStays)
{
    constexpr int kCycles = 200;
    auto p = startHost();
    ASSERT_TRUE(openAndLoad(*p, 1)) << p->stderrText();
    for (int cycle = 0; cycle < kCycles; ++cycle) {
        const int id = 100 + cycle;
        ASSERT_TRUE(openAndLoad(*p, id)) << "cycle " << cycle << "\n" << p->stderrText();
        const std::uint64_t scriptId = 1000 + static_cast<std::uint64_t>(cycle);
        ASSERT_TRUE(p->send(script(id, "document.title + ' ' + 1", scriptId)));
        auto answer = p->waitFor(
            [scriptId](const Message& m) {
                return m.has_javascript_return() && m.javascript_return().script_id() == scriptId;
            },
            60s);
        ASSERT_TRUE(answer.has_value()) << "cycle " << cycle << "\n" << p->stderrText();
        EXPECT_FALSE(answer->javascript_return().script_failed());
        // Closed without waiting: the next window opens at once.
        ASSERT_TRUE(p->send(harness::commandMessage(id, "close")));
    }
    // The window that stayed still answers, and the process ends normally
    // with it.
    ASSERT_TRUE(p->send(script(1, "document.title", 1)));
    auto last = p->waitFor(
        [](const Message& m) { return m.has_javascript_return() && m.javascript_return().script_id() == 1; }, 60s);
    ASSERT_TRUE(last.has_value()) << p->stderrText();
    EXPECT_EQ(last->javascript_return().result(), "\"cycle\"");
    ASSERT_TRUE(p->send(harness::commandMessage(1, "close")));
    const auto status = p->waitExit(60s);
    EXPECT_FALSE(p->signaled()) << "signal " << p->termSignal() << "\n" << p->stderrText();
    EXPECT_EQ(status, std::optional<int>(0)) << p->stderrText();
}

}  // namespace
