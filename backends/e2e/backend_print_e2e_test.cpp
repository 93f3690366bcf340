// Printing, screenshots and scripts never crash the browser, a page's process
// or the host, and each request gets exactly one answer, through both back
// ends with the real browser: after the page's process was ended by a signal,
// with several PDFs at once, and when the window object is destroyed without
// close (also from inside one of its answers).

#include <gtest/gtest.h>

#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "BrowserAppProcess.h"
#include "ScriptDeadlines.h"
#include "both_backends.h"
#include "qxtest/e2e_support.h"
#include "qxtest/process_tree.h"
#include "qxtest/temp_dir.h"
#include "qxtest/wait.h"
#include "qxtest/window_manager_environment.h"
#include "qxtest/x11_windows.h"
#include "webwindowManager_extprocess.h"

namespace {

using qxe2e::Backend;
using qxe2e::kBackends;
using qxe2e::RecordingHandler;
using std::chrono::milliseconds;

[[maybe_unused]] auto* const g_environment = ::testing::AddGlobalTestEnvironment(new qxtest::WindowManagerEnvironment);

using qxe2e::kAnswerLimit;

long fileSize(const std::string& path)
{
    struct stat info {};
    return ::stat(path.c_str(), &info) == 0 ? static_cast<long>(info.st_size) : -1;
}

class BackendPrint : public qxe2e::BothBackendsTest {
protected:
    // The process that runs the engine: the host itself in process.
    static int engineProcess(const Backend& backend)
    {
        if (backend.inProcess)
            return static_cast<int>(::getpid());
        const auto process = webwindowManager_extprocess::Instance()->browserProcess();
        return process ? static_cast<int>(process->pid()) : 0;
    }

    // Ends every web process of the engine with SIGKILL, as an out-of-memory kill would.
    static int killWebProcesses(const Backend& backend)
    {
        int killed = 0;
        for (const int pid : webProcesses(backend))
            killed += ::kill(pid, SIGKILL) == 0 ? 1 : 0;
        return killed;
    }

    // The engine's web processes.
    static std::vector<int> webProcesses(const Backend& backend)
    {
        std::vector<int> found;
        for (const int pid : qxtest::descendantsOf(engineProcess(backend)))
            if (qxtest::processName(pid).rfind("WebKitWebProces", 0) == 0)
                found.push_back(pid);
        return found;
    }

    // The bound of screenshots and PDFs out of process (in process it is the default).
    static void setRequestBound(long ms)
    {
        auto* extProcess = webwindowManager_extprocess::Instance();
        BrowserProcessSettings settings = extProcess->settings();
        settings.requestTimeoutMs = ms;
        extProcess->setSettings(settings);
    }

