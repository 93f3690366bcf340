// The host API over the real out-of-process back end, against the scripted
// stand-in for the browser-window executable: creation, a pop-up taken over
// by its id, a page's modality request handled across windows, and closing.

#include "qxtest/scripted_child_fixture.h"
#include "webwindow.h"
#include "webwindowManager.h"

namespace {

using qxtest::BackendTest;
using qxtest::ChildLog;
using qxtest::RecordingHandler;
using Message = cefclient_messages::windowMessage;

// Builds the "!raw " command the tests hand to executeJS so that the scripted child sends these
// frames back to the host. Each message is serialized, hex-encoded and joined with ';', so two
// messages give "!raw <hex1>;<hex2>" and an empty list gives just "!raw ".
std::string rawFrames(const std::vector<Message>& messages)
{
    std::string list;
    for (const auto& m : messages)
        list += (list.empty() ? "" : ";") + qxtest::toHex(m.SerializeAsString());
    return "!raw " + list;
}

TEST_F(BackendTest, HostTakesOverAPopUpAndAPageMakesItModalAcrossWindows)
{
    // The manager is a process-wide instance, so every window made in these tests is counted by
    // the same registry.
    auto manager = webwindowManager::webwindowManagerInstance();
    RecordingHandler openerHandler;
    auto opener = std::make_unique<webwindow>(openerHandler, "https://opener.test/", "", 0,
                                              webwindow_defs::_WindowPosition{10, 20, 300, 200}, "FixedSize",
                                              std::vector<std::string>{}, false, webwindow_defs::TopLeft,
                                              webwindow_defs::ExtProcess, "", "", "", "", true, 0);
    // Constructing an ExtProcess window is what starts the browser process the manager reports on.
    EXPECT_TRUE(manager->isBrowserRunning(webwindow_defs::ExtProcess));
    // Polls the child's log in dir() until the predicate holds; the last argument names what was
    // awaited if the wait gives up.
    ChildLog log = qxtest::waitForLog(
        dir(), [](const ChildLog& l) { return !l.received.empty(); }, "the creation message");
    const qxtest::Received* created = nullptr;
    // The loop does not stop early, so if several newWindow records were parsed, the last one is
    // kept.
    for (const auto& r : log.received)
        if (r.parsed && r.kind() == "newWindow")
            created = &r;
    ASSERT_NE(created, nullptr);
    // The opener's id is known only from what the child received, not from the host API, and later
    // frames are addressed with it.
    const int openerId = created->message.window_id();
    EXPECT_EQ(created->message.new_window().url(), "https://opener.test/");

    // Pop-ups are enabled before the announcement is replayed, so the opener passes the pop-up on
    // to its host handler.
    opener->enablePopUpWindow();

    // The page opens a window; the browser announces it through the opener.
    const int popupId = 1042;
    Message announce;
    announce.set_window_id(openerId);
    auto* p = announce.mutable_pop_up_window();
    p->set_window_id(popupId), p->set_url("https://pop.test/"), p->set_is_pop_up(true), p->set_window_handle(5);
    opener->executeJS(rawFrames({announce}));
    ASSERT_TRUE(openerHandler.waitFor("onWindowCreated(https://pop.test/," + std::to_string(popupId) + ",1,5)"));

    RecordingHandler popupHandler;
    // The attaching form takes over the window the browser already made, and it registers with the
    // manager next to the opener, giving a count of 2.
    auto popup = std::make_unique<webwindow>(popupHandler, popupId, webwindow_defs::ExtProcess);
    EXPECT_EQ(manager->windowCount(), 2u);
    EXPECT_TRUE(ChildLog::read(dir()).kinds(popupId).empty()) << "taking over sends nothing";

    // The pop-up's page asks to be modal; the request arrives on the back
    // end's reader, which holds its window map while the manager acts.
    Message modal;
    modal.set_window_id(popupId);
    modal.mutable_set_window_modal()->set_modal(true);
    // The frame is sent through the opener's executeJS, but its window_id is the pop-up's, so it
    // is the pop-up's handler and state that react.
    opener->executeJS(rawFrames({modal}));
    ASSERT_TRUE(popupHandler.waitFor("onWindowFlagChanged(isWindowModal,1)"));
    // Modality must reach both sides: the pop-up is told it is modal, and the opener, as the other
    // registered window, is deactivated.
    log = qxtest::waitForLog(
        dir(),
        [&](const ChildLog& l) {
            return l.find(popupId, "setWindowModal") != nullptr &&
                   l.find(openerId, "setDeactivateCurrentWindow") != nullptr;
        },
        "the modality reaching both windows");
    EXPECT_TRUE(log.find(popupId, "setWindowModal")->message.set_window_modal().modal());
    // The pop-up is the only window on the manager's modal list.
    EXPECT_EQ(manager->modalWindows(), std::vector<webwindow*>{popup.get()});

    // Closing the modal pop-up activates the opener again.
    popup->close();
    log = qxtest::waitForLog(
        dir(),
        [&](const ChildLog& l) {
            return l.find(popupId, "close") != nullptr && l.find(openerId, "setActivateCurrentWindow") != nullptr;
        },
        "the pop-up's close and the opener's activation");
    // With its only modal window closed, the manager's modality level drops back to zero.
    EXPECT_EQ(manager->modalityLevel(), 0u);
    popup.reset();

    opener->close();
    opener.reset();
    // Both windows were closed and destroyed, so nothing is left registered.
    EXPECT_EQ(manager->windowCount(), 0u);
    log = ChildLog::read(dir());
    EXPECT_NE(log.find(openerId, "close"), nullptr);
}

// A modal child closed together with its parent leaves the registry with it:
// its handler hears the close, and the modality ends.
TEST_F(BackendTest, AModalChildClosedWithItsParentEndsTheModality)
{
    auto manager = webwindowManager::webwindowManagerInstance();
    RecordingHandler parentHandler, childHandler, otherHandler;
    // Builds windows with the short constructor form, with zoom enabled, under the given parent id
    // (0 for none).
    auto make = [](RecordingHandler& handler, int parentId) {
        return std::make_unique<webwindow>(handler, "https://x.test/", webwindow_defs::_WindowPosition{0, 0, 300, 200},
                                           webwindow_defs::TopLeft, "Standard", std::vector<std::string>{}, true,
                                           webwindow_defs::ExtProcess, "", parentId);
    };
    auto idOf = [](const RecordingHandler& handler) {
        for (const auto& call : handler.calls())
            if (call.rfind("onWindowCreated(", 0) == 0)
                return std::stoi(call.substr(call.find(',') + 1));
        return 0;
    };
    auto parent = make(parentHandler, 0);
    const int parentId = idOf(parentHandler);
    ASSERT_NE(parentId, 0);
    auto child = make(childHandler, parentId);
    auto other = make(otherHandler, 0);
    // Making the child modal raises the modality level to 1 and deactivates the parent and the
    // other window.
    manager->setDeactivateAllButThis(child.get(), true);
    ASSERT_EQ(manager->modalityLevel(), 1u);

    // Closing the parent closes its child too; only the child's handler hears onWindowClosing,
    // since the host itself asked for the parent's close.
    parent->close();
    EXPECT_EQ(childHandler.count("onWindowClosing()"), 1u);
    EXPECT_EQ(parentHandler.count("onWindowClosing()"), 0u);
    EXPECT_EQ(manager->modalityLevel(), 0u);
    EXPECT_TRUE(manager->modalWindows().empty());
    EXPECT_EQ(manager->windowCount(), 1u);  // the other window only
    webwindowManager::ModalityInfo info;
    // Once the modality ends, the unrelated window is active again.
    ASSERT_TRUE(manager->modalityInfo(other.get(), info));
    EXPECT_TRUE(info.isActive);

    child->close();  // the host's own close afterwards changes nothing
    EXPECT_EQ(childHandler.count("onWindowClosing()"), 1u);
    EXPECT_EQ(manager->windowCount(), 1u);
    child.reset();
    parent.reset();
    other->close();
    EXPECT_EQ(manager->windowCount(), 0u);
}

// A host handler that deletes its window inside the first failed answer of
// a close (its own, or its parent's): the close returns safely and every
// request of the window is answered once, the rest before that delete
// returns.
TEST_F(BackendTest, AWindowDeletedInsideTheFirstFailedAnswerOfItsCloseAnswersEveryRequest)
{
    auto manager = webwindowManager::webwindowManagerInstance();
    // Same short-form window factory as in the previous test.
    auto make = [](RecordingHandler& handler, int parentId) {
        return std::make_unique<webwindow>(handler, "https://x.test/", webwindow_defs::_WindowPosition{0, 0, 300, 200},
                                           webwindow_defs::TopLeft, "Standard", std::vector<std::string>{}, true,
                                           webwindow_defs::ExtProcess, "", parentId);
    };
    // Counts the recorded handler calls that begin with the given prefix.
    auto count = [](const RecordingHandler& handler, const char* prefix) {
        std::size_t n = 0;
        for (const auto& call : handler.calls())
            n += call.rfind(prefix, 0) == 0 ? 1 : 0;
        return n;
    };
    // Runs once with the window closing itself and once with it closed through its parent.
    for (const bool byParent : {false, true}) {
        SCOPED_TRACE(byParent ? "closed with its parent" : "closed");
        RecordingHandler parentHandler;
        RecordingHandler handler;
        auto parent = make(parentHandler, 0);
        int parentId = 0;
        // Takes the id from the parent's onWindowCreated call; if there are several, the last one
        // wins.
        for (const auto& call : parentHandler.calls())
            if (call.rfind("onWindowCreated(", 0) == 0)
                parentId = std::stoi(call.substr(call.find(',') + 1));
        ASSERT_NE(parentId, 0);
        std::unique_ptr<webwindow> window = make(handler, byParent ? parentId : 0);
        // Leaves nine requests open on the window, three of each kind, so the close has to answer
        // every one of them.
        for (int i = 0; i < 3; ++i) {
            window->executeJS("spin()");
            window->getScreenshot();
            window->printToPDF(dir() + "/deleted.pdf");
        }
        bool deleted = false;
        std::size_t answeredAtDelete = 0;
        // On the first answer of any of the three kinds, the handler deletes its own window from
        // inside the callback. The count taken right after the delete must be 9, which means the
        // answer that triggered it and the other eight were all delivered before window.reset()
        // returned.
        handler.setOnCall([&](const std::string& call) {
            const bool answer = call.rfind("onJavaScriptReturn(", 0) == 0 || call.rfind("onScreenshot(", 0) == 0 ||
                                call.rfind("onPdfPrintFinished(", 0) == 0;
            // The flag makes only the first answer delete; later answers are just recorded.
            if (!answer || deleted)
                return;
            deleted = true;
            window.reset();
            answeredAtDelete = count(handler, "onJavaScriptReturn(1,") + count(handler, "onScreenshot(0x0)") +
                               count(handler, "onPdfPrintFinished(0)");
        });
        if (byParent)
            parent->close();
        else
            window->close();
        EXPECT_TRUE(deleted);
        EXPECT_EQ(answeredAtDelete, 9u) << handler.dump();
        // The hook is cleared so that nothing else can run it once the window is gone.
        handler.setOnCall(nullptr);
        // Three of each kind means no request was answered twice, neither during the delete nor
        // after it.
        EXPECT_EQ(count(handler, "onJavaScriptReturn("), 3u) << handler.dump();
        EXPECT_EQ(count(handler, "onScreenshot("), 3u) << handler.dump();
        EXPECT_EQ(count(handler, "onPdfPrintFinished("), 3u) << handler.dump();
        parent.reset();
        // The parent's own destruction empties the registry in both passes.
        EXPECT_EQ(manager->windowCount(), 0u);
    }
}

TEST_F(BackendTest, ALaunchFailureReachesTheHostAsARuntimeError)
{
    // Makes the scripted child exit with code 3 at startup, so the launch fails.
    writeScript("startup-exit 3\n");
    RecordingHandler handler;
    try {
        webwindow window(handler, "https://x.test/", {0, 0, 10, 10}, webwindow_defs::TopLeft, "",
                         std::vector<std::string>{}, false, webwindow_defs::ExtProcess, "", 0);
        ADD_FAILURE() << "the window was created";
    } catch (const std::runtime_error& e) {
        // rfind at position 0 checks that the message begins with this text and allows more text
        // after it.
        EXPECT_EQ(std::string(e.what()).rfind("Unable to launch the VESKARWindow application. The exit code was: 3", 0),
                  0u)
            << e.what();
    }
    // A failed launch leaves no window registered.
    EXPECT_EQ(webwindowManager::webwindowManagerInstance()->windowCount(), 0u);
}

}  // namespace
