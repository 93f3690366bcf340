// Activation and modality across windows, checked through the calls each
// window and host handler receives and the modality channel's records.

#include <chrono>
#include <functional>
#include <future>
#include <map>
#include <cctype>
#include <sstream>
#include <thread>

#include "qxtest/capture_sink.h"
#include "foundation/log/diagnostic_logger.h"
#include "hostapi_test_support.h"

namespace {

using qxtest::HostApiTest;
using qxtest::JournalHandler;
using Lines = std::vector<std::string>;

// Name of the log channel the manager writes modality records to; SetUp opens it at message
// severity, TearDown masks it off again, and each CaptureSink in the tests listens on it.
const char kModality[] = "webwindowmanager::modality";

// Prints the pointer the way an ostream prints a void*, so the expected record texts can name a
// window exactly as the captured records do.
std::string addr(const webwindow* w)
{
    std::ostringstream s;
    s << static_cast<const void*>(w);
    return s.str();
}

// Three registered windows named A, B and C, each with its own JournalHandler (hA, hB, hC), all
// writing to the one journal so the relative order of window and handler calls can be checked.
class RegistryTest : public HostApiTest {
protected:
    void SetUp() override
    {
        HostApiTest::SetUp();
        // Without this mask the modality channel writes nothing, and every CaptureSink in these
        // tests would see no records.
        foundation::log::set_channel_mask(kModality, foundation::log::severity::message);
        // Each handler is stored before its window is made, so the window is built against a
        // handler that is already owned by the fixture.
        for (const char* n : {"A", "B", "C"}) {
            handlers_[n] = std::make_unique<JournalHandler>(journal_, std::string("h") + n);
            windows_[n] = makeWindow(n, *handlers_[n]);
        }
        // Drops the calls made while the windows registered, so each test sees only the calls its
        // own steps cause.
        journal_.clear();
    }
    void TearDown() override
    {
        // Destroys the windows one by one while their handlers are still alive and before the base
        // TearDown runs; entries a test has already reset are null, and resetting them again does
        // nothing.
        for (auto& w : windows_)
            w.second.reset();
        windows_.clear();
        foundation::log::set_channel_mask(kModality, 0);
        HostApiTest::TearDown();
    }

    // at throws for a name that was never added; a window the test has reset yields a null
    // pointer.
    webwindow* w(const std::string& n) { return windows_.at(n).get(); }

    // Names of the live windows in the manager's visiting order (by address).
    Lines order()
    {
        // Windows a test has reset are left out, so the list holds only live windows.
        Lines names;
        for (auto& entry : windows_)
            if (entry.second)
                names.push_back(entry.first);
        // std::less gives a total order on pointers; for example, if B was allocated below A and A
        // below C, the result is {B, A, C}, and the expected journal lines are built in that
        // order.
        std::sort(names.begin(), names.end(),
                  [&](const std::string& x, const std::string& y) { return std::less<webwindow*>()(w(x), w(y)); });
        return names;
    }

    webwindowManager::ModalityInfo info(const std::string& n)
    {
        // If the window is not registered, the check fails but the test goes on with a
        // default-constructed record.
        webwindowManager::ModalityInfo i;
        EXPECT_TRUE(manager().modalityInfo(w(n), i)) << n << " is not registered";
        return i;
    }

    // The modality records' texts without their "file:line: " position.
    static Lines texts(const qxtest::CaptureSink& sink)
    {
        // A record such as "webwindowManager.cpp:42: Modality level increased to: 1" is scanned
        // past the digits "42", and the text after ": " is kept.
        static const std::string file = "webwindowManager.cpp:";
        Lines out;
        for (const auto& r : sink.records()) {
            // Every record has to come at the severity the channel was opened at in SetUp.
            EXPECT_EQ(r.severity, foundation::log::severity::message);
            // Scanning starts just after the prefix even when the prefix does not match;
            // positioned then comes out false, and the whole message is kept so the failure shows
            // it.
            std::size_t end = file.size();
            while (end < r.message.size() && std::isdigit(static_cast<unsigned char>(r.message[end])))
                ++end;
            // A message that ends right after its digits fails the ": " comparison, so it is not
            // treated as positioned either.
            const bool positioned = r.message.compare(0, file.size(), file) == 0 && end > file.size() &&
                                    r.message.compare(end, 2, ": ") == 0;
            EXPECT_TRUE(positioned) << r.message;
            out.push_back(positioned ? r.message.substr(end + 2) : r.message);
        }
        return out;
    }

