// The host guide's examples (docs/host-guide.md quotes the regions between
// "guide:NAME" and "end guide:NAME") run here against real windows, with the
// guide's page (host_guide_page.html), and the test checks what they promise.

#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <string>
#include <vector>

#include "BinaryStream.h"
#include "cefclient_utils.h"
#include "qxtest/e2e_support.h"
#include "qxtest/scripted_server.h"
#include "qxtest/temp_dir.h"
#include "qxtest/wait.h"
#include "qxtest/x11_windows.h"
#include "webwindow.h"
#include "webwindowManager.h"
#include "webwindowManager_extprocess.h"
#include "qxtest/window_manager_environment.h"

namespace {

using qxe2e::RecordingHandler;

const std::string kPage = "file://" QX_GUIDE_PAGE;

// Minimizing needs a window manager.
[[maybe_unused]] auto* const g_environment = ::testing::AddGlobalTestEnvironment(new qxtest::WindowManagerEnvironment);

// guide:quiet-handler
// Every event a host does not care about, as an empty body.
class QuietHandler : public webwindow_util::IEventHandler {
public:
    void onWindowPropertyChanged(const char*, std::string) override {}
    void onWindowFlagChanged(const char*, bool) override {}
    void onPositionChanged(int, int, int, int, bool) override {}
    void onWindowClosing() override {}
    void onDownloadEvent(std::string, std::string) override {}
    void onLoadFinished() override {}
};
// end guide:quiet-handler

// guide:window-id
// A window's id arrives with onWindowCreated while its constructor runs.
class IdHandler : public QuietHandler {
public:
    void onWindowCreated(std::string, int windowId, bool isPopUp, unsigned long) override
    {
        if (!isPopUp)
            id_ = windowId;
    }
    int id() const { return id_; }  // valid once the constructor has returned

private:
    std::atomic<int> id_{0};
};
// end guide:window-id

// guide:script-answers
// executeJS has no request id: a window answers its scripts one by one, oldest
// first, so the callbacks wait in a queue in calling order. Call run from one
// thread at a time (or under a lock of your own that answer does not take).
class ScriptAnswers {
public:
    using Then = std::function<void(bool failed, const std::string& result)>;

    void run(webwindow& window, const std::string& script, Then then)
    {
        {
            std::lock_guard<std::mutex> lock(mutex_);
            pending_.push_back(std::move(then));
        }
        window.executeJS(script);  // a script that cannot run may be answered on this thread
    }

