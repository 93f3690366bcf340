// In process, a page's pop-up closed before its page loaded (by the host, by
// the opener's script, with its opener) gives back what the engine started:
// once its opener has closed too, the engine's processes are those of the
// window that stays. A program of its own, so that the counts are this
// test's alone.

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "inprocess_engine_children.h"
#include "qxtest/e2e_support.h"
#include "qxtest/held_page.h"
#include "qxtest/process_tree.h"
#include "qxtest/temp_dir.h"
#include "qxtest/wait.h"
#include "qxtest/window_manager_environment.h"
#include "webwindowManager_inprocess.h"
#include "webwindow_inprocess.h"

namespace {

using qxe2e::RecordingHandler;
using qxtest::HeldPage;
using namespace std::chrono_literals;

[[maybe_unused]] auto* const g_environment = ::testing::AddGlobalTestEnvironment(new qxtest::WindowManagerEnvironment);

using inprocess_counts::enginePids;

IWebWindow* open(RecordingHandler& handler, const std::string& url)
{
    return inprocess_counts::openWithOwnStorage(handler, url);
}

std::string names(const std::vector<int>& pids)
{
    std::string out;
    for (int pid : pids)
        out += std::to_string(pid) + ":" + qxtest::processName(pid) + " ";
    return out;
}

// A loaded window whose page may open pop-ups.
struct Opener {
    RecordingHandler handler;
    std::unique_ptr<IWebWindow> window;
    // The pop-up, once the host took it over.
    RecordingHandler popUpHandler;
    std::unique_ptr<IWebWindow> popUp;