    static std::size_t countPrefix(const RecordingHandler& handler, const std::string& prefix)
    {
        std::size_t n = 0;
        for (const std::string& text : handler.texts())
            n += text.rfind(prefix, 0) == 0 ? 1 : 0;
        return n;
    }
};

// A window whose page process was killed: its PDF is answered false and its
// script fails at once, saying why; the browser, the host and the other
// windows keep their pages. Once a new page has loaded, the window prints and
// runs scripts again.
TEST_F(BackendPrint, AWindowWhosePageProcessEndedAnswersAtOnceAndHarmsNoOtherWindow)
{
    const std::string page = dir_.page("a.html", qxe2e::plainPage("a"));
    const std::string next = dir_.page("next.html", qxe2e::plainPage("next"));
    for (const Backend& backend : kBackends) {
        SCOPED_TRACE(backend.name);
        RecordingHandler a;
        RecordingHandler b;
        auto windowA = qxe2e::openWindow(backend, a, page);
        ASSERT_GE(a.waitFor("onLoadFinished()"), 0) << a.dump();
        const int engine = engineProcess(backend);
        ASSERT_GT(killWebProcesses(backend), 0);
        ASSERT_GE(a.waitFor("onRenderProcessExit()"), 0) << a.dump();
        // Another window of the same browser, with a page process of its own.
        auto windowB = qxe2e::openWindow(backend, b, page);
        ASSERT_GE(b.waitFor("onLoadFinished()"), 0) << b.dump();

        std::size_t mark = a.size();
        windowA->printToPDF(dir_ / (std::string(backend.name) + "-ended.pdf"));
        EXPECT_GE(a.waitFor("onPdfPrintFinished(0)", mark, kAnswerLimit), 0) << a.dump();
        windowA->executeJS("6*7");
        EXPECT_GE(a.waitFor(std::string("onJavaScriptReturn(1,") + kPageGoneFailure + ")", mark, kAnswerLimit), 0)
            << a.dump();

        // Nothing crashed: the browser process and window B's page live.
        EXPECT_TRUE(qxtest::processAlive(engine));
        EXPECT_EQ(engineProcess(backend), engine);
        expectAnswers(*windowB, b);
        mark = b.size();
        windowB->printToPDF(dir_ / (std::string(backend.name) + "-other.pdf"));
        EXPECT_GE(b.waitFor("onPdfPrintFinished(1)", mark, kAnswerLimit), 0) << b.dump();
        EXPECT_EQ(b.count("onRenderProcessExit()"), 0u) << b.dump();

        // A new page in a new process: the window prints and runs scripts again.
        mark = a.size();
        windowA->setURL(next);
        ASSERT_GE(a.waitFor("onLoadFinished()", mark), 0) << a.dump();
        expectAnswers(*windowA, a);
        mark = a.size();
        windowA->printToPDF(dir_ / (std::string(backend.name) + "-again.pdf"));
        EXPECT_GE(a.waitFor("onPdfPrintFinished(1)", mark, kAnswerLimit), 0) << a.dump();
        EXPECT_EQ(countPrefix(a, "onPdfPrintFinished("), 2u) << a.dump();
        EXPECT_EQ(a.count("onRenderProcessExit()"), 1u) << a.dump();
        windowB->close();
        windowA->close();
    }
}

// PDFs asked back to back of one window, also before its first page has
// arrived, are written one after another, each answered once with its own
// result; two windows print at the same time. No page process ends.
TEST_F(BackendPrint, PdfsOfOneWindowRunOneAfterAnotherWhileTwoWindowsPrintAtOnce)
{
    const std::string page = dir_.page("p.html", qxe2e::plainPage("p"));
    for (const Backend& backend : kBackends) {
        SCOPED_TRACE(backend.name);
        RecordingHandler a;
        RecordingHandler b;
        auto windowA = qxe2e::openWindow(backend, a, page);
        // Asked before the first page has arrived: they wait for it.
        const std::string prefix = dir_ / (std::string(backend.name) + "-");
        for (int i = 0; i < 3; ++i)
            windowA->printToPDF(prefix + "early-" + std::to_string(i) + ".pdf");
        auto windowB = qxe2e::openWindow(backend, b, page);
        ASSERT_GE(a.waitFor("onLoadFinished()"), 0) << a.dump();
        ASSERT_GE(b.waitFor("onLoadFinished()"), 0) << b.dump();
        for (int i = 0; i < 5; ++i) {
            windowA->printToPDF(prefix + "a-" + std::to_string(i) + ".pdf");
            if (i < 2)
                windowB->printToPDF(prefix + "b-" + std::to_string(i) + ".pdf");
        }
        EXPECT_TRUE(a.waitForCount("onPdfPrintFinished(1)", 8, milliseconds(60000))) << a.dump();
        EXPECT_TRUE(b.waitForCount("onPdfPrintFinished(1)", 2, milliseconds(60000))) << b.dump();
        expectAnswers(*windowA, a);
        expectAnswers(*windowB, b);
        EXPECT_EQ(countPrefix(a, "onPdfPrintFinished("), 8u) << a.dump();
        EXPECT_EQ(countPrefix(b, "onPdfPrintFinished("), 2u) << b.dump();
        EXPECT_EQ(a.count("onRenderProcessExit()"), 0u) << a.dump();
        EXPECT_EQ(b.count("onRenderProcessExit()"), 0u) << b.dump();
        for (int i = 0; i < 5; ++i)
            EXPECT_GT(fileSize(prefix + "a-" + std::to_string(i) + ".pdf"), 0) << i;
        windowA->close();
        windowB->close();
    }
}

// What a window is asked while its page is busy for a moment, so that the
// requests still wait: scripts (the first keeps the page busy), PDFs and,
// out of process, screenshots.
struct Requests {
    std::size_t scripts = 0;
    std::size_t pdfs = 0;
    std::size_t screenshots = 0;
};

Requests askWhileBusy(const Backend& backend, IWebWindow& window, const std::string& prefix, long busyMs)
{
    Requests asked;
    window.executeJS("var t = Date.now() + " + std::to_string(busyMs) + "; while (Date.now() < t) {} 1");
    ++asked.scripts;
    for (int i = 0; i < 3; ++i) {
        window.executeJS("6*7");
        window.printToPDF(prefix + std::to_string(i) + ".pdf");
        ++asked.scripts;
        ++asked.pdfs;
        // The in-process back end takes no screenshots.
        if (!backend.inProcess) {
            window.getScreenshot();
            ++asked.screenshots;
        }
    }
    return asked;
}

// A window object destroyed without close (or closed and destroyed at once)
// answers every request it still waits for before its destructor returns,
// and its window leaves the screen; no answer comes afterwards. Out of
// process the last window's close then finds a browser process that ends by
// itself.
TEST_F(BackendPrint, AWindowObjectDestroyedAnswersEveryRequestAndItsWindowCloses)
{
    for (const Backend& backend : kBackends) {
        for (const bool closeFirst : {false, true}) {
            SCOPED_TRACE(std::string(backend.name) + (closeFirst ? ", closed first" : ", not closed"));
            const std::string title = std::string("destroyed-") + backend.name + (closeFirst ? "-closed" : "");
            const std::string page = dir_.page(title + ".html", qxe2e::plainPage(title));
            RecordingHandler a;
            RecordingHandler b;
            auto windowA = qxe2e::openWindow(backend, a, page);
            auto windowB = qxe2e::openWindow(backend, b, dir_.page("other.html", qxe2e::plainPage("other")));
            ASSERT_GE(a.waitFor("onLoadFinished()"), 0) << a.dump();
            ASSERT_GE(b.waitFor("onLoadFinished()"), 0) << b.dump();
            windowA->show();
            ASSERT_TRUE(qxtest::waitForViewableWindow(title));
            const auto process = webwindowManager_extprocess::Instance()->browserProcess();

            const Requests asked = askWhileBusy(backend, *windowA, dir_ / (title + "-"), 3000);
            if (closeFirst)
                windowA->close();
            windowA.reset();
            EXPECT_EQ(countPrefix(a, "onJavaScriptReturn("), asked.scripts) << a.dump();
            EXPECT_EQ(countPrefix(a, "onPdfPrintFinished("), asked.pdfs) << a.dump();
            EXPECT_EQ(countPrefix(a, "onScreenshot("), asked.screenshots) << a.dump();
            EXPECT_TRUE(qxtest::waitUntilWindowGone(title)) << "the destroyed window stayed on the screen";

            // The browser goes on; nothing reaches the destroyed window's handler.
            expectAnswers(*windowB, b);
            const std::size_t recorded = a.size();
            windowB->close();
            EXPECT_EQ(a.size(), recorded) << a.dump();
            if (!backend.inProcess) {
                ASSERT_TRUE(process);
                // It ends by itself once its last window has closed: the
                // destroyed window does not keep it (this test holds the
                // process object, so nobody else would stop it).
                EXPECT_TRUE(qxtest::waitUntil([&] { return process->hasEnded(); }, milliseconds(15000)));
                EXPECT_EQ(process->exitCode(), 0);
            }
        }
    }
}

// A handler that destroys its window inside the window's first answer: the
// requests still waiting are answered before that destructor returns.
TEST_F(BackendPrint, AWindowDestroyedInsideItsFirstAnswerAnswersTheRest)
{
    const std::string page = dir_.page("first.html", qxe2e::plainPage("first"));
    for (const Backend& backend : kBackends) {
        SCOPED_TRACE(backend.name);
        RecordingHandler a;
        std::unique_ptr<IWebWindow> window = qxe2e::openWindow(backend, a, page);
        ASSERT_GE(a.waitFor("onLoadFinished()"), 0) << a.dump();
        std::atomic<bool> armed{false};
        std::atomic<bool> destroyed{false};
        Requests answeredAtDestroy;
        a.setOnCall([&](const std::string& text) {
            const bool answer = text.rfind("onJavaScriptReturn(", 0) == 0 ||
                                text.rfind("onPdfPrintFinished(", 0) == 0 || text.rfind("onScreenshot(", 0) == 0;
            if (!answer || !armed || destroyed.exchange(true))
                return;
            window.reset();
            answeredAtDestroy = {countPrefix(a, "onJavaScriptReturn("), countPrefix(a, "onPdfPrintFinished("),
                                 countPrefix(a, "onScreenshot(")};
            armed = false;
        });
        const Requests asked = askWhileBusy(backend, *window, dir_ / (std::string(backend.name) + "-first-"), 2000);
        armed = true;
        ASSERT_TRUE(qxtest::waitUntil([&] { return destroyed && !armed; }, milliseconds(60000))) << a.dump();
        EXPECT_EQ(answeredAtDestroy.scripts, asked.scripts) << a.dump();
        EXPECT_EQ(answeredAtDestroy.pdfs, asked.pdfs) << a.dump();
        EXPECT_EQ(answeredAtDestroy.screenshots, asked.screenshots) << a.dump();
        a.setOnCall(nullptr);
    }
}

bool isAnswer(const std::string& text)
{
    return text.rfind("onJavaScriptReturn(", 0) == 0 || text.rfind("onPdfPrintFinished(", 0) == 0 ||
           text.rfind("onScreenshot(", 0) == 0;
}

// A handler that destroys its window inside the first of a batch of failed
// answers (the window is closed, or its page's process killed, while the page
// is busy with the first script): every other request is answered before
// that destructor returns, each once.
TEST_F(BackendPrint, AWindowDestroyedInsideABatchOfFailedAnswersAnswersTheRest)
{
    const std::string page = dir_.page("batch.html", qxe2e::plainPage("batch"));
    for (const Backend& backend : kBackends) {
        for (const bool kill : {false, true}) {
            SCOPED_TRACE(std::string(backend.name) + (kill ? ", page process killed" : ", closed"));
            RecordingHandler a;
            std::unique_ptr<IWebWindow> window = qxe2e::openWindow(backend, a, page);
            ASSERT_GE(a.waitFor("onLoadFinished()"), 0) << a.dump();
            std::atomic<bool> destroyed{false};
            std::atomic<bool> measured{false};
            Requests atDestroy;
            a.setOnCall([&](const std::string& text) {
                if (!isAnswer(text) || destroyed.exchange(true))
                    return;
                window.reset();
                atDestroy = {countPrefix(a, "onJavaScriptReturn("), countPrefix(a, "onPdfPrintFinished("),
                             countPrefix(a, "onScreenshot(")};
                measured = true;
            });
            // The page stays busy: nothing is answered before the cause.
            Requests asked;
            window->executeJS("var t = Date.now() + 20000; while (Date.now() < t) {} 1");
            for (int i = 0; i < 3; ++i) {
                window->executeJS("6*7");
                window->printToPDF(dir_ / (std::string(backend.name) + "-batch-" + std::to_string(i) + ".pdf"));
            }
            asked.scripts = 4;
            asked.pdfs = 3;
            if (kill)
                ASSERT_GT(killWebProcesses(backend), 0);
            else
                window->close();
            ASSERT_TRUE(qxtest::waitUntil([&] { return measured.load(); }, milliseconds(60000))) << a.dump();
            EXPECT_EQ(atDestroy.scripts, asked.scripts) << a.dump();
            EXPECT_EQ(atDestroy.pdfs, asked.pdfs) << a.dump();
            a.setOnCall(nullptr);
            // Nothing comes afterwards: another window's script is answered
            // after anything the engine had for the destroyed one.
            RecordingHandler b;
            auto other = qxe2e::openWindow(backend, b, page);
            ASSERT_GE(b.waitFor("onLoadFinished()"), 0) << b.dump();
            expectAnswers(*other, b);
            EXPECT_EQ(countPrefix(a, "onJavaScriptReturn("), asked.scripts) << a.dump();
            EXPECT_EQ(countPrefix(a, "onPdfPrintFinished("), asked.pdfs) << a.dump();
            other->close();
        }
    }
}

// Eight threads ask ten PDFs each of one window at once: each of the eighty
// is written and answered once, with its own (true) result, and the page's
// process lives. They are written one after another (10 to 20 s here under
// load); out of process the bound is raised for a slower machine, in process
// it is the default 30 s.
TEST_F(BackendPrint, EightyPdfsFromEightThreadsOfOneWindowAreEachAnsweredOnce)
{
    setRequestBound(120000);
    const std::string page = dir_.page("eighty.html", qxe2e::plainPage("eighty"));
    for (const Backend& backend : kBackends) {
        SCOPED_TRACE(backend.name);
        RecordingHandler a;
        auto window = qxe2e::openWindow(backend, a, page);
        ASSERT_GE(a.waitFor("onLoadFinished()"), 0) << a.dump();
        const std::string prefix = dir_ / (std::string(backend.name) + "-eighty-");
        std::vector<std::thread> threads;
        for (int t = 0; t < 8; ++t)
            threads.emplace_back([&, t] {
                for (int i = 0; i < 10; ++i)
                    window->printToPDF(prefix + std::to_string(t * 10 + i) + ".pdf");
            });
        for (auto& thread : threads)
            thread.join();
        EXPECT_TRUE(a.waitForCount("onPdfPrintFinished(1)", 80, milliseconds(240000))) << a.dump();
        expectAnswers(*window, a);
        EXPECT_EQ(countPrefix(a, "onPdfPrintFinished("), 80u) << a.dump();
        EXPECT_EQ(a.count("onRenderProcessExit()"), 0u) << a.dump();
        for (int n = 0; n < 80; ++n)
            EXPECT_GT(fileSize(prefix + std::to_string(n) + ".pdf"), 0) << n;
        window->close();
    }
}

// A screenshot or PDF that is not answered within its bound (out of process
// the browser process is stopped, in process the page's; the bound is 3 s and
// the default 30 s) is answered as failed. Once the process goes on, its late
// answers are dropped and never taken for the next request, which gets its own.
TEST_F(BackendPrint, RequestsNotAnsweredInTimeFailAndTheirLateAnswersAreDropped)
{
    setRequestBound(3000);
    const std::string page = dir_.page("late.html", qxe2e::plainPage("late"));
    for (const Backend& backend : kBackends) {
        SCOPED_TRACE(backend.name);
        RecordingHandler handler;
        auto window = qxe2e::openWindow(backend, handler, page);
        ASSERT_GE(handler.waitFor("onLoadFinished()"), 0) << handler.dump();
        window->show();
        expectAnswers(*window, handler);
        const std::vector<int> stopped =
            backend.inProcess ? webProcesses(backend) : std::vector<int>{engineProcess(backend)};
        ASSERT_FALSE(stopped.empty());
        for (const int pid : stopped)
            ASSERT_TRUE(qxtest::stopProcess(pid, milliseconds(10000))) << pid;
        const std::string prefix = dir_ / (std::string(backend.name) + "-late-");
        std::size_t mark = handler.size();
        const bool shots = !backend.inProcess;
        if (shots)
            window->getScreenshot();
        window->printToPDF(prefix + "1.pdf");
        const milliseconds bound = backend.inProcess ? milliseconds(60000) : kAnswerLimit;
        EXPECT_GE(handler.waitFor("onPdfPrintFinished(0)", mark, bound), 0) << handler.dump();
        if (shots) {
            EXPECT_GE(handler.waitFor("onScreenshot(0x0)", mark, bound), 0) << handler.dump();
        }
        for (const int pid : stopped)
            ::kill(pid, SIGCONT);

        mark = handler.size();
        if (shots)
            window->getScreenshot();
        window->printToPDF(prefix + "2.pdf");
        EXPECT_GE(handler.waitFor("onPdfPrintFinished(1)", mark, milliseconds(60000)), 0) << handler.dump();
        if (shots) {
            const long shot = handler.waitForPrefix("onScreenshot(", mark, milliseconds(60000));
            ASSERT_GE(shot, 0) << handler.dump();
            EXPECT_GT(handler.at(static_cast<std::size_t>(shot)).width, 0) << handler.dump();
        }
        expectAnswers(*window, handler);
        EXPECT_EQ(countPrefix(handler, "onPdfPrintFinished("), 2u) << handler.dump();
        EXPECT_EQ(countPrefix(handler, "onScreenshot("), shots ? 2u : 0u) << handler.dump();
        EXPECT_GT(fileSize(prefix + "2.pdf"), 0);
        window->close();
    }
}

}  // namespace