    // Call from the window's onJavaScriptReturn.
    void answer(bool failed, const std::string& result)
    {
        Then then;
        {
            std::lock_guard<std::mutex> lock(mutex_);
            if (pending_.empty())
                return;
            then = std::move(pending_.front());
            pending_.pop_front();
        }
        then(failed, result);  // outside the lock: it may run the next script
    }

private:
    std::mutex mutex_;
    std::deque<Then> pending_;
};
// end guide:script-answers

// guide:downloads
// A window's downloads. The user picks the file in a Save dialog every time;
// setDownloadLocation only proposes the dialog's folder.
class DownloadWatcher : public QuietHandler {
public:
    void onDownloadEvent(std::string event, std::string value) override
    {
        std::lock_guard<std::mutex> lock(mutex_);
        if (event == "downloadLocationUpdated")
            folder_ = value;  // the folder proposed from now on
        else if (event == "downloadStarting")
            ++running_;  // value: the file, or "" while the dialog is open
        else if (event == "downloadFinished")
            saved_.push_back(value);  // the complete file the user chose
        else if (event == "downloadCancelled" && value.empty())
            ++cancelled_;  // the user cancelled the dialog or the download, or stopDownload
        else if (event == "downloadCancelled")
            failed_.push_back(value);  // it failed: a partial file is left at value
    }
    std::string folder() const
    {
        std::lock_guard<std::mutex> lock(mutex_);
        return folder_;
    }

private:
    mutable std::mutex mutex_;
    std::string folder_;
    int running_ = 0;
    int cancelled_ = 0;
    std::vector<std::string> saved_, failed_;
};
// end guide:downloads

// guide:closing
// The user's close request: also a window that a modal one keeps inactive
// reports it. The window stays until the host calls close.
class ClosingHandler : public QuietHandler {
public:
    explicit ClosingHandler(std::function<void()> decide) : decide_(std::move(decide)) {}
    void onWindowClosing() override { decide_(); }  // e.g. end the modal dialog first, then close

private:
    std::function<void()> decide_;
};
// end guide:closing

// The guide's handler for the script examples: answers go to the queue.
class ScriptingHandler : public RecordingHandler {
public:
    void onJavaScriptReturn(bool failed, std::string result) override
    {
        RecordingHandler::onJavaScriptReturn(failed, result);
        answers.answer(failed, result);
    }
    ScriptAnswers answers;
};

// Results handed to the test thread.
class Results {
public:
    void add(std::string text)
    {
        std::lock_guard<std::mutex> lock(mutex_);
        texts_.push_back(std::move(text));
        changed_.notify_all();
    }
    std::vector<std::string> waitFor(std::size_t count)
    {
        std::unique_lock<std::mutex> lock(mutex_);
        changed_.wait_for(lock, qxe2e::kWaitLimit, [&] { return texts_.size() >= count; });
        return texts_;
    }

private:
    std::mutex mutex_;
    std::condition_variable changed_;
    std::vector<std::string> texts_;
};

class HostGuide : public ::testing::Test {
protected:
    void TearDown() override { webwindowManager_extprocess::Instance()->closeBrower(); }

