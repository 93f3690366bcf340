// Every request of the host gets its one answer, through both back ends with
// the real browser on a real display: screenshots and PDFs when their window
// closes or the browser dies, start addresses the engine never starts to load,
// scripts the page cannot be given, a new page for a page busy for good, and
// a screenshot of a huge window.

#include <gtest/gtest.h>

#include <signal.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "BrowserAppProcess.h"
#include "both_backends.h"
#include "qxtest/e2e_support.h"
#include "qxtest/window_manager_environment.h"
#include "webwindowManager_extprocess.h"
#include "webwindowManager_inprocess.h"
#include "webwindow_extprocess.h"
#include "webwindow_inprocess.h"

namespace {

using qxe2e::RecordingHandler;
using std::chrono::milliseconds;

[[maybe_unused]] auto* const g_environment = ::testing::AddGlobalTestEnvironment(new qxtest::WindowManagerEnvironment);

constexpr milliseconds kScriptLimit = qxe2e::kAnswerLimit;

using qxe2e::Backend;
using qxe2e::kBackends;
const webwindow_defs::_WindowPosition kPosition = qxe2e::kBackendPosition;

const Backend& outOfProcess()
{
    return kBackends[1];
}

class BackendAnswers : public qxe2e::BothBackendsTest {
protected:
    static std::unique_ptr<IWebWindow> open(const Backend& backend, RecordingHandler& handler, const std::string& url,
                                            webwindow_defs::_WindowPosition position = kPosition)
    {
        return qxe2e::openWindow(backend, handler, url, position);
    }
};

// A screenshot or PDF asked for just before the close, and one asked of the
// closed window, each get one answer: an empty picture, a PDF not written.
TEST_F(BackendAnswers, ScreenshotsAndPdfsAreAnsweredOnceWhenTheirWindowCloses)
{
    const std::string url = dir_.page("page.html", qxe2e::plainPage("page"));
    for (const Backend& backend : kBackends) {
        SCOPED_TRACE(backend.name);
        RecordingHandler handler;
        auto window = open(backend, handler, url);
        ASSERT_GE(handler.waitFor("onLoadFinished()"), 0) << handler.dump();
        // The in-process back end takes no screenshots.
        const bool shots = !backend.inProcess;
        if (shots)
            window->getScreenshot();
        window->printToPDF(dir_ / (std::string(backend.name) + "-1.pdf"));
        window->close();
        ASSERT_GE(handler.waitForPrefix("onPdfPrintFinished("), 0) << handler.dump();
        if (shots) {
            ASSERT_GE(handler.waitForPrefix("onScreenshot("), 0) << handler.dump();
        }

        const std::size_t mark = handler.size();
        if (shots)
            window->getScreenshot();
        window->printToPDF(dir_ / (std::string(backend.name) + "-2.pdf"));
        EXPECT_GE(handler.waitFor("onPdfPrintFinished(0)", mark), 0) << handler.dump();
        if (shots) {
            EXPECT_GE(handler.waitFor("onScreenshot(0x0)", mark), 0) << handler.dump();
        }
        std::size_t pdfs = 0;
        std::size_t pictures = 0;
        for (const std::string& text : handler.texts()) {
            pdfs += text.rfind("onPdfPrintFinished(", 0) == 0 ? 1 : 0;
            pictures += text.rfind("onScreenshot(", 0) == 0 ? 1 : 0;
        }
        EXPECT_EQ(pdfs, 2u) << handler.dump();
        EXPECT_EQ(pictures, shots ? 2u : 0u) << handler.dump();
    }
}

// The browser process dies: what it was making is answered as failed, and so
// is what the host asks afterwards.
TEST_F(BackendAnswers, ScreenshotsAndPdfsAreAnsweredWhenTheBrowserDies)
{
    const std::string url = dir_.page("page.html", qxe2e::plainPage("page"));
    RecordingHandler handler;
    auto window = open(outOfProcess(), handler, url);
    ASSERT_GE(handler.waitFor("onLoadFinished()"), 0) << handler.dump();
    const auto process = webwindowManager_extprocess::Instance()->browserProcess();
    ASSERT_TRUE(process);
    window->getScreenshot();
    window->printToPDF(dir_ / "dying.pdf");
    ASSERT_EQ(::kill(static_cast<pid_t>(process->pid()), SIGKILL), 0);
    ASSERT_GE(handler.waitFor("onRenderProcessExit()"), 0) << handler.dump();
    EXPECT_GE(handler.waitForPrefix("onScreenshot("), 0) << handler.dump();
    EXPECT_GE(handler.waitForPrefix("onPdfPrintFinished("), 0) << handler.dump();

    const std::size_t mark = handler.size();
    window->getScreenshot();
    window->printToPDF(dir_ / "dead.pdf");
    EXPECT_GE(handler.waitFor("onScreenshot(0x0)", mark), 0) << handler.dump();
    EXPECT_GE(handler.waitFor("onPdfPrintFinished(0)", mark), 0) << handler.dump();
    window->close();
}

// Start addresses the engine would never start to load end on the error page
// like any failed load, and the window goes on to a good page afterwards. (A
// loaded window given one keeps its page: BackendSetUrl.)
TEST_F(BackendAnswers, StartAddressesTheEngineNeverLoadsEndOnTheErrorPage)
{
    const std::string good = dir_.page("good.html", qxe2e::plainPage("good"));
    const std::string bad[] = {
        "file://./page.html",
        "file://relative/x.html",
        // "file:/" + an absolute path: the first folder becomes a host.
        "file:/" + dir_.path() + "/good.html",
        "javascript:1",
        "",
    };
    for (const Backend& backend : kBackends) {
        for (const std::string& url : bad) {
            SCOPED_TRACE(std::string(backend.name) + " " + url);
            RecordingHandler handler;
            auto window = open(backend, handler, url);
            ASSERT_GE(handler.waitFor("onLoadFinished()"), 0) << handler.dump();
            if (!backend.inProcess) {
                EXPECT_GE(handler.waitForPrefix("onWindowPropertyChanged(CurrentURL,error://localhost/errorPage?-"), 0)
                    << handler.dump();
            }
            const std::size_t mark = handler.size();
            window->setURL(good);
            EXPECT_GE(handler.waitFor("onLoadFinished()", mark), 0) << handler.dump();
            expectAnswers(*window, handler);
            window->close();
        }
    }
}

// A NUL would cut the script on its way to the page: it is refused in its
// turn, and an escaped one in a string is the page's as usual.
TEST_F(BackendAnswers, AScriptHoldingANulIsRefusedInItsTurn)
{
    const std::string url = dir_.page("page.html", qxe2e::plainPage("page"));
    for (const Backend& backend : kBackends) {
        SCOPED_TRACE(backend.name);
        RecordingHandler handler;
        auto window = open(backend, handler, url);
        ASSERT_GE(handler.waitFor("onLoadFinished()"), 0) << handler.dump();
        const std::size_t mark = handler.size();
        window->executeJS("'before'");
        window->executeJS(std::string("'first'\0; 'second'", 18));
        window->executeJS("'a\\0b'.length");
        const long first = handler.waitForPrefix("onJavaScriptReturn(", mark, kScriptLimit);
        ASSERT_GE(first, 0) << handler.dump();
        const long refused =
            handler.waitForPrefix("onJavaScriptReturn(", static_cast<std::size_t>(first) + 1, kScriptLimit);
        ASSERT_GE(refused, 0) << handler.dump();
        const long last =
            handler.waitForPrefix("onJavaScriptReturn(", static_cast<std::size_t>(refused) + 1, kScriptLimit);
        ASSERT_GE(last, 0) << handler.dump();
        EXPECT_EQ(handler.at(static_cast<std::size_t>(first)).text, "onJavaScriptReturn(0,\"before\")");
        EXPECT_EQ(handler.at(static_cast<std::size_t>(refused)).text,
                  "onJavaScriptReturn(1,The script holds a NUL character; it was not run)");
        EXPECT_EQ(handler.at(static_cast<std::size_t>(last)).text, "onJavaScriptReturn(0,3)");
        window->close();
    }
}

// A page busy for good does not keep the host's next page from loading: its
// process is ended (the host hears of it) and the new page loads.
TEST_F(BackendAnswers, SetUrlLeavesAPageThatIsBusyForGood)
{
    const std::string page = dir_.page("busy.html", qxe2e::plainPage("busy"));
    const std::string good = dir_.page("good.html", qxe2e::plainPage("good"));
    for (const Backend& backend : kBackends) {
        SCOPED_TRACE(backend.name);
        RecordingHandler handler;
        auto window = open(backend, handler, page);
        ASSERT_GE(handler.waitFor("onLoadFinished()"), 0) << handler.dump();
        // The page spins from the task after the answer on.
        std::size_t mark = handler.size();
        window->executeJS("setTimeout(function () { for (;;) {} }, 0); 'spinning'");
        ASSERT_GE(handler.waitFor("onJavaScriptReturn(0,\"spinning\")", mark, kScriptLimit), 0) << handler.dump();
        mark = handler.size();
        window->setURL(good);
        EXPECT_GE(handler.waitFor("onRenderProcessExit()", mark), 0) << handler.dump();
        EXPECT_GE(handler.waitFor("onTitleUpdated(good)", mark), 0) << handler.dump();
        EXPECT_GE(handler.waitFor("onLoadFinished()", mark), 0) << handler.dump();
        expectAnswers(*window, handler);
        window->close();
    }
}

// A window far larger than the screen: its screenshot is answered as one
// that could not be taken, and the window goes on answering scripts.
TEST_F(BackendAnswers, AScreenshotOfAHugeWindowIsAnsweredAndTheWindowGoesOn)
{
    const std::string url = dir_.page("page.html", qxe2e::plainPage("huge"));
    RecordingHandler handler;
    auto window = open(outOfProcess(), handler, url, {0, 0, 30000, 30000});
    ASSERT_GE(handler.waitFor("onLoadFinished()"), 0) << handler.dump();
    const std::size_t mark = handler.size();
    window->getScreenshot();
    // Four screens of 3840 x 2160 at most (the window system's limit): more
    // than a screenshot takes.
    EXPECT_GE(handler.waitFor("onScreenshot(0x0)", mark, kScriptLimit), 0) << handler.dump();
    expectAnswers(*window, handler);
    // A screenshot of a window of a usual size is still taken.
    window->setPosition(0, 0, 300, 200);
    int width = 0;
    qxtest::waitUntil([&] {
        const std::size_t before = handler.size();
        window->getScreenshot();
        const long at = handler.waitForPrefix("onScreenshot(", before, kScriptLimit);
        width = at < 0 ? -1 : handler.at(static_cast<std::size_t>(at)).width;
        return width != 0;
    });
    EXPECT_GT(width, 0) << handler.dump();
    expectAnswers(*window, handler);
    window->close();
}

}  // namespace
