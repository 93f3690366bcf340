// A page whose script computes for long and the host's setURL: once the
// engine finds the page's process silent it ends that process and loads the
// host's address in a new one, unless the process also runs a page of
// another browser (the host's pop-up of the page). The page loaded anew is of
// the window's trusted origin and is trusted in its new process; a page of
// another origin there is not. Other windows, in processes of their own, keep
// their pages. A process ended by a signal before the host's setURL gives the
// same trust to the new page.

#include "binary_channel_e2e_fixture.h"

#include <gtest/gtest.h>

#include <signal.h>

#include <chrono>
#include <memory>
#include <string>

#include "BrowserAppProcess.h"
#include "qxtest/process_tree.h"

namespace {

using std::chrono::seconds;

// Starts a computation of `busySeconds` in the page once the script that
// asks has returned.
std::string busyFor(int busySeconds)
{
    return "setTimeout(function() { var t = Date.now() + " + std::to_string(busySeconds * 1000) +
           "; while (Date.now() < t) {} }, 0); 'busy'";
}

// What the user typed into the page, kept in a field of its own.
const char kType[] =
    "(function() { var f = document.createElement('input'); f.id = 'typed';"
    " document.body.appendChild(f); f.focus(); f.value = 'typed by the user'; return 'typed'; })()";
const char kTyped[] = "(function() { var f = document.getElementById('typed'); return f ? f.value : 'gone'; })()";

class BusyPageE2E : public ChannelOwnerE2E {
protected:
    // The host's data reaches the window's page over "chan".
    void expectChannelWorks(std::uint8_t value)
    {
        ASSERT_EQ(run("expect(1, 'hash')"), "ready");
        const std::size_t dataMark = handler_.size();
        EXPECT_TRUE(send({value, value}));
        EXPECT_EQ(waitTitle("done", dataMark), "done 1 true 2 " + std::to_string(fnv({value, value})));
    }

