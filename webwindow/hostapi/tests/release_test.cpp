// The manager after its release, as during the static destruction of the
// library: nothing reaches a destroyed object and windows still work.

#include "qxtest/capture_sink.h"
#include "foundation/log/diagnostic_logger.h"
#include "hostapi_test_support.h"

#include <atomic>
#include <thread>

namespace qxreleasetest {
// External, so that the stores are kept and the leak checker sees them
// reachable; never freed, so nothing is destroyed under the running thread.
webwindow* g_leftOpen = nullptr;
// Kept on the heap and never destroyed, because destroying a joinable std::thread calls
// std::terminate.
std::thread* g_requester = nullptr;
qxtest::Journal* g_journal = nullptr;
std::shared_ptr<qxtest::RecordingFactory>* g_factory = nullptr;
qxtest::JournalHandler* g_handler = nullptr;
std::shared_ptr<webwindow_util::IWindowActivationHandler>* g_activation = nullptr;

}  // namespace qxreleasetest

namespace {

using qxtest::Journal;
using qxtest::JournalHandler;
using qxtest::RecordingFactory;
using Lines = std::vector<std::string>;
using namespace qxreleasetest;

// A process that ends with windows still registered and modal while a back-end
// thread keeps handing page requests to the manager through the exit.
TEST(ReleaseDeathTest, ExitingWithLiveWindowsAndRequestsInFlightIsClean)
{
    // EXPECT_EXIT runs the block in a child process, and the test passes only if that process
    // exits with code 0 while the requester thread is still calling the manager.
    EXPECT_EXIT(
        {
            // Nothing of the test's own may be destroyed under the thread.
            auto* journal = g_journal = new Journal;
            auto* factory = g_factory =
                new std::shared_ptr<RecordingFactory>(std::make_shared<RecordingFactory>(*journal));
            webwindow_hostapi::setBackEndFactory(*factory);
            auto* handler = g_handler = new JournalHandler(*journal, "h");
            (*factory)->nextName = "A";
            g_leftOpen = new webwindow(*handler, "u", webwindow_defs::_WindowPosition{}, webwindow_defs::TopLeft, "",
                                       Lines{}, false, webwindow_defs::ExtProcess, "", 0);
            webwindowManager::webwindowManagerInstance()->setDeactivateAllButThis(g_leftOpen, true);
            auto* activation = g_activation = new std::shared_ptr<webwindow_util::IWindowActivationHandler>(
                (*factory)->made.front().lock()->getWindowActivationHandler());
            auto* started = new std::atomic<bool>(false);
            g_requester = new std::thread([activation, started] {
                // The loop never ends; started is set after the first pair of requests, so
                // std::exit runs the static destructors with requests still arriving.
                for (;;) {
                    (*activation)->requestActivateAllWindows(true);
                    (*activation)->requestWindowAsModal(true);
                    *started = true;
                }
            });
            while (!*started)
                std::this_thread::yield();
            std::exit(0);
        },
        ::testing::ExitedWithCode(0), "");
}

TEST(Release, WindowsAndPageRequestsAfterTheReleaseTouchNoManager)
{
    Journal journal;
    auto factory = std::make_shared<RecordingFactory>(journal);
    // The factory that was in place is kept and put back at the end of the test.
    auto previous = webwindow_hostapi::setBackEndFactory(factory);
    JournalHandler handler(journal, "h");

    factory->nextName = "A";
    auto a = std::make_unique<webwindow>(handler, "u", webwindow_defs::_WindowPosition{}, webwindow_defs::TopLeft, "",
                                         Lines{}, false, webwindow_defs::ExtProcess, "", 0);
    factory->nextName = "B";
    auto b = std::make_unique<webwindow>(handler, "u", webwindow_defs::_WindowPosition{}, webwindow_defs::TopLeft, "",
                                         Lines{}, false, webwindow_defs::ExtProcess, "", 0);
    // The weak pointer shows later whether the manager has been deleted, while held keeps it alive
    // until then.
    std::weak_ptr<webwindowManager> weak = webwindowManager::webwindowManagerInstance();
    auto held = weak.lock();
    held->setDeactivateAllButThis(a.get(), true);
    std::shared_ptr<webwindow_util::IWindowActivationHandler> activation;
    // Only back ends that still exist are looked at; the one named A supplies the activation
    // handler.
    for (auto& m : factory->made)
        if (auto backEnd = m.lock())
            if (backEnd->name() == "A")
                activation = backEnd->getWindowActivationHandler();
    ASSERT_TRUE(activation);

    webwindowManager::releaseInstance();
    // Opens every manager channel fully after the release, so any record still written would be
    // captured.
    foundation::log::set_channel_mask("webwindowmanager::*", 0xffffffffu);
    qxtest::CaptureSink sink("webwindowmanager::functions");

    EXPECT_EQ(webwindowManager::webwindowManagerInstance(), nullptr);
    EXPECT_TRUE(sink.records().empty()) << "no trace once released";
    // The released manager still lists A and B for the one who holds it.
    EXPECT_EQ(held->windowCount(), 2u) << "a holder keeps the manager";

    journal.clear();
    // None of these requests reaches a window after the release.
    activation->requestActivateWindow(false);
    activation->requestActivateAllWindows(false);
    activation->requestWindowAsModal(false);
    EXPECT_TRUE(journal.lines().empty());

    a->close();
    // Only the back end's close is journaled; the manager takes no part.
    EXPECT_EQ(journal.lines(), Lines{"A.close()"});
    a.reset();

    factory->nextName = "C";
    webwindow c(handler, "u", webwindow_defs::_WindowPosition{}, webwindow_defs::TopLeft, "", Lines{}, false,
                webwindow_defs::ExtProcess, "", 0);
    c.show();
    // The count is still 2 after A was closed and destroyed, so neither A's removal nor C's
    // creation reached the released manager.
    EXPECT_EQ(held->windowCount(), 2u) << "no registry to join any more";

    held.reset();
    // Dropping held, the last reference, deletes the manager.
    EXPECT_TRUE(weak.expired()) << "the last holder deleted the manager";
    b.reset();  // its destructor finds no manager
    // A request through the old handler after the manager has been deleted.
    activation->requestActivateWindow(true);
    // The mask and the factory are put back so later tests start as before.
    foundation::log::set_channel_mask("webwindowmanager::*", 0);
    webwindow_hostapi::setBackEndFactory(previous);
}

}  // namespace
