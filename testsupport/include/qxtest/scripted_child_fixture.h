#pragma once

// Helpers for the tests that drive the out-of-process back end against its
// scripted child (backends/tests/scripted_child.cpp): a temporary folder per
// test, the child's log, a recording event handler and a fixture that points
// the back end at the child, whose path the library (qxtestsupport_backends)
// defines as QX_SCRIPTED_CHILD.

#include <gtest/gtest.h>

#include <chrono>
#include <cstddef>
#include <fstream>
#include <functional>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "BrowserAppProcess.h"
#include "IEventHandler.h"
#include "cefclient_messages.pb.h"
#include "qxtest/event_recorder.h"
#include "qxtest/hex.h"
#include "qxtest/temp_dir.h"
#include "webwindowManager_extprocess.h"
#include "webwindow_extprocess.h"

namespace qxtest {

using Clock = std::chrono::steady_clock;
constexpr std::chrono::milliseconds kWaitLimit{20000};

// The scripted child's "!raw" argument that makes it send `messages`.
std::string rawFrames(const std::vector<cefclient_messages::windowMessage>& messages);

// One frame as the scripted child received it.
struct Received {
    long long timeUs = 0;
    std::string payload;
    cefclient_messages::windowMessage message;
    bool parsed = false;

    // A short name for what the message carries: the command word, or the
    // name of the field that is set.
    std::string kind() const;
};

// What the scripted child wrote to its log.
struct ChildLog {
    struct Start {
        int pid = 0;
        int holderPid = 0;
        std::vector<std::string> args;
        std::string preload;
        std::string cwd;
    };
    std::vector<Start> starts;
    std::vector<Received> received;
    std::vector<std::pair<long long, int>> replies;  // time, window id

    static ChildLog read(const std::string& dir);

    std::vector<std::string> kinds(int windowId) const;

    const Received* find(int windowId, const std::string& kind, std::size_t from = 0) const;
};

// Waits until the child's log satisfies `condition`; fails the test otherwise.
ChildLog waitForLog(const std::string& dir, const std::function<bool(const ChildLog&)>& condition, const char* what);

// Records every handler call as one text line ("onTitleUpdated(text)").
// The scripted child answers the scripts that drive it with "!ok"; those
// answers are its own, not the test's, and are left out.
class RecordingHandler : public EventRecorder {
public:
    RecordingHandler() : EventRecorder(kWaitLimit) {}
    void onJavaScriptReturn(bool failed, std::string result) override;
};

// Points the back end at the scripted child with a fresh folder per test.
class BackendTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        auto* manager = webwindowManager_extprocess::Instance();
        ASSERT_FALSE(manager->hasBrowserProcess()) << "a previous test left a browser process";
        BrowserProcessSettings settings;
        settings.executablePath = QX_SCRIPTED_CHILD;
        settings.startupTimeoutMs = 15000;
        settings.creationTimeoutMs = 15000;
        settings.stopTimeoutMs = 15000;
        manager->setSettings(settings);
        manager->setStartupOptions(testOption());
        manager->setProxyCredentials("");
    }
    void TearDown() override
    {
        // A test that failed half-way must not leave its child behind.
        webwindowManager_extprocess::Instance()->closeBrower();
    }

    std::string testOption() const { return "--qx-test-dir=" + dir_.path(); }
    const std::string& dir() const { return dir_.path(); }

    void writeScript(const std::string& text) const { std::ofstream(dir_.path() + "/script") << text; }

    void setTimeouts(long startup, long creation, long stop) const
    {
        auto* manager = webwindowManager_extprocess::Instance();
        BrowserProcessSettings settings = manager->settings();
        settings.startupTimeoutMs = startup;
        settings.creationTimeoutMs = creation;
        settings.stopTimeoutMs = stop;
        manager->setSettings(settings);
    }

    std::unique_ptr<webwindow_extprocess> makeWindow(webwindow_util::IEventHandler& handler,
                                                     webwindow_defs::_WindowPosition position = {10, 20, 300, 200},
                                                     int parentId = 0, std::vector<std::string> certificates = {},
                                                     std::string proxyCredentials = "", std::string windowType = "")
    {
        return std::make_unique<webwindow_extprocess>(handler, "https://example.test/", "", 0, position, windowType,
                                                      certificates, false, webwindow_defs::TopLeft, "",
                                                      proxyCredentials, "", "/tmp/cache-for-test", true, "", parentId);
    }

private:
    TempDir dir_{"qxbackend-test-"};
};

}  // namespace qxtest