    // The page computes for a minute and the host loads `url`: the engine
    // ends the page's process and loads `url` in a new one, where the page
    // opens "chan" again (the host's registration number `registration`).
    void expectRescuedLoad(const std::string& url, int registration)
    {
        const std::size_t mark = handler_.size();
        ASSERT_EQ(run(busyFor(60)), "busy");
        window_->setURL(url);
        ASSERT_GE(handler_.waitFor("onRenderProcessExit()", mark, seconds(60)), 0)
            << "the busy page's process was not ended\n"
            << handler_.dump();
        ASSERT_GE(handler_.waitFor("onLoadFinished()", mark), 0) << handler_.dump();
        ASSERT_TRUE(events_.waitFor(events_.registered, registration))
            << "the page loaded in the new process could not open its channel\n"
            << logText();
    }
};

// The window's page computes for a minute and the host calls setURL with a
// page of its own origin: the engine ends the page's process (the host hears
// of it) and loads the page in a new one, where its channel opens and takes
// the host's data. Another window, in a process of its own, keeps its page
// and what was typed there; a page of another origin in the new process is
// refused the channel.
TEST_F(BusyPageE2E, TheRescuedWindowsNewPageIsTrustedInItsNewProcess)
{
    RecordingHandler otherHandler;
    auto other = std::make_unique<webwindow>(
        otherHandler, other_.url("/away.html"), webwindow_defs::_WindowPosition{460, 50, 300, 200},
        webwindow_defs::TopLeft, "Standard", std::vector<std::string>{}, true, webwindow_defs::ExtProcess, "", 0);
    ASSERT_GE(otherHandler.waitFor("onLoadFinished()"), 0) << otherHandler.dump();
    ASSERT_EQ(runScript(*other, otherHandler, kType), "typed");

    ASSERT_NO_FATAL_FAILURE(expectRescuedLoad(own_.url("/channel.html?again"), 2));
    expectChannelWorks(3);

    // The other window's process was not the busy page's.
    EXPECT_EQ(otherHandler.count("onRenderProcessExit()"), 0u) << otherHandler.dump();
    EXPECT_EQ(runScript(*other, otherHandler, kTyped), "typed by the user");

    // A page of another origin in the new process is refused.
    const std::size_t awayMark = handler_.size();
    window_->executeJS("location.href = '" + other_.url("/other.html") + "'; 'going'");
    EXPECT_GE(handler_.waitForPrefix("onTitleUpdated(error ", awayMark), 0)
        << "the other origin's page was not refused\n"
        << handler_.dump();
    {
        std::lock_guard<std::mutex> lock(events_.mutex);
        EXPECT_EQ(events_.registered, 2);
    }
    other->close();
}

// The page opens a pop-up, which the host takes and which runs in the
// page's process; the user types into the pop-up. The page computes for
// 15 s and the host calls setURL: the process is not ended; the host's page
// loads once the computation is over, and is trusted; the pop-up keeps its
// page and its text, and its scripts answer. Once the pop-up has closed, the
// busy page's process is ended for the host's load again.
TEST_F(BusyPageE2E, TheRescueLeavesAProcessThatAnotherBrowserUses)
{
    RecordingHandler popUpHandler;
    auto popUp = takePopUp("/popup.html", popUpHandler);
    ASSERT_TRUE(popUp) << "no pop-up announced\n" << handler_.dump();
    ASSERT_TRUE(qxtest::waitUntil([&] { return runScript(*popUp, popUpHandler, "document.title") == "popup"; }))
        << popUpHandler.dump();
    ASSERT_EQ(runScript(*popUp, popUpHandler, kType), "typed");

    const std::size_t mark = handler_.size();
    ASSERT_EQ(run(busyFor(15)), "busy");
    window_->setURL(own_.url("/channel.html?after"));
    ASSERT_GE(handler_.waitFor("onLoadFinished()", mark, seconds(60)), 0) << handler_.dump();
    EXPECT_EQ(popUpHandler.count("onRenderProcessExit()"), 0u) << popUpHandler.dump();
    EXPECT_EQ(handler_.count("onRenderProcessExit()"), 0u) << handler_.dump();
    EXPECT_EQ(runScript(*popUp, popUpHandler, kTyped), "typed by the user");

    // The host's page, in the process it shares with the pop-up, is trusted.
    ASSERT_TRUE(events_.waitFor(events_.registered, 2)) << "the host's page could not open its channel\n" << logText();
    expectChannelWorks(4);

    // Once the pop-up is gone (its channel stopped), the process is the page's alone: a busy page
    // gives way to the host's load again.
    popUp->close();
    ASSERT_TRUE(popUpEvents_.waitFor(popUpEvents_.stopped, 1)) << "the pop-up did not close";
    ASSERT_NO_FATAL_FAILURE(expectRescuedLoad(own_.url("/channel.html?alone"), 3));
    expectChannelWorks(5);
}

// The twin of the rescue: the window's web process ends by a signal and the
// host calls setURL: the new page, in a new process, opens its channel and
// takes the host's data; a page of another origin there is refused.
TEST_F(BusyPageE2E, AfterTheProcessIsKilledTheHostsNewPageIsTrusted)
{
    auto process = webwindowManager_extprocess::Instance()->browserProcess();
    ASSERT_TRUE(process);
    int killed = 0;
    for (const int pid : qxtest::descendantsOf(static_cast<int>(process->pid())))
        if (qxtest::processName(pid).rfind("WebKitWebProces", 0) == 0 && ::kill(pid, SIGKILL) == 0)
            ++killed;
    ASSERT_GT(killed, 0);
    ASSERT_GE(handler_.waitFor("onRenderProcessExit()"), 0) << handler_.dump();
    const std::size_t mark = handler_.size();
    window_->setURL(own_.url("/channel.html?killed"));
    ASSERT_GE(handler_.waitFor("onLoadFinished()", mark), 0) << handler_.dump();
    ASSERT_TRUE(events_.waitFor(events_.registered, 2)) << "the new page could not open its channel\n" << logText();
    expectChannelWorks(6);

    const std::size_t awayMark = handler_.size();
    window_->executeJS("location.href = '" + other_.url("/other.html") + "'; 'going'");
    EXPECT_GE(handler_.waitForPrefix("onTitleUpdated(error ", awayMark), 0)
        << "the other origin's page was not refused\n"
        << handler_.dump();
}

}  // namespace
