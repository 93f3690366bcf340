// Values of the host's window messages that no window could use.
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "host_message_checks.h"

namespace {

using Message = cefclient_messages::windowMessage;
using browserapp::commandProblem;
using browserapp::newWindowProblem;

// Each case fills one record of a message for window 3 and states whether commandProblem accepts
// it; an empty returned string means accepted, and otherwise the string gives the reason, so it is
// streamed when a case fails.
TEST(HostMessageChecks, CommandTable)
{
    struct Case {
        const char* name;
        std::function<void(Message&)> fill;
        bool usable;
    };
    // Sizes are rejected only when negative, so 0 x 0 passes; the icon path must name a file that
    // can be read at check time, which /proc/self/status is on Linux; a message with no record,
    // with the set_size record or with the get_position record is rejected.
    const std::vector<Case> cases = {
        {"position",
         [](Message& m) {
             auto* p = m.mutable_set_position();
             p->set_width(10), p->set_height(0);
         },
         true},
        {"negative position width",
         [](Message& m) {
             auto* p = m.mutable_set_position();
             p->set_width(-1), p->set_height(5);
         },
         false},
        {"negative outer height",
         [](Message& m) {
             auto* p = m.mutable_set_outer_position();
             p->set_width(1), p->set_height(-5);
         },
         false},
        {"max size 0 x 0 (the screen)", [](Message& m) { m.mutable_set_max_size(); }, true},
        {"negative max size", [](Message& m) { m.mutable_set_max_size()->set_width(-3); }, false},
        {"negative min size", [](Message& m) { m.mutable_set_min_size()->set_height(-3); }, false},
        {"readable icon", [](Message& m) { m.mutable_set_icon()->set_icon_path("/proc/self/status"); }, true},
        {"missing icon", [](Message& m) { m.mutable_set_icon()->set_icon_path("/nonexistent/icon.png"); }, false},
        {"empty icon path", [](Message& m) { m.mutable_set_icon(); }, false},
        {"url", [](Message& m) { m.mutable_set_url()->set_url("about:blank"); }, true},
        {"command word", [](Message& m) { m.mutable_set_command()->set_command("show"); }, true},
        {"script", [](Message& m) { m.mutable_execute_js(); }, true},
        {"zoom", [](Message& m) { m.mutable_set_zoom_level(); }, true},
        // Events of the browser and declared-only records: nothing to act on.
        {"nothing", [](Message&) {}, false},
        {"declared-only size", [](Message& m) { m.mutable_set_size(); }, false},
        {"a browser event", [](Message& m) { m.mutable_get_position(); }, false},
    };
    for (const auto& c : cases) {
        // A fresh message for each case, so no record set by an earlier case is left over.
        Message m;
        m.set_window_id(3);
        c.fill(m);
        const std::string problem = commandProblem(m);
        EXPECT_EQ(problem.empty(), c.usable) << c.name << ": " << problem;
    }
}

// newWindowProblem writes corrected origin, width and height through its out-parameters and
// returns non-empty text when it corrected anything. Origins 0 and 2 pass through while 3, -1 and
// 7 become 1, and negative sizes become 0, so {1, -400, 300} yields {1, 0, 300} with a problem.
TEST(HostMessageChecks, NewWindowValuesAreCorrected)
{
    struct Case {
        int origin, width, height;
        int expectOrigin, expectWidth, expectHeight;
        bool problem;
    };
    const std::vector<Case> cases = {
        {0, 400, 300, 0, 400, 300, false}, {2, 0, 0, 2, 0, 0, false},       {3, 400, 300, 1, 400, 300, true},
        {-1, 400, 300, 1, 400, 300, true}, {1, -400, 300, 1, 0, 300, true}, {7, 10, -1, 1, 10, 0, true},
    };
    for (const auto& c : cases) {
        cefclient_messages::windowMessage_newWindow request;
        request.set_origin(c.origin);
        request.set_width(c.width);
        request.set_height(c.height);
        // Preset to -9, a value no case expects, so an out-parameter left unwritten fails the
        // check.
        int origin = -9, width = -9, height = -9;
        const std::string problem = newWindowProblem(request, origin, width, height);
        EXPECT_EQ(!problem.empty(), c.problem) << c.origin << " " << c.width << " " << c.height;
        EXPECT_EQ(origin, c.expectOrigin);
        EXPECT_EQ(width, c.expectWidth);
        EXPECT_EQ(height, c.expectHeight);
    }
}

}  // namespace