    explicit Opener(const std::string& url) : window(open(handler, url))
    {
        window->show();
        EXPECT_GE(handler.waitFor("onLoadFinished()"), 0) << handler.dump();
        window->enablePopUpWindow();
    }
    // Runs |script| and waits for its answer.
    void run(const std::string& script)
    {
        const std::size_t mark = handler.size();
        window->executeJS(script);
        ASSERT_GE(handler.waitForPrefix("onJavaScriptReturn(", mark), 0) << handler.dump();
    }
    // Takes the pop-up over once it is announced.
    void takePopUp()
    {
        const long announced = handler.waitFor(qxe2e::windowCreated(std::nullopt, true));
        ASSERT_GE(announced, 0) << handler.dump();
        const auto created = qxe2e::createdCall(handler.at(static_cast<std::size_t>(announced)).text);
        ASSERT_TRUE(created);
        popUp.reset(new webwindow_inprocess(popUpHandler, created->windowId));
    }
    void closePopUp()
    {
        popUp->close();
        popUp.reset();
    }
    void close()
    {
        window->close();
        window.reset();
    }
    // Opens `count` pop-ups of `url` and waits until each is announced; the
    // host takes none of them.
    void openUntaken(const std::string& url, int count)
    {
        run("for (var i = 0; i < " + std::to_string(count) + "; ++i) window.open('" + url +
            "', '_blank', 'width=300,height=200'); 1");
        long at = -1;
        for (int i = 0; i < count; ++i) {
            at = handler.waitFor(qxe2e::windowCreated(std::nullopt, true), static_cast<std::size_t>(at + 1));
            ASSERT_GE(at, 0) << handler.dump();
        }
    }
};

TEST(InProcessPopUpClose, PopUpsClosedBeforeTheirPageLoadedGiveTheirProcessesBack)
{
    qxtest::TempDir dir;
    const std::string url = dir.page("p.html", qxe2e::plainPage("stays"));
    HeldPage page;
    const std::string open = "window.w = window.open('" + page.url() + "', '_blank', 'width=300,height=200'); 1";
    RecordingHandler staysHandler;
    std::unique_ptr<IWebWindow> stays(::open(staysHandler, url));
    stays->show();
    ASSERT_GE(staysHandler.waitFor("onLoadFinished()"), 0) << staysHandler.dump();
    const std::size_t stayingProcesses = 2;  // the open window's web and network process
    ASSERT_TRUE(qxtest::waitUntil([&] { return enginePids().size() <= stayingProcesses; }, 60s)) << names(enginePids());
    auto asked = [&page](int than) { ASSERT_TRUE(qxtest::waitUntil([&] { return page.asked() > than; }, 60s)); };
    struct Case {
        const char* name;
        // Opens the pop-up and closes it and its opener, the pop-up before
        // its page loaded.
        std::function<void(Opener&)> openAndClose;
    };
    const std::vector<Case> cases = {
        {"closed by the host once it exists",
         [&](Opener& o) {
             o.run(open);
             o.takePopUp();
             o.closePopUp();
             o.close();
         }},
        {"closed by the host while its page loads",
         [&](Opener& o) {
             const int was = page.asked();
             o.run(open);
             o.takePopUp();
             asked(was);
             o.closePopUp();
             o.close();
         }},
        {"closed by the host from another thread while its page loads",
         [&](Opener& o) {
             const int was = page.asked();
             o.run(open);
             o.takePopUp();
             asked(was);
             std::thread([&o] { o.closePopUp(); }).join();
             o.close();
         }},
        // The page's close asks the host, as a user's would; the host then
        // closes it.
        {"closed at the opener's script's request at once",
         [&](Opener& o) {
             o.run("window.open('" + page.url() + "', '_blank', 'width=300,height=200').close(); 1");
             o.takePopUp();
             ASSERT_GE(o.popUpHandler.waitFor("onWindowClosing()"), 0) << o.popUpHandler.dump();
             o.closePopUp();
             o.close();
         }},
        {"closed at the opener's script's request while its page loads",
         [&](Opener& o) {
             const int was = page.asked();
             o.run(open);
             o.takePopUp();
             asked(was);
             o.run("window.w.close(); 1");
             ASSERT_GE(o.popUpHandler.waitFor("onWindowClosing()"), 0) << o.popUpHandler.dump();
             o.closePopUp();
             o.close();
         }},
        {"never taken over: closed with its opener",
         [&](Opener& o) {
             o.openUntaken(page.url(), 3);
             o.close();
         }},
        {"its opener closed while its page loads, then it",
         [&](Opener& o) {
             const int was = page.asked();
             o.run(open);
             o.takePopUp();
             asked(was);
             o.close();
             o.closePopUp();
         }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        {
            Opener o(url);
            c.openAndClose(o);
        }
        EXPECT_TRUE(qxtest::waitUntil([&] { return enginePids().size() <= stayingProcesses; }, 60s))
            << names(enginePids()) << "; " << stayingProcesses << " before";
    }
    // The window that stayed still answers.
    const std::size_t mark = staysHandler.size();
    stays->executeJS("document.title");
    EXPECT_GE(staysHandler.waitFor("onJavaScriptReturn(0,\"stays\")", mark), 0) << staysHandler.dump();
    stays->close();
    stays.reset();
    EXPECT_TRUE(qxtest::waitUntil([] { return !webwindowManager_inprocess::Instance()->isBrowserRunning(); }, 60s));
}

// The opener is the only window: its pop-ups that the host never took over
// close with it, and the engine stops, round after round.
TEST(InProcessPopUpClose, UntakenPopUpsOfTheOnlyWindowCloseWithItAndTheEngineStops)
{
    qxtest::TempDir dir;
    const std::string url = dir.page("p.html", qxe2e::plainPage("opener"));
    const std::string popUp = dir.page("popup.html", qxe2e::plainPage("popup"));
    for (int round = 0; round < 2; ++round) {
        SCOPED_TRACE("round " + std::to_string(round));
        {
            Opener o(url);
            o.openUntaken(popUp, 3);
            o.close();
        }
        EXPECT_TRUE(qxtest::waitUntil([] { return !webwindowManager_inprocess::Instance()->isBrowserRunning(); }, 60s));
        EXPECT_TRUE(qxtest::waitUntil([] { return enginePids().empty(); }, 60s)) << names(enginePids());
    }
}

}  // namespace
