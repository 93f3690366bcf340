// The back end under a misbehaving child and racing threads, against the
// scripted child.

#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <condition_variable>
#include <mutex>
#include <ostream>
#include <thread>

#include "backend_test_support.h"
#include "qxtest/bounded_call.h"
#include "qxtest/capture_sink.h"

namespace {

using qxtest::BackendTest;
using qxtest::ChildLog;
using qxtest::processGone;
using qxtest::RecordingHandler;

// Whether `work` returned within the tests' wait limit (it runs on a thread
// of its own and is waited for whole).
template <class Work>
bool returnsInTime(Work work)
{
    return qxtest::returnsWithin(qxtest::kWaitLimit, std::move(work));
}

cefclient_messages::windowMessage titleEvent(int windowId, const std::string& title)
{
    cefclient_messages::windowMessage m;
    m.set_window_id(windowId);
    m.mutable_set_title()->set_title(title);
    return m;
}

// Has the child send `count` title events "t0", "t1", ... for the window.
void sendTitles(webwindow_extprocess& window, int count)
{
    std::vector<cefclient_messages::windowMessage> messages;
    for (int i = 0; i < count; ++i)
        messages.push_back(titleEvent(window.windowId(), "t" + std::to_string(i)));
    window.executeJS("!raw " + qxtest::rawFrames(messages));
}

class FaultTest : public BackendTest {
protected:
    void SetUp() override
    {
        BackendTest::SetUp();
        auto* manager = webwindowManager_extprocess::Instance();
        BrowserProcessSettings settings = manager->settings();
        settings.writeQueueBytes = 256 * 1024;
        settings.writeStallTimeoutMs = 500;
        settings.stopTimeoutMs = 2000;
        manager->setSettings(settings);
    }
};

TEST_F(FaultTest, ChildThatStopsReadingIsKilledAndReportedAndNoCallBlocks)
{
    RecordingHandler handler;
    auto window = makeWindow(handler);
    const int pid = ChildLog::read(dir()).starts.at(0).pid;
    window->executeJS("!stop-reading");
    qxtest::waitForLog(
        dir(), [](const ChildLog& log) { return !log.received.empty() && log.received.back().kind() == "executeJS"; },
        "the child stopped reading");

    // Far more than the pipe and the queue hold together.
    const std::string script(64 * 1024, 'x');
    EXPECT_TRUE(returnsInTime([&] {
        for (int i = 0; i < 200; ++i)
            window->executeJS(script);
    })) << "a call blocked on the child";
    ASSERT_TRUE(handler.waitFor("onRenderProcessExit()"));
    EXPECT_TRUE(processGone(pid));
    EXPECT_TRUE(webwindowManager_extprocess::Instance()->browserProcess()->hasEnded());

    EXPECT_TRUE(returnsInTime([&] { window->close(); })) << "close blocked";
    EXPECT_FALSE(webwindowManager_extprocess::Instance()->hasBrowserProcess());
}

TEST_F(FaultTest, CloseOfAChildThatReadsNothingEndsWithinTheStopTime)
{
    RecordingHandler handler;
    auto window = makeWindow(handler);
    const int pid = ChildLog::read(dir()).starts.at(0).pid;
    window->executeJS("!stop-reading");
    qxtest::waitForLog(
        dir(), [](const ChildLog& log) { return !log.received.empty() && log.received.back().kind() == "executeJS"; },
        "the child stopped reading");
    EXPECT_TRUE(returnsInTime([&] { window->close(); }));
    EXPECT_TRUE(processGone(pid));
    EXPECT_FALSE(webwindowManager_extprocess::Instance()->hasBrowserProcess());
}

TEST_F(FaultTest, HandlerMayWaitForAThreadThatClosesAndDestroysWindows)
{
    RecordingHandler firstHandler;
    RecordingHandler secondHandler;
    RecordingHandler thirdHandler;
    auto first = makeWindow(firstHandler);
    auto second = makeWindow(secondHandler);
    auto third = makeWindow(thirdHandler);
    std::atomic<bool> joined{false};
    firstHandler.setOnCall([&](const std::string& call) {
        if (call != "onTitleUpdated(t0)")
            return;
        // Another host thread closes this window and closes and destroys
        // another; the handler waits for it on the reader.
        std::thread closer([&] {
            first->close();
            second->close();
            second.reset();
        });
        closer.join();
        joined = true;
    });
    sendTitles(*first, 1);
    ASSERT_TRUE(firstHandler.waitFor("onTitleUpdated(t0)"));
    EXPECT_TRUE(returnsInTime([&] {
        while (!joined)
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
    })) << "the handler and the closing thread deadlocked";

    // The reader goes on with other windows' events.
    sendTitles(*third, 1);
    EXPECT_TRUE(thirdHandler.waitFor("onTitleUpdated(t0)"));
    firstHandler.setOnCall(nullptr);
    third->close();
    EXPECT_FALSE(webwindowManager_extprocess::Instance()->hasBrowserProcess());
}

TEST_F(FaultTest, SpacedUpdatesFromAHandlerDoNotHoldBackTheChildsEvents)
{
    // Time stands still unless a host thread sleeps for its turn.
    qxtest::SteppedUpdateClock clock;
    RecordingHandler handler;
    auto window = makeWindow(handler);
    window->show();
    clock.takeSleeps();
    std::vector<long> sleptInHandler;
    std::int64_t bookedAhead = 0;
    auto process = webwindowManager_extprocess::Instance()->browserProcess();
    ASSERT_NE(process, nullptr);
    handler.setOnCall([&](const std::string& call) {
        if (call == "onTitleUpdated(t0)") {
            window->maximize();
            window->minimize();
            sleptInHandler = clock.takeSleeps();
            bookedAhead = -process->timeSinceLastUpdate();
        }
    });
    sendTitles(*window, 2);
    ASSERT_TRUE(handler.waitFor("onTitleUpdated(t1)"));
    // The reader never slept: its updates were booked a turn each instead,
    // the second after the first.
    EXPECT_EQ(sleptInHandler, std::vector<long>{});
    EXPECT_EQ(bookedAhead, 500000);
    const ChildLog log = qxtest::waitForLog(
        dir(), [&](const ChildLog& l) { return l.find(window->windowId(), "minimize") != nullptr; },
        "the updates made by the handler");
    const std::vector<std::string> kinds = log.kinds(window->windowId());
    ASSERT_GE(kinds.size(), 2u);
    EXPECT_EQ(std::vector<std::string>(kinds.end() - 2, kinds.end()),
              (std::vector<std::string>{"maximize", "minimize"}));
    handler.setOnCall(nullptr);
    window->close();
}

// A handler whose calls are checked against its own destruction.
class GuardedHandler : public RecordingHandler {
public:
    ~GuardedHandler() override { destroyed_ = true; }
    void onTitleUpdated(std::string title) override
    {
        EXPECT_FALSE(destroyed_.load()) << "a destroyed handler was called";
        ++calls_;
        if (calls_ == 1)
            RecordingHandler::onTitleUpdated(title);  // wakes the test
        // Some work, so that the destruction meets a call under way.
        std::this_thread::sleep_for(std::chrono::microseconds(200));
    }
    std::atomic<int> calls_{0};

private:
    std::atomic<bool> destroyed_{false};
};

TEST_F(FaultTest, WindowDestroyedOnAnotherThreadWhileItsEventsArriveIsNeverCalledAfterwards)
{
    RecordingHandler keeperHandler;
    auto keeper = makeWindow(keeperHandler);
    for (int round = 0; round < 5; ++round) {
        auto handler = std::make_unique<GuardedHandler>();
        auto window = makeWindow(*handler);
        sendTitles(*window, 300);
        ASSERT_TRUE(handler->waitFor("onTitleUpdated(t0)"));
        // Destroyed without close, on this thread, while the reader calls it.
        window.reset();
        const int callsAtDestruction = handler->calls_.load();
        handler.reset();
        EXPECT_GE(callsAtDestruction, 1);
    }
    // The reader is still alive and in order.
    sendTitles(*keeper, 1);
    EXPECT_TRUE(keeperHandler.waitFor("onTitleUpdated(t0)"));
    keeper->close();
}

TEST_F(FaultTest, ClosingTheLastWindowWhileAnotherIsCreatedNeverLosesTheNewWindow)
{
    auto* manager = webwindowManager_extprocess::Instance();
    for (int round = 0; round < 8; ++round) {
        RecordingHandler oldHandler;
        RecordingHandler newHandler;
        auto old = makeWindow(oldHandler);
        std::unique_ptr<webwindow_extprocess> created;
        std::thread closer([&] { old->close(); });
        ASSERT_TRUE(returnsInTime([&] { created = makeWindow(newHandler); })) << "round " << round;
        closer.join();
        ASSERT_NE(created, nullptr) << "the creation failed in round " << round;

        // The new window lives in the current process, and reaches its child.
        const auto process = manager->browserProcess();
        ASSERT_NE(process, nullptr) << "round " << round;
        EXPECT_FALSE(process->hasEnded());
        EXPECT_EQ(process->lookupWindow(created->windowId()), created.get());
        const std::string title = "round-" + std::to_string(round);
        created->setTitle(title);
        const int id = created->windowId();
        qxtest::waitForLog(
            dir(),
            [&](const ChildLog& log) {
                const auto* r = log.find(id, "setTitle");
                return r != nullptr && r->message.set_title().title() == title;
            },
            "the new window's title");
        created->close();
        EXPECT_FALSE(manager->hasBrowserProcess());
    }
}

TEST_F(FaultTest, LastCloseEndsTheChildAlthoughAPagePopUpWasNeverTakenOver)
{
    // Without help the child would stay for its pop-up until the stop time.
    setTimeouts(15000, 15000, 60000);
    RecordingHandler handler;
    auto window = makeWindow(handler);
    const int pid = ChildLog::read(dir()).starts.at(0).pid;
    window->executeJS("!popup 1042");
    ASSERT_TRUE(handler.waitFor("onWindowCreated(about:blank,1042,1,0)"));
    EXPECT_TRUE(returnsInTime([&] { window->close(); })) << "close waited for the pop-up";
    EXPECT_TRUE(processGone(pid));
    const ChildLog log = ChildLog::read(dir());
    EXPECT_NE(log.find(1042, "close"), nullptr) << "the untaken pop-up was not closed";
}

// The browser's word that window `openerId` opened pop-up `popUpId`.
cefclient_messages::windowMessage popUpAnnounced(int openerId, int popUpId)
{
    cefclient_messages::windowMessage m;
    m.set_window_id(openerId);
    m.mutable_pop_up_window()->set_window_id(popUpId);
    m.mutable_pop_up_window()->set_url("about:blank");
    m.mutable_pop_up_window()->set_is_pop_up(true);
    m.mutable_pop_up_window()->set_window_handle(0);
    return m;
}

// A window's pop-ups that the host did not take over close with it, beside a
// window that stays; one the host took over stays open, and one announced
// after its opener closed (nobody can take it over) closes at once.
TEST_F(FaultTest, UntakenPopUpsCloseWithTheirOpener)
{
    RecordingHandler staysHandler, openerHandler, takenHandler;
    auto stays = makeWindow(staysHandler);
    auto opener = makeWindow(openerHandler);
    const int openerId = opener->windowId();
    opener->executeJS("!popup 1042");
    opener->executeJS("!popup 1043");
    ASSERT_TRUE(openerHandler.waitFor("onWindowCreated(about:blank,1042,1,0)"));
    ASSERT_TRUE(openerHandler.waitFor("onWindowCreated(about:blank,1043,1,0)"));
    webwindow_extprocess taken(takenHandler, 1043);
    opener->close();
    qxtest::waitForLog(
        dir(), [](const ChildLog& log) { return log.find(1042, "close") != nullptr; }, "the untaken pop-up's close");
    stays->executeJS("!raw " + qxtest::rawFrames({popUpAnnounced(openerId, 1044)}));
    qxtest::waitForLog(
        dir(), [](const ChildLog& log) { return log.find(1044, "close") != nullptr; }, "the late pop-up's close");
    EXPECT_EQ(ChildLog::read(dir()).find(1043, "close"), nullptr) << "the pop-up the host took over was closed";
    EXPECT_EQ(openerHandler.count("onWindowCreated(about:blank,1044,1,0)"), 0u);
    taken.close();
    stays->close();
    EXPECT_FALSE(webwindowManager_extprocess::Instance()->hasBrowserProcess());
}

TEST(WindowIds, HostIdsSkipTheRangeOfPagePopUps)
{
    auto* manager = webwindowManager_extprocess::Instance();
    int last = 0;
    for (int i = 0; i < 1200; ++i) {
        const int id = manager->nextWindowId();
        EXPECT_GT(id, last);
        EXPECT_FALSE(id >= webwindowManager_extprocess::kFirstPopUpId &&
                     id <= webwindowManager_extprocess::kLastPopUpId)
            << id;
        last = id;
    }
}

std::vector<std::string> scriptAnswers(const RecordingHandler& handler)
{
    std::vector<std::string> out;
    for (const auto& call : handler.calls())
        if (call.rfind("onJavaScriptReturn(", 0) == 0)
            out.push_back(call);
    return out;
}

cefclient_messages::windowMessage commandEvent(int windowId, const std::string& word)
{
    cefclient_messages::windowMessage m;
    m.set_window_id(windowId);
    m.mutable_set_command()->set_command(word);
    return m;
}

// An untaken pop-up that asks to close (its page's window.close(), its
// opener's handle, the user's close button) has nobody to ask: it closes, with
// the untaken pop-up it opened. One the host took over asks its host, as any
// window does, and stays until the host closes it.
TEST_F(FaultTest, AnUntakenPopUpThatAsksToCloseCloses)
{
    RecordingHandler openerHandler, takenHandler;
    auto opener = makeWindow(openerHandler);
    opener->executeJS("!popup 1042");
    opener->executeJS("!popup 1043");
    ASSERT_TRUE(openerHandler.waitFor("onWindowCreated(about:blank,1042,1,0)"));
    ASSERT_TRUE(openerHandler.waitFor("onWindowCreated(about:blank,1043,1,0)"));
    webwindow_extprocess taken(takenHandler, 1043);
    opener->executeJS("!raw " + qxtest::rawFrames({popUpAnnounced(1042, 1044), commandEvent(1042, "windowClosingEvent"),
                                                   commandEvent(1043, "windowClosingEvent")}));
    ASSERT_TRUE(takenHandler.waitFor("onWindowClosing()"));
    qxtest::waitForLog(
        dir(), [](const ChildLog& log) { return log.find(1042, "close") != nullptr; }, "the untaken pop-up's close");
    qxtest::waitForLog(
        dir(), [](const ChildLog& log) { return log.find(1044, "close") != nullptr; }, "its own pop-up's close");
    EXPECT_EQ(ChildLog::read(dir()).find(1043, "close"), nullptr) << "the pop-up the host took over was closed";
    EXPECT_EQ(openerHandler.count("onWindowClosing()"), 0u);
    // A page that closes itself at once asks before the browser announced
    // its window: it closes as it is announced.
    opener->executeJS("!raw " + qxtest::rawFrames({commandEvent(1045, "windowClosingEvent"),
                                                   popUpAnnounced(opener->windowId(), 1045)}));
    qxtest::waitForLog(
        dir(), [](const ChildLog& log) { return log.find(1045, "close") != nullptr; }, "the early closer's close");
    taken.close();
    opener->close();
}

class ScriptTest : public FaultTest {
protected:
    void SetUp() override
    {
        FaultTest::SetUp();
        auto* manager = webwindowManager_extprocess::Instance();
        BrowserProcessSettings settings = manager->settings();
        settings.scriptTimeoutMs = 400;
        manager->setSettings(settings);
    }
    // Bounds for the next browser process.
    static void setBounds(long scriptMs, long requestMs)
    {
        auto* manager = webwindowManager_extprocess::Instance();
        BrowserProcessSettings settings = manager->settings();
        settings.scriptTimeoutMs = scriptMs;
        settings.requestTimeoutMs = requestMs;
        manager->setSettings(settings);
    }
};

TEST_F(ScriptTest, APageThatSpinsIsAnsweredAfterTheTimeoutAndTheNextScriptGetsItsOwnAnswer)
{
    RecordingHandler handler;
    auto window = makeWindow(handler);
    window->executeJS("while (true) {}");
    ASSERT_TRUE(handler.waitFor("onJavaScriptReturn(1,The script did not return within 400 ms)"));
    window->executeJS("!answer 42");
    ASSERT_TRUE(handler.waitFor("onJavaScriptReturn(0,42)"));
    EXPECT_EQ(scriptAnswers(handler),
              (std::vector<std::string>{"onJavaScriptReturn(1,The script did not return within 400 ms)",
                                        "onJavaScriptReturn(0,42)"}));
    window->close();
}

// A page answers a script after its deadline, while the next script waits:
// that answer is dropped (and logged), and the next script gets its own.
TEST_F(ScriptTest, ALateAnswerIsDroppedAndNeverTakenForTheNextScript)
{
    qxtest::CaptureSink sink("webwindow::process", 0xffffffff);
    RecordingHandler handler;
    auto window = makeWindow(handler);
    const std::string expired = "onJavaScriptReturn(1,The script did not return within 400 ms)";
    window->executeJS("!hold first");
    ASSERT_TRUE(handler.waitFor(expired));
    window->executeJS("!release second");
    window->executeJS("!answer third");
    ASSERT_TRUE(handler.waitFor("onJavaScriptReturn(0,third)"));
    EXPECT_EQ(scriptAnswers(handler),
              (std::vector<std::string>{expired, "onJavaScriptReturn(0,second)", "onJavaScriptReturn(0,third)"}));
    const auto logged = sink.messages();
    EXPECT_EQ(std::count_if(logged.begin(), logged.end(),
                            [](const std::string& text) {
                                return text.find("Dropped the answer of script") != std::string::npos &&
                                       text.find("the script was answered already") != std::string::npos;
                            }),
              1);
    window->close();
}

// A page showing its own script dialog (a confirm the host's script opened)
// waits on its user: the time of the window's scripts does not run meanwhile,
// and the user's answer reaches the host. Once the dialog is gone, a page
// that never answers is answered at the bound again.
TEST_F(ScriptTest, AScriptWaitsForTheUserWhileItsPageShowsAScriptDialog)
{
    RecordingHandler handler;
    RecordingHandler otherHandler;
    auto window = makeWindow(handler);
    auto other = makeWindow(otherHandler);
    const std::string expired = "onJavaScriptReturn(1,The script did not return within 400 ms)";
    const int id = window->windowId();
    window->executeJS("!hold true");
    window->executeJS("!raw " + qxtest::rawFrames({commandEvent(id, "ScriptDialogShown")}));
    // Another window's script, sent later, whose page never answers: when its
    // bound is up, the first script's would have been too.
    other->executeJS("while (true) {}");
    ASSERT_TRUE(otherHandler.waitFor(expired));
    window->executeJS("!release after");
    ASSERT_TRUE(handler.waitFor("onJavaScriptReturn(0,after)"));
    window->executeJS("!raw " + qxtest::rawFrames({commandEvent(id, "ScriptDialogsClosed")}));
    window->executeJS("while (true) {}");
    ASSERT_TRUE(handler.waitFor(expired));
    EXPECT_EQ(scriptAnswers(handler),
              (std::vector<std::string>{"onJavaScriptReturn(0,true)", "onJavaScriptReturn(0,after)", expired}));
    window->close();
    other->close();
}

// A window whose child died, after a later window started a new child: its
// calls fail at once and never reach the new child.
TEST_F(ScriptTest, ACallOnAWindowOfAnEndedChildFailsAtOnceAndLeavesTheNewChildAlone)
{
    RecordingHandler oldHandler;
    auto old = makeWindow(oldHandler);
    old->executeJS("!exit 3");
    ASSERT_TRUE(oldHandler.waitFor("onRenderProcessExit()"));
    RecordingHandler newHandler;
    auto fresh = makeWindow(newHandler);
    const ChildLog before = ChildLog::read(dir());
    ASSERT_EQ(before.starts.size(), 2u);
    oldHandler.clear();
    old->executeJS("1 + 1");
    EXPECT_EQ(scriptAnswers(oldHandler),
              std::vector<std::string>{"onJavaScriptReturn(1,No browser process runs the window's page)"});
    old->close();
    fresh->executeJS("!answer alive");
    ASSERT_TRUE(newHandler.waitFor("onJavaScriptReturn(0,alive)"));
    EXPECT_TRUE(webwindowManager_extprocess::Instance()->hasBrowserProcess());
    // The first child is gone: whatever came for the old window since went to the new one.
    EXPECT_EQ(ChildLog::read(dir()).kinds(old->windowId()), before.kinds(old->windowId()));
    fresh->close();
}

// A script sent on one thread while another closes its window gets exactly
// one answer, whichever comes first.
TEST_F(ScriptTest, AScriptRacingTheCloseOfItsWindowIsAnsweredOnce)
{
    RecordingHandler keeperHandler;
    auto keeper = makeWindow(keeperHandler);  // keeps the child between rounds
    for (int round = 0; round < 20; ++round) {
        SCOPED_TRACE("round " + std::to_string(round));
        RecordingHandler handler;
        auto window = makeWindow(handler);
        std::atomic<int> ready{0};
        auto together = [&ready] {
            ++ready;
            while (ready.load() < 2)
                std::this_thread::yield();
        };
        std::thread closer([&] {
            together();
            window->close();
        });
        together();
        window->executeJS("spin()");
        closer.join();
        ASSERT_GE(handler.indexOfPrefix("onJavaScriptReturn("), 0) << handler.dump();
        EXPECT_EQ(scriptAnswers(handler).size(), 1u) << handler.dump();
    }
    keeper->close();
}

TEST_F(ScriptTest, EveryWaitingScriptFailsOnceWhenItsPageOrTheChildGoesAway)
{
    // Two scripts wait; the cause's own script, when it is one, waits too
    // (the child answers "!raw" at once, which takes the oldest).
    struct Case {
        const char* name;
        std::function<void(webwindow_extprocess&)> cause;
        std::string reason;
        std::size_t failures;
    };
    const std::vector<Case> cases = {
        {"web process ended", [](webwindow_extprocess& w) { w.executeJS("!render-exit"); },
         "The page's process ended before the script returned", 3},
        {"page navigated",
         [](webwindow_extprocess& w) {
             const std::string frames = qxtest::rawFrames(
                 {commandEvent(w.windowId(), "loadStarted"), commandEvent(w.windowId(), "loadStarted")});
             w.executeJS("!raw " + frames);
         },
         "The page navigated away before the script returned", 2},
        {"window closed", [](webwindow_extprocess& w) { w.close(); },
         "The window was closed before the script returned", 2},
        {"child ended", [](webwindow_extprocess& w) { w.executeJS("!exit 3"); },
         "The browser process ended before the script returned", 3},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto* manager = webwindowManager_extprocess::Instance();
        BrowserProcessSettings settings = manager->settings();
        settings.scriptTimeoutMs = 60000;  // only the cause answers here
        manager->setSettings(settings);
        RecordingHandler handler;
        auto window = makeWindow(handler);
        window->executeJS("first()");
        window->executeJS("second()");
        c.cause(*window);
        const std::string failed = "onJavaScriptReturn(1," + c.reason + ")";
        ASSERT_TRUE(handler.waitForCount(failed, c.failures));
        EXPECT_EQ(scriptAnswers(handler), std::vector<std::string>(c.failures, failed));
        window->close();
        webwindowManager_extprocess::Instance()->closeBrower();
    }
}

// The answers a handler got so far, by kind.
struct Answers {
    std::size_t scripts = 0;
    std::size_t screenshots = 0;
    std::size_t pdfs = 0;
    bool operator==(const Answers& o) const
    {
        return scripts == o.scripts && screenshots == o.screenshots && pdfs == o.pdfs;
    }
};

std::ostream& operator<<(std::ostream& out, const Answers& a)
{
    return out << a.scripts << " scripts, " << a.screenshots << " screenshots, " << a.pdfs << " PDFs";
}

bool isAnswer(const std::string& call)
{
    return call.rfind("onJavaScriptReturn(", 0) == 0 || call.rfind("onScreenshot(", 0) == 0 ||
           call.rfind("onPdfPrintFinished(", 0) == 0;
}

Answers answersOf(const RecordingHandler& handler)
{
    Answers a;
    for (const auto& call : handler.calls()) {
        a.scripts += call.rfind("onJavaScriptReturn(", 0) == 0 ? 1 : 0;
        a.screenshots += call.rfind("onScreenshot(", 0) == 0 ? 1 : 0;
        a.pdfs += call.rfind("onPdfPrintFinished(", 0) == 0 ? 1 : 0;
    }
    return a;
}

// A handler that destroys its window inside the first of a batch of failed
// answers (its window closed, its page's process or the browser process
// ended): every other request of the batch, and those still waiting, are
// answered before that destructor returns, each once, and nothing reaches
// the handler afterwards.
TEST_F(ScriptTest, AWindowDestroyedInsideABatchOfFailedAnswersAnswersTheRest)
{
    struct Case {
        const char* name;
        std::function<void(webwindow_extprocess&)> cause;
        std::size_t causeScripts;  // the cause is a script that waits too
    };
    const std::vector<Case> cases = {
        {"window closed", [](webwindow_extprocess& w) { w.close(); }, 0},
        {"web process ended", [](webwindow_extprocess& w) { w.executeJS("!render-exit"); }, 1},
        {"child ended", [](webwindow_extprocess& w) { w.executeJS("!exit 3"); }, 1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        setBounds(60000, 60000);  // only the cause answers here
        RecordingHandler keeperHandler;
        auto keeper = makeWindow(keeperHandler);  // the child outlives the window
        RecordingHandler handler;
        std::unique_ptr<webwindow_extprocess> window = makeWindow(handler);
        Answers asked;
        for (int i = 0; i < 3; ++i) {
            window->executeJS("spin()");
            window->getScreenshot();
            window->printToPDF(dir() + "/batch.pdf");
            asked = {asked.scripts + 1, asked.screenshots + 1, asked.pdfs + 1};
        }
        asked.scripts += c.causeScripts;
        std::atomic<bool> destroyed{false};
        std::atomic<bool> measured{false};
        Answers atDestroy;
        handler.setOnCall([&](const std::string& call) {
            if (!isAnswer(call) || destroyed.exchange(true))
                return;
            window.reset();
            atDestroy = answersOf(handler);
            measured = true;
        });
        c.cause(*window);
        ASSERT_TRUE(qxtest::waitUntil([&] { return measured.load(); })) << handler.dump();
        EXPECT_EQ(atDestroy, asked) << handler.dump();
        // Nothing comes afterwards: the keeper's script is answered after
        // anything the reader had for the destroyed window.
        if (std::string(c.name) != "child ended") {
            keeper->executeJS("!answer after");
            ASSERT_TRUE(keeperHandler.waitFor("onJavaScriptReturn(0,after)"));
        }
        EXPECT_EQ(answersOf(handler), asked) << handler.dump();
        handler.setOnCall(nullptr);
        keeper->close();
        webwindowManager_extprocess::Instance()->closeBrower();
    }
}

// A request whose bound runs out while its window is destroyed on another
// thread is answered once, before the destructor returns: here the expiry
// thread holds the window's expired PDF (it answers another window's first,
// whose handler waits) while the host destroys the window.
TEST_F(ScriptTest, ARequestExpiringWhileItsWindowIsDestroyedIsAnsweredOnce)
{
    const long boundMs = 300;
    setBounds(400, boundMs);
    RecordingHandler firstHandler;
    RecordingHandler handler;
    auto first = makeWindow(firstHandler);  // the lower id: its expired requests are answered first
    std::unique_ptr<webwindow_extprocess> window = makeWindow(handler);
    std::mutex mutex;
    std::condition_variable changed;
    int firstAnswers = 0;
    bool released = false;
    bool dueKnown = false;
    std::chrono::steady_clock::time_point due;
    // The first window's handler holds the expiry thread: at its first
    // answer until two PDFs asked meanwhile are due, so that they expire
    // together; at its second until the test has destroyed the other window.
    firstHandler.setOnCall([&](const std::string& call) {
        if (call != "onPdfPrintFinished(0)")
            return;
        std::unique_lock<std::mutex> lock(mutex);
        const int n = ++firstAnswers;
        changed.notify_all();
        if (n == 1) {
            changed.wait(lock, [&] { return dueKnown; });
            changed.wait_until(lock, due, [] { return false; });
        } else if (n == 2) {
            changed.wait(lock, [&] { return released; });
        }
    });
    first->printToPDF(dir() + "/first-1.pdf");
    {
        std::unique_lock<std::mutex> lock(mutex);
        ASSERT_TRUE(changed.wait_for(lock, qxtest::kWaitLimit, [&] { return firstAnswers == 1; }));
    }
    // Asked while the expiry thread waits: they expire together.
    window->printToPDF(dir() + "/other.pdf");
    first->printToPDF(dir() + "/first-2.pdf");
    {
        // Both are due by then.
        std::lock_guard<std::mutex> lock(mutex);
        due = std::chrono::steady_clock::now() + std::chrono::milliseconds(boundMs + 50);
        dueKnown = true;
    }
    changed.notify_all();
    {
        std::unique_lock<std::mutex> lock(mutex);
        ASSERT_TRUE(changed.wait_for(lock, qxtest::kWaitLimit, [&] { return firstAnswers == 2; }));
    }
    window.reset();
    EXPECT_EQ(handler.count("onPdfPrintFinished(0)"), 1u) << handler.dump();
    {
        std::lock_guard<std::mutex> lock(mutex);
        released = true;
    }
    changed.notify_all();
    // The expiry thread has gone past that batch once a later PDF expired.
    first->printToPDF(dir() + "/first-3.pdf");
    ASSERT_TRUE(firstHandler.waitForCount("onPdfPrintFinished(0)", 3)) << firstHandler.dump();
    EXPECT_EQ(answersOf(handler), (Answers{0, 0, 1})) << handler.dump();
    firstHandler.setOnCall(nullptr);
    first->close();
}

TEST_F(ScriptTest, WithoutABrowserProcessAScriptFailsAtOnce)
{
    RecordingHandler handler;
    auto window = makeWindow(handler);
    window->close();
    ASSERT_FALSE(webwindowManager_extprocess::Instance()->hasBrowserProcess());
    window->executeJS("1 + 1");
    EXPECT_EQ(scriptAnswers(handler),
              std::vector<std::string>{"onJavaScriptReturn(1,No browser process runs the window's page)"});
}

TEST_F(FaultTest, CacheFoldersAreNamedAfterTheHostAndThoseOfKilledHostsAreRemoved)
{
    const pid_t child = ::fork();
    if (child == 0)
        ::_exit(0);
    int status = 0;
    ::waitpid(child, &status, 0);
    const std::string stale = "/tmp/qxwebwindow-cache-" + std::to_string(static_cast<long>(child)) + "-leftover";
    ASSERT_EQ(::mkdir(stale.c_str(), 0700), 0);
    ASSERT_EQ(::mkdir((stale + "/Cache").c_str(), 0700), 0);

    RecordingHandler handler;
    auto window = makeWindow(handler);
    const auto process = webwindowManager_extprocess::Instance()->browserProcess();
    const std::string own = "/tmp/qxwebwindow-cache-" + std::to_string(static_cast<long>(::getpid())) + "-";
    EXPECT_EQ(process->ownCacheFolder().rfind(own, 0), 0u) << process->ownCacheFolder();
    EXPECT_NE(::access(stale.c_str(), F_OK), 0) << "the folder of an ended host is left";
    window->close();
}

}  // namespace
