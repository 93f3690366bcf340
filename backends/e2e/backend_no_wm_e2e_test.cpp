// Windows on a display without a window manager, through both back ends:
// the browser keeps their sizes within the screen itself, as a window
// manager would, so that their pages go on answering.

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>

#include "both_backends.h"
#include "qxtest/e2e_support.h"
#include "qxtest/wait.h"

namespace {

using qxe2e::Backend;
using qxe2e::kBackends;
using qxe2e::RecordingHandler;

class NoWindowManager : public qxe2e::BothBackendsTest {
protected:
    // The page's answer to `script`, "no answer" when none came in time.
    static std::string ask(IWebWindow& window, const RecordingHandler& handler, const std::string& script)
    {
        const std::size_t mark = handler.size();
        window.executeJS(script);
        const long at = handler.waitForPrefix("onJavaScriptReturn(", mark, qxe2e::kAnswerLimit);
        return at >= 0 ? handler.at(static_cast<std::size_t>(at)).text : "no answer";
    }

    // Waits until the page sees the size `expected` ("WxH"); false with the
    // last answer in `last`.
    static bool waitForSize(IWebWindow& window, const RecordingHandler& handler, const std::string& expected,
                            std::string& last)
    {
        return qxtest::waitUntil(
            [&] {
                last = ask(window, handler, "innerWidth + 'x' + innerHeight");
                return last == "onJavaScriptReturn(0,\"" + expected + "\")";
            },
            std::chrono::milliseconds(20000));
    }

    // The screen's size as the page sees it, "WxH".
    static std::string screenSize(IWebWindow& window, const RecordingHandler& handler)
    {
        const std::string answer = ask(window, handler, "screen.width + 'x' + screen.height");
        const std::string head = "onJavaScriptReturn(0,\"";
        if (answer.compare(0, head.size(), head) != 0)
            return answer;
        return answer.substr(head.size(), answer.size() - head.size() - 2);
    }
};

// Created or resized far beyond the screen, the window takes the screen's
// size and its page answers; a size within the screen is kept exactly.
TEST_F(NoWindowManager, HugeSizesAreFittedToTheScreen)
{
    const std::string url = dir_.page("page.html", qxe2e::plainPage("huge"));
    for (const Backend& backend : kBackends) {
        SCOPED_TRACE(backend.name);
        std::string last;
        {
            RecordingHandler handler;
            auto window = qxe2e::openWindow(backend, handler, url, {0, 0, 30000, 30000});
            ASSERT_GE(handler.waitFor("onLoadFinished()"), 0) << handler.dump();
            window->show();
            const std::string screen = screenSize(*window, handler);
            EXPECT_TRUE(waitForSize(*window, handler, screen, last)) << last << "\n" << handler.dump();
            window->close();
        }
        RecordingHandler handler;
        auto window = qxe2e::openWindow(backend, handler, url, {0, 0, 400, 300});
        ASSERT_GE(handler.waitFor("onLoadFinished()"), 0) << handler.dump();
        window->show();
        EXPECT_TRUE(waitForSize(*window, handler, "400x300", last)) << last << "\n" << handler.dump();
        const std::string screen = screenSize(*window, handler);
        window->setPosition(0, 0, 30000, 30000);
        EXPECT_TRUE(waitForSize(*window, handler, screen, last)) << last << "\n" << handler.dump();
        // Just within the screen: kept as asked.
        const auto x = screen.find('x');
        ASSERT_NE(x, std::string::npos) << screen;
        const int width = std::stoi(screen.substr(0, x)) - 20;
        const int height = std::stoi(screen.substr(x + 1)) - 20;
        window->setPosition(0, 0, width, height);
        EXPECT_TRUE(waitForSize(*window, handler, std::to_string(width) + "x" + std::to_string(height), last))
            << last << "\n"
            << handler.dump();
        window->close();
    }
}

}  // namespace