    static std::unique_ptr<webwindow> open(webwindow_util::IEventHandler& handler, int parentId = 0,
                                           const std::string& type = "Standard")
    {
        return std::make_unique<webwindow>(handler, kPage, webwindow_defs::_WindowPosition{60, 60, 500, 400},
                                           webwindow_defs::TopLeft, type, std::vector<std::string>{}, true,
                                           webwindow_defs::ExtProcess, "", parentId);
    }
};

TEST_F(HostGuide, ScriptAnswersComeOldestFirstAsJsonOrAsAnError)
{
    ScriptingHandler events;
    auto window = open(events);
    window->show();
    ASSERT_GE(events.waitFor("onLoadFinished()"), 0) << events.dump();
    Results results;
    // guide:script-results
    auto show = [&results](bool failed, const std::string& result) {
        results.add((failed ? "failed: " : "") + result);
    };
    events.answers.run(*window, "1 + 1", show);                    // "2"
    events.answers.run(*window, "({a: [1, 'x']})", show);          // "{"a":[1,"x"]}"
    events.answers.run(*window, "'text'", show);                   // "\"text\"" (JSON)
    events.answers.run(*window, "undefined", show);                // ""
    events.answers.run(*window, "throw new Error('boom')", show);  // failed: "JavaScript error: ..."
    // end guide:script-results
    const auto got = results.waitFor(5);
    ASSERT_EQ(got.size(), 5u);
    EXPECT_EQ(got[0], "2");
    EXPECT_EQ(got[1], "{\"a\":[1,\"x\"]}");
    EXPECT_EQ(got[2], "\"text\"");
    EXPECT_EQ(got[3], "");
    EXPECT_EQ(got[4].rfind("failed: JavaScript error: Uncaught Error: boom at line 1 column ", 0), 0u) << got[4];
    window->close();
}

TEST_F(HostGuide, PageCommandsQueriesAndTheInboxReachTheHost)
{
    ScriptingHandler events;
    auto window = open(events);
    window->show();
    ASSERT_GE(events.waitFor("onLoadFinished()"), 0) << events.dump();
    ASSERT_GE(events.waitFor("onWindowPropertyChanged(WindowVisibility,WindowVisible)"), 0) << events.dump();

    // Every script of this window goes through the queue, or the answers shift.
    const auto ignore = [](bool, const std::string&) {};
    std::size_t mark = events.size();
    events.answers.run(*window, "renameWindow('From the page')", ignore);
    EXPECT_GE(events.waitFor("onTitleUpdated(From the page)", mark), 0) << events.dump();

    Results results;
    auto keep = [&results](bool failed, const std::string& result) {
        results.add((failed ? "failed: " : "") + result);
    };
    events.answers.run(*window, "windowFacts()", keep);
    // guide:collect-inbox
    // Collect what the page posted (a JSON array), e.g. on onUserActivity or a timer.
    events.answers.run(*window, "hostInbox.splice(0)", [&](bool failed, const std::string& json) {
        if (!failed)
            keep(false, json);  // e.g. ["saved",{"rows":3}]
    });
    // end guide:collect-inbox
    events.answers.run(*window, "postToHost('saved'); postToHost({rows: 3})", ignore);
    events.answers.run(*window, "hostInbox.splice(0)", keep);
    const auto got = results.waitFor(3);
    ASSERT_EQ(got.size(), 3u);
    EXPECT_EQ(got[0].rfind("{\"visible\":true,\"resizable\":true,\"modal\":false,\"position\":[", 0), 0u) << got[0];
    EXPECT_EQ(got[1], "[]");
    EXPECT_EQ(got[2], "[\"saved\",{\"rows\":3}]");

    mark = events.size();
    events.answers.run(*window, "minimizeWindow()", ignore);
    EXPECT_GE(events.waitFor("onWindowPropertyChanged(WindowState,WindowMinimized)", mark), 0) << events.dump();
    window->close();
}

TEST_F(HostGuide, APageSignalsTheHostAndTheHostCollects)
{
    ScriptingHandler events;
    auto window = open(events);
    ASSERT_GE(events.waitFor("onLoadFinished()"), 0) << events.dump();
    const std::size_t mark = events.size();
    Results results;
    events.answers.run(*window, "postAndSignal('saved')", [](bool, const std::string&) {});
    // guide:signal-collect
    // onUserActivity: the user pressed a key or a pointer button (at most every 2 s, on the
    // pointer's down, before the page's click handlers ran), or the page called
    // reportUserActivity(). Collect then, and again later: a click's own work may come after.
    events.answers.run(*window, "hostInbox.splice(0)", [&](bool failed, const std::string& json) {
        if (!failed)
            results.add(json);
    });
    // end guide:signal-collect
    EXPECT_GE(events.waitFor("onUserActivity()", mark), 0) << events.dump();
    const auto got = results.waitFor(1);
    ASSERT_EQ(got.size(), 1u);
    EXPECT_EQ(got[0], "[\"saved\"]");
    window->close();
}

// The recipe with a click: the pointer's down gives onUserActivity before the
// click's handler posts; the page's own signal then comes within 2 s of it
// and reaches the host all the same.
TEST_F(HostGuide, APageSignalsTheHostAfterAClickAndTheHostCollects)
{
    ScriptingHandler events;
    auto window = open(events);
    window->show();
    ASSERT_GE(events.waitFor("onLoadFinished()"), 0) << events.dump();
    const auto ignore = [](bool, const std::string&) {};
    std::size_t mark = events.size();
    events.answers.run(*window,
                       "renameWindow('Click to post');"
                       "document.body.style.minHeight = '100vh';"
                       "document.body.addEventListener('click', function() { postAndSignal('clicked'); })",
                       ignore);
    ASSERT_GE(events.waitFor("onTitleUpdated(Click to post)", mark), 0) << events.dump();
    Results results;
    auto collect = [&] {
        events.answers.run(*window, "hostInbox.splice(0)", [&](bool failed, const std::string& json) {
            if (!failed)
                results.add(json);
        });
    };
    // The pointer goes down: the host hears of it and finds nothing yet.
    mark = events.size();
    ASSERT_TRUE(qxtest::pressPointerInWindow("Click to post", 100, 100));
    ASSERT_GE(events.waitFor("onUserActivity()", mark), 0) << events.dump();
    collect();
    ASSERT_EQ(results.waitFor(1), std::vector<std::string>{"[]"});
    // It comes up: the click's handler posts and signals.
    mark = events.size();
    ASSERT_TRUE(qxtest::releasePointerButton());
    ASSERT_GE(events.waitFor("onUserActivity()", mark), 0) << events.dump();
    collect();
    const auto got = results.waitFor(2);
    ASSERT_EQ(got.size(), 2u);
    EXPECT_EQ(got[1], "[\"clicked\"]");
    window->close();
}

TEST_F(HostGuide, TheProposedDownloadFolderIsReportedBack)
{
    DownloadWatcher downloads;
    auto window = open(downloads);
    qxtest::TempDir folder;
    window->setDownloadLocation(folder.path());
    EXPECT_TRUE(qxtest::waitUntil([&] { return downloads.folder() == folder.path(); }, qxe2e::kWaitLimit));
    window->close();
}

TEST_F(HostGuide, ANotFoundPageIsAnOrdinaryLoadWithItsOwnTitle)
{
    qxtest::ScriptedServer server([](const qxtest::ScriptedServer::Request&, qxtest::ScriptedServer::Conn& conn) {
        conn.Write(qxtest::ScriptedServer::Response(404, "Not Found", "text/html", "<title>Not here</title>"));
    });
    RecordingHandler events;
    auto window = open(events);
    ASSERT_GE(events.waitFor("onLoadFinished()"), 0) << events.dump();
    const std::size_t mark = events.size();
    const std::string missing = server.Url("/missing");
    // guide:not-found
    // A 404 is an ordinary load: onLoadFinished, ("CurrentURL", the address) and the
    // error document's own <title> as onTitleUpdated. No status reaches the host.
    window->setURL(missing);
    // end guide:not-found
    const long loaded = events.waitFor("onLoadFinished()", mark);
    ASSERT_GE(loaded, 0) << events.dump();
    EXPECT_GE(events.waitFor("onWindowPropertyChanged(CurrentURL," + missing + ")", mark), 0) << events.dump();
    EXPECT_GE(events.waitFor("onTitleUpdated(Not here)", mark), 0) << events.dump();
    window->close();
}

TEST_F(HostGuide, ADialogWithItsParentsIdFollowsItsParentAndCanBeModal)
{
    RecordingHandler parentEvents, dialogEvents;
    // guide:parent-and-modal
    IdHandler parentIds;
    webwindow parent(parentIds, kPage, {100, 100, 800, 600}, webwindow_defs::TopLeft, "Standard", {}, true,
                     webwindow_defs::ExtProcess, "", 0);
    // The dialog names its parent: it is hidden and closed with it.
    webwindow dialog(dialogEvents, kPage, {200, 200, 400, 300}, webwindow_defs::TopLeft, "Dialog", {}, true,
                     webwindow_defs::ExtProcess, "", parentIds.id());
    parent.show();
    dialog.show();
    // Modality is the manager's: the dialog becomes modal, every other window inactive.
    auto manager = webwindowManager::webwindowManagerInstance();
    manager->setDeactivateAllButThis(&dialog, true);  // dialog: onWindowFlagChanged("isWindowModal", true)
    // ... until the dialog is done:
    manager->setDeactivateAllButThis(&dialog, false);  // dialog: ("isWindowModal", false), the others active again
    // end guide:parent-and-modal
    (void)parentEvents;
    EXPECT_NE(parentIds.id(), 0);
    EXPECT_GE(dialogEvents.waitFor("onWindowFlagChanged(isWindowModal,1)"), 0) << dialogEvents.dump();
    EXPECT_GE(dialogEvents.waitFor("onWindowFlagChanged(isWindowModal,0)"), 0) << dialogEvents.dump();
    ASSERT_GE(dialogEvents.waitFor("onWindowPropertyChanged(WindowVisibility,WindowVisible)"), 0)
        << dialogEvents.dump();
    const std::size_t mark = dialogEvents.size();
    parent.hide();
    EXPECT_GE(dialogEvents.waitFor("onWindowPropertyChanged(WindowVisibility,WindowHidden)", mark), 0)
        << dialogEvents.dump();
    parent.close();
    dialog.close();
}

TEST_F(HostGuide, AChannelNamedAfterItsWindowCarriesBytesToThatPage)
{
    if (!cefclient_utils::binaryTransportEnabled())
        GTEST_SKIP() << "binary transport is off in this run";
    webwindowManager::webwindowManagerInstance()->initializeTransport();
    RecordingHandler events;
    IdHandler ids;
    auto first = open(ids);
    auto window = open(events);
    window->show();
    ASSERT_GE(events.waitFor("onLoadFinished()"), 0) << events.dump();
    // The id as the guide's IdHandler learns it, here from the recorded call.
    const long created = events.waitForPrefix("onWindowCreated(");
    ASSERT_GE(created, 0) << events.dump();
    const int windowId = qxe2e::createdCall(events.at(static_cast<std::size_t>(created)).text).value().windowId;
    EXPECT_NE(windowId, ids.id());

    Results registered;
    // guide:channel
    // One stream per name in the host process, bound to the window that made it:
    // only that window's pages can open it. Give each window names of its own.
    const std::string name = "frames-" + std::to_string(windowId);
    window->createBinaryChannel(name);
    // Empty when the host process was not started with QX_WEBWINDOW_BINARY_TRANSPORT=1.
    const auto stream = webwindow_util::createBinaryStream(name);
    if (!stream)
        throw std::runtime_error("binary channels are off");
    stream->setChannelRegisteredCallback([&] { registered.add(name); });
    window->executeJS("listen('" + name + "')");  // the page's side, below
    // ... once the page has opened the channel:
    // end guide:channel
    ASSERT_EQ(registered.waitFor(1).size(), 1u);
    // guide:channel-send
    window->sendBinaryData(name, std::vector<unsigned char>(1024, 7));  // waits for the page to take it
    // end guide:channel-send
    const std::size_t mark = events.size();
    window->executeJS("document.title");
    EXPECT_GE(events.waitFor("onJavaScriptReturn(0,\"" + name + ": 1024 bytes\")", mark), 0) << events.dump();

    const std::string url = kPage;
    const std::size_t reopenMark = events.size();
    // guide:channel-reopen
    // The same page again in a new window, with the same name. The stream kept
    // above keeps the name the host's while no window has it: no page of
    // another window can take it in between. Bind it before the page can ask.
    window->close();
    window = std::make_unique<webwindow>(events, url, webwindow_defs::_WindowPosition{60, 60, 500, 400},
                                         webwindow_defs::TopLeft, "Standard", std::vector<std::string>{}, true,
                                         webwindow_defs::ExtProcess, "", 0);
    window->createBinaryChannel(name);
    window->show();
    // ... once it has loaded: window->executeJS("listen('" + name + "')"), as above.
    // end guide:channel-reopen
    ASSERT_GE(events.waitFor("onLoadFinished()", reopenMark), 0) << events.dump();
    window->executeJS("listen('" + name + "')");
    ASSERT_EQ(registered.waitFor(2).size(), 2u);
    window->sendBinaryData(name, std::vector<unsigned char>(512, 7));
    const std::size_t againMark = events.size();
    window->executeJS("document.title");
    EXPECT_GE(events.waitFor("onJavaScriptReturn(0,\"" + name + ": 512 bytes\")", againMark), 0) << events.dump();
    window->close();
    first->close();
}

}  // namespace