    // Declared before windows_, so on destruction the handlers outlive every window still in the
    // map.
    std::map<std::string, std::unique_ptr<JournalHandler>> handlers_;
    std::map<std::string, std::unique_ptr<webwindow>> windows_;
};

TEST_F(RegistryTest, ActivatingOneWindowTellsEveryWindowWhetherAllAreActive)
{
    // With B inactive, not every window is active any more, so the flag every window receives is
    // 0.
    manager().setActivateWindow(w("B"), false);
    Lines expected{"B.setActivateWindow(0)"};
    for (const auto& n : order()) {
        // Each window's handler is told before the window itself, and B's own deactivation comes
        // ahead of the whole broadcast.
        expected.push_back("h" + n + ".onWindowFlagChanged(isAllActive,0)");
        expected.push_back(n + ".setAllWindowsActivated(0)");
    }
    EXPECT_EQ(journal_.lines(), expected);
    EXPECT_FALSE(info("B").isActive);

    journal_.clear();
    // A and C were never deactivated, so reactivating B brings the all-active flag back to 1.
    manager().setActivateWindow(w("B"), true);
    expected = {"B.setActivateWindow(1)"};
    for (const auto& n : order()) {
        expected.push_back("h" + n + ".onWindowFlagChanged(isAllActive,1)");
        expected.push_back(n + ".setAllWindowsActivated(1)");
    }
    EXPECT_EQ(journal_.lines(), expected);
}

// A window that has been closed is no longer in the registry, yet asking to deactivate it still
// makes the manager broadcast the all-active state of the three registered windows.
TEST_F(RegistryTest, ActivatingAnUnregisteredWindowStillReportsToEveryWindow)
{
    JournalHandler handler(journal_, "hX");
    auto stranger = makeWindow("X", handler);
    // Closing takes X out of the registry before the call under test.
    stranger->close();
    journal_.clear();
    manager().setActivateWindow(stranger.get(), false);
    Lines expected;
    for (const auto& n : order()) {
        // The value is 1 because all three registered windows are still active; X itself receives
        // no call.
        expected.push_back("h" + n + ".onWindowFlagChanged(isAllActive,1)");
        expected.push_back(n + ".setAllWindowsActivated(1)");
    }
    EXPECT_EQ(journal_.lines(), expected);
}

TEST_F(RegistryTest, ActivatingAllWindowsGoesWindowByWindowAndUpdatesTheRecords)
{
    // The false pass runs first, so the true pass starts with every window inactive.
    for (bool flag : {false, true}) {
        journal_.clear();
        manager().setActivateAllWindows(flag);
        Lines expected;
        for (const auto& n : order()) {
            // Each window gets its own activation followed by its broadcast pair before the next
            // window is visited; the activations are not all made first.
            expected.push_back(n + ".setActivateWindow(" + qxtest::b(flag) + ")");
            expected.push_back("h" + n + ".onWindowFlagChanged(isAllActive," + qxtest::b(flag) + ")");
            expected.push_back(n + ".setAllWindowsActivated(" + qxtest::b(flag) + ")");
        }
        EXPECT_EQ(journal_.lines(), expected);
        // The manager's records have to agree with the calls it made.
        for (const auto& n : order())
            EXPECT_EQ(info(n).isActive, flag) << n;
    }
}

TEST_F(RegistryTest, MakingAWindowModalDeactivatesTheOthersAndEndingItActivatesThem)
{
    // Records written before the sink exists are not captured, so the messages start at the entry
    // of setDeactivateAllButThis.
    qxtest::CaptureSink sink(kModality);
    manager().setDeactivateAllButThis(w("A"), true);

    Lines expected;
    Lines messages{"In webwindowManager::setDeactivateAllButThis"};
    for (const auto& n : order()) {
        // The modal window gets the handler flag and then setWindowAsModal(1); every other window
        // only gets deactivated.
        if (n == "A") {
            expected.push_back("hA.onWindowFlagChanged(isWindowModal,1)");
            expected.push_back("A.setWindowAsModal(1)");
            const std::string a = addr(w("A"));
            // The level counter is raised to 1 before A goes onto the modal list, and A's own
            // record then takes that new level.
            messages.insert(messages.end(),
                            {"Calling handleSetDeactivateAllButThisSpecifiedWindow for window " + a,
                             "In webwindowManager::handleSetDeactivateAllButThisSpecifiedWindow",
                             "Calling setWindowAsModal for window " + a, "In webwindowManager::setWindowAsModal",
                             "Modality level increased to: 1",
                             "Window " + a + " not found in the modal window list, adding it to the end.",
                             "Setting the modality level of window " + a + " to 1"});
        } else {
            expected.push_back(n + ".setActivateWindow(0)");
            messages.insert(messages.end(),
                            {"Calling handleSetDeactivateAllButThisOtherWindow for window " + addr(w(n)),
                             "In webwindowManager::handleSetDeactivateAllButThisOtherWindow"});
        }
    }
    EXPECT_EQ(journal_.lines(), expected);
    EXPECT_EQ(texts(sink), messages);
    EXPECT_EQ(manager().modalityLevel(), 1u);
    EXPECT_EQ(manager().modalWindows(), std::vector<webwindow*>{w("A")});
    EXPECT_EQ(info("A").modalityLevel, 1u);
    // The modal window stays active while the others are deactivated.
    EXPECT_TRUE(info("A").isActive);
    EXPECT_FALSE(info("B").isActive);

    journal_.clear();
    // Ending the modality reverses it: A's handler and A are told 0, and the others are activated
    // again.
    manager().setDeactivateAllButThis(w("A"), false);
    expected.clear();
    for (const auto& n : order()) {
        if (n == "A") {
            expected.push_back("hA.onWindowFlagChanged(isWindowModal,0)");
            expected.push_back("A.setWindowAsModal(0)");
        } else {
            expected.push_back(n + ".setActivateWindow(1)");
        }
    }
    EXPECT_EQ(journal_.lines(), expected);
    EXPECT_EQ(manager().modalityLevel(), 0u);
    EXPECT_TRUE(manager().modalWindows().empty());
    EXPECT_EQ(info("A").modalityLevel, 1u) << "the recorded level stays";
}

TEST_F(RegistryTest, AnInactiveWindowThatBecomesModalIsActivatedAndBroughtToTheFrontFirst)
{
    // A is made inactive first, so the test can show that making it modal activates it again.
    manager().setActivateWindow(w("A"), false);
    journal_.clear();
    manager().setDeactivateAllButThis(w("A"), true);
    // linesOf keeps only the journal lines that begin with the given prefix.
    const Lines a = journal_.linesOf("A.");
    const Lines ha = journal_.linesOf("hA.");
    EXPECT_EQ(a, (Lines{"A.setActivateWindow(1)", "A.bringToFront(0)", "A.setWindowAsModal(1)"}));
    EXPECT_EQ(ha, Lines{"hA.onWindowFlagChanged(isWindowModal,1)"});
    const Lines all = journal_.lines();
    // Both iterators point into the same vector, so the comparison is between positions; a line
    // that is missing yields end() and fails the check.
    EXPECT_LT(std::find(all.begin(), all.end(), "A.bringToFront(0)"),
              std::find(all.begin(), all.end(), "hA.onWindowFlagChanged(isWindowModal,1)"));
    EXPECT_TRUE(info("A").isActive);
    // Ends the modality so TearDown starts with the counter at 0.
    manager().setDeactivateAllButThis(w("A"), false);
}

TEST_F(RegistryTest, EndingAModalityWhenNoneExistsLeavesTheCounterAtZero)
{
    qxtest::CaptureSink sink(kModality);
    // No modality exists, so the record reports the level as changed to 0 rather than decreased,
    // and the counter does not go below zero.
    manager().setDeactivateAllButThis(w("A"), false);
    EXPECT_EQ(manager().modalityLevel(), 0u);
    const Lines messages = texts(sink);
    EXPECT_NE(std::find(messages.begin(), messages.end(), "Modality level changed to: 0"), messages.end());
    for (const auto& n : order()) {
        // Only the windows other than A are checked; each of them still receives one activation.
        if (n == "A")
            continue;
        EXPECT_EQ(journal_.linesOf(n + "."), Lines{n + ".setActivateWindow(1)"});
    }
}

TEST_F(RegistryTest, AWindowOpenedDuringAModalityRecordsTheModalLevel)
{
    manager().setDeactivateAllButThis(w("A"), true);
    JournalHandler handler(journal_, "hD");
    // D registers while A is modal, so its record takes the current level 1 and it starts active.
    auto d = makeWindow("D", handler);
    webwindowManager::ModalityInfo i;
    ASSERT_TRUE(manager().modalityInfo(d.get(), i));
    EXPECT_EQ(i.modalityLevel, 1u);
    EXPECT_TRUE(i.isActive);
    // D is destroyed first, so it is deregistered before A's modality ends.
    d.reset();
    manager().setDeactivateAllButThis(w("A"), false);
}

TEST_F(RegistryTest, ClosingTheTopmostModalWindowReactivatesAndTheRecordsFollow)
{
    manager().setDeactivateAllButThis(w("A"), true);  // A level 1
    // B's modality deactivates the windows below its level, A among them.
    manager().setDeactivateAllButThis(w("B"), true);  // B level 2, A deactivated
    ASSERT_EQ(manager().modalityLevel(), 2u);
    ASSERT_EQ(manager().modalWindows(), (std::vector<webwindow*>{w("A"), w("B")}));
    EXPECT_FALSE(info("A").isActive);

    journal_.clear();
    w("B")->close();
    // A becomes the new top modal window, so it is brought to the front and activated before the
    // wider reactivation.
    Lines expected{"A.bringToFront(0)", "A.setActivateWindow(1)"};
    for (const auto& n : order())
        if (n != "C")  // levels 1 and 2 reach 2 - 1; C's 0 does not
            expected.push_back(n + ".setActivateWindow(1)");
    // B's own close is journaled last, after the manager has finished handling B's deregistration.
    expected.push_back("B.close()");
    EXPECT_EQ(journal_.lines(), expected);
    EXPECT_EQ(manager().modalityLevel(), 1u);
    EXPECT_EQ(manager().modalWindows(), std::vector<webwindow*>{w("A")});
    EXPECT_TRUE(info("A").isActive);
    // C stays inactive because A's modality still holds.
    EXPECT_FALSE(info("C").isActive);

    // The last modal window: every remaining window is activated and recorded so.
    journal_.clear();
    // B was closed but not reset, so order() still lists it; that is why B is filtered out below.
    w("A")->close();
    expected.clear();
    for (const auto& n : order())
        if (n != "B")
            expected.push_back(n + ".setActivateWindow(1)");  // level >= 0: A itself and C
    expected.push_back("C.setActivateWindow(1)");             // no modal window left
    expected.push_back("A.close()");
    EXPECT_EQ(journal_.lines(), expected);
    EXPECT_EQ(manager().modalityLevel(), 0u);
    // C ends up active once no modal window is left.
    EXPECT_TRUE(info("C").isActive);

    journal_.clear();
    // The closed windows A and B are no longer registered, so only C's handler and C take part in
    // the broadcast.
    manager().setActivateWindow(w("C"), true);
    EXPECT_EQ(journal_.lines(), (Lines{"C.setActivateWindow(1)", "hC.onWindowFlagChanged(isAllActive,1)",
                                       "C.setAllWindowsActivated(1)"}));
}

TEST_F(RegistryTest, ClosingAModalWindowBelowTheTopChangesNoActivation)
{
    qxtest::CaptureSink sink(kModality);
    manager().setDeactivateAllButThis(w("A"), true);
    manager().setDeactivateAllButThis(w("B"), true);
    journal_.clear();
    // Counts the records written so far, so the ones from A's close can be taken on their own.
    const std::size_t before = sink.records().size();
    const std::string a = addr(w("A"));
    w("A")->close();
    EXPECT_EQ(journal_.lines(), Lines{"A.close()"});
    EXPECT_EQ(manager().modalityLevel(), 1u);
    EXPECT_EQ(manager().modalWindows(), std::vector<webwindow*>{w("B")});
    Lines messages = texts(sink);
    // The cast turns the size_t count into the signed type that iterator arithmetic takes.
    messages.erase(messages.begin(), messages.begin() + static_cast<long>(before));
    // Stops the test before the checks below index past the end.
    ASSERT_GE(messages.size(), 5u);
    EXPECT_EQ(messages[0], "In webwindowManager::deregisterWebWindow for window " + a);
    EXPECT_EQ(messages[1], "Found modal window");
    EXPECT_EQ(messages[2], "Current modality level decreased to: 1");
    EXPECT_EQ(messages[3], "This isn't the top-most modal window");
    EXPECT_EQ(messages[4], "Adjusting modality level for window " + a + " with modality level of 1");
    // Closing B, the last modal window, brings the counter back to 0 before TearDown.
    w("B")->close();
    EXPECT_EQ(manager().modalityLevel(), 0u);
}

TEST_F(RegistryTest, TheLevelCountsModalWindowsEachOnceAndFallsToZeroWhenNoneIsLeft)
{
    // Each way a modality ends, after the window was made modal twice.
    const struct {
        const char* name;
        std::function<void()> end;
    } endings[] = {
        {"ended", [this] { manager().setDeactivateAllButThis(w("A"), false); }},
        {"closed", [this] { w("A")->close(); }},
        {"closed with its parent",
         [this] {
             // Marking A's back end as closed and sweeping closed windows stands for A closing
             // together with its parent.
             backEnd("A").closed = true;
             manager().deregisterClosedWindows();
         }},
    };
    for (const auto& ending : endings) {
        SCOPED_TRACE(ending.name);
        manager().setDeactivateAllButThis(w("A"), true);
        // Making A modal a second time must not raise the counter again.
        manager().setDeactivateAllButThis(w("A"), true);
        EXPECT_EQ(manager().modalityLevel(), 1u);
        EXPECT_EQ(info("A").modalityLevel, 1u);
        manager().setDeactivateAllButThis(w("B"), true);
        EXPECT_EQ(manager().modalityLevel(), 2u);
        // A is already on the modal list, so the counter stays at 2 and A keeps its level of 1.
        manager().setDeactivateAllButThis(w("A"), true);
        EXPECT_EQ(manager().modalityLevel(), 2u);
        EXPECT_EQ(info("A").modalityLevel, 1u) << "a window modal already keeps its level";
        manager().setDeactivateAllButThis(w("B"), false);
        // The second ending of B's modality finds nothing to end.
        manager().setDeactivateAllButThis(w("B"), false);
        EXPECT_EQ(manager().modalityLevel(), 1u) << "a modality ends once";
        ending.end();
        EXPECT_EQ(manager().modalityLevel(), 0u);
        EXPECT_TRUE(manager().modalWindows().empty());
        // Both closing endings take A out of the registry, so A is made again with its old handler
        // for the next entry; the old window is reset first so it deregisters before the new one
        // registers.
        if (manager().windowCount() < 3u) {
            windows_["A"].reset();
            windows_["A"] = makeWindow("A", *handlers_["A"]);
        }
    }
}

TEST_F(RegistryTest, DeregisteringAnUnregisteredWindowWritesOneMessageAndChangesNothing)
{
    JournalHandler handler(journal_, "hX");
    auto stranger = makeWindow("X", handler);
    // Closing has already deregistered X, so the call below finds nothing to remove.
    stranger->close();
    journal_.clear();
    qxtest::CaptureSink sink(kModality);
    manager().deregisterWebWindow(stranger.get());
    // Exactly one record, the entry message; no window call and no change to the count follow.
    EXPECT_EQ(texts(sink), Lines{"In webwindowManager::deregisterWebWindow for window " + addr(stranger.get())});
    EXPECT_TRUE(journal_.lines().empty());
    EXPECT_EQ(manager().windowCount(), 3u);
}

TEST_F(RegistryTest, RegisteringTwiceKeepsTheEntryAndInstallsANewHandler)
{
    // A is deactivated first, so the test can show the existing entry is kept rather than rebuilt
    // as active.
    manager().setActivateWindow(w("A"), false);
    const auto first = backEnd("A").getWindowActivationHandler();
    journal_.clear();
    manager().registerWebWindow(w("A"));
    EXPECT_EQ(journal_.lines(), Lines{"A.setWindowActivationHandler()"});
    // The back end is given a new activation handler object in place of the first one.
    EXPECT_NE(backEnd("A").getWindowActivationHandler(), first);
    EXPECT_FALSE(info("A").isActive);
    EXPECT_EQ(info("A").modalityLevel, 0u);
    EXPECT_EQ(manager().windowCount(), 3u);
}

TEST_F(RegistryTest, PageRequestsThroughTheInstalledHandlerReachTheManager)
{
    // The handler the manager installed in B's back end; page requests go through it to the
    // manager on B's behalf.
    auto activation = backEnd("B").getWindowActivationHandler();
    ASSERT_TRUE(activation);
    activation->requestWindowAsModal(true);
    EXPECT_EQ(manager().modalWindows(), std::vector<webwindow*>{w("B")});
    activation->requestWindowAsModal(false);
    EXPECT_TRUE(manager().modalWindows().empty());

    journal_.clear();
    activation->requestActivateWindow(false);
    // Only the first line is checked; the broadcast to every window follows it.
    EXPECT_EQ(journal_.lines().front(), "B.setActivateWindow(0)");
    activation->requestActivateAllWindows(true);
    for (const auto& n : order())
        EXPECT_TRUE(info(n).isActive);

    // Once the window has gone, its old handler no longer acts for that address.
    windows_.at("B")->close();
    journal_.clear();
    activation->requestActivateWindow(false);
    activation->requestWindowAsModal(true);
    EXPECT_TRUE(journal_.lines().empty());
    EXPECT_EQ(manager().modalityLevel(), 0u);
}

TEST_F(RegistryTest, ModalityChannelOffWritesNothing)
{
    // Masks the channel off after SetUp opened it, so not even modality changes produce records.
    foundation::log::set_channel_mask(kModality, 0);
    qxtest::CaptureSink sink(kModality);
    manager().setDeactivateAllButThis(w("A"), true);
    w("A")->close();
    EXPECT_TRUE(sink.records().empty());
}

TEST_F(RegistryTest, AHandlerMayCloseAndDestroyAWindowWhileAnOperationRuns)
{
    bool done = false;
    // Shared, so the flag outlives C's back end and can be read after it is destroyed.
    auto cDestroyed = std::make_shared<bool>(false);
    backEnd("C").destroyed = cDestroyed;
    // A's handler closes and destroys C the first time it is told the all-active flag, which
    // happens inside setActivateAllWindows(false) while the manager is still visiting windows.
    handlers_.at("A")->onFlag = [&](const std::string& name, bool) {
        if (name != "isAllActive" || done)
            return;
        done = true;
        windows_.at("C")->close();
        windows_.at("C").reset();
    };
    manager().setActivateAllWindows(false);
    EXPECT_TRUE(*cDestroyed);
    // Removes the null entry left by the handler's reset.
    windows_.erase("C");
    const Lines all = journal_.lines();
    const auto closed = std::find(all.begin(), all.end(), "C.close()");
    ASSERT_NE(closed, all.end());
    // rfind with position 0 is a starts-with test: no call may reach C once it has been closed.
    for (auto it = closed + 1; it != all.end(); ++it)
        EXPECT_NE(it->rfind("C.", 0), 0u) << "call after close: " << *it;
    EXPECT_EQ(manager().windowCount(), 2u);
}

// A host handler hides a window, which needs the back end's window-map lock,
// while the back end's reader holds that lock and hands a page request to the
// manager. With calls made under the registry lock these two would wait on
// each other for ever.
TEST_F(RegistryTest, HandlerThatHidesAWindowDoesNotDeadlockWithTheReader)
{
    // Stands for the back end's window-map lock.
    std::recursive_mutex windowMap;
    // Hiding C blocks for as long as another thread holds that lock.
    backEnd("C").onHide = [&] { std::lock_guard<std::recursive_mutex> lock(windowMap); };
    auto activationOfB = backEnd("B").getWindowActivationHandler();

    std::promise<void> inHandler;
    std::promise<void> readerHolds;
    // exchange makes only the first false all-active flag act; later flags and true flags are
    // ignored.
    std::atomic<bool> first{true};
    // Runs on the host thread inside setActivateAllWindows: it signals the reader, waits until the
    // reader holds the lock, then hides C, which blocks until the reader's request has returned
    // and the lock is released.
    handlers_.at("A")->onFlag = [&](const std::string& name, bool value) {
        if (name != "isAllActive" || value || !first.exchange(false))
            return;
        inHandler.set_value();
        readerHolds.get_future().wait();
        windows_.at("C")->hide();
    };

    std::promise<void> hostDone;
    std::promise<void> readerDone;
    auto hostFinished = hostDone.get_future();
    auto readerFinished = readerDone.get_future();
    std::thread host([&] {
        manager().setActivateAllWindows(false);
        hostDone.set_value();
    });
    std::thread reader([&] {
        // Takes the lock only once the host is inside the handler, and then sends B's request
        // while still holding it.
        inHandler.get_future().wait();
        std::lock_guard<std::recursive_mutex> lock(windowMap);
        readerHolds.set_value();
        activationOfB->requestActivateWindow(true);
        readerDone.set_value();
    });

    // After 20 seconds without both threads finishing, the threads are detached, because joining
    // them would wait for ever, and the test fails.
    const auto limit = std::chrono::seconds(20);
    const bool ok = hostFinished.wait_for(limit) == std::future_status::ready &&
                    readerFinished.wait_for(limit) == std::future_status::ready;
    if (!ok) {
        host.detach();
        reader.detach();
        FAIL() << "the host and the reader wait on each other";
    }
    host.join();
    reader.join();
    EXPECT_FALSE(journal_.linesOf("C.hide()").empty());
    // B's request went through and activated B.
    EXPECT_TRUE(info("B").isActive);
}

// A host thread's registry call is inside window C's back end, which goes on
// to use C's host handler (as the real back end does), when another thread
// destroys C and then frees that handler.
TEST_F(RegistryTest, AWindowIsNotDestroyedUnderACallThatAnotherThreadMakesIntoIt)
{
    // A handler whose destructor clears alive, so the call below can record whether the handler
    // had already been destroyed when it was used.
    struct CheckedHandler : JournalHandler {
        using JournalHandler::JournalHandler;
        ~CheckedHandler() override { alive = false; }
        std::atomic<bool> alive{true};
    };
    auto handlerC = std::make_unique<CheckedHandler>(journal_, "hC2");
    // The old C is destroyed before the new one is made, so it deregisters before its replacement
    // registers.
    windows_.at("C").reset();
    windows_.at("C") = makeWindow("C", *handlerC);

    std::promise<void> inCall;
    std::promise<void> destroyed;
    std::atomic<bool> used{false};
    std::atomic<bool> usedAlive{false};
    CheckedHandler* seen = handlerC.get();
    // Runs inside the host thread's setActivateAllWindows call; used lets only the first call act.
    backEnd("C").onSetActivate = [&] {
        if (used.exchange(true))
            return;
        inCall.set_value();
        // Give the destruction every chance to run ahead of this call.
        destroyed.get_future().wait_for(std::chrono::milliseconds(300));
        // If C's destruction is held back until this call returns, the wait above times out and
        // alive is still true here.
        usedAlive = seen->alive.load();
        seen->onWindowFlagChanged("isWindowActive", false);
    };
    std::thread host([&] { manager().setActivateAllWindows(false); });
    inCall.get_future().wait();
    std::thread destroyer([&] {
        // destroyed is signalled only after both the window and its handler have been destroyed.
        windows_.at("C").reset();
        handlerC.reset();
        destroyed.set_value();
    });
    destroyer.join();
    host.join();
    windows_.erase("C");
    EXPECT_TRUE(usedAlive) << "the window was destroyed under the call";
}

}  // namespace
