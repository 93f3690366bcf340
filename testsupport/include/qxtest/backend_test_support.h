#pragma once

// Helpers for the tests that drive the out-of-process back end against its
// scripted child (backends/tests/scripted_child.cpp): a temporary folder per
// test, the child's log, a recording event handler and a fixture that points
// the back end at the child, whose path the test program defines as
// QX_SCRIPTED_CHILD.

#include <gtest/gtest.h>

#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cerrno>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <memory>
#include <mutex>
#include <sstream>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "BrowserAppProcess.h"
#include "IEventHandler.h"
#include "IWindowActivationHandler.h"
#include "cefclient_messages.pb.h"
#include "qxtest/hex.h"
#include "qxtest/event_recorder.h"
#include "qxtest/temp_dir.h"
#include "webwindowManager_extprocess.h"
#include "webwindow_extprocess.h"

namespace qxtest {

using Clock = std::chrono::steady_clock;
constexpr std::chrono::milliseconds kWaitLimit{20000};

// The scripted child's "!raw" argument that makes it send `messages`.
inline std::string rawFrames(const std::vector<cefclient_messages::windowMessage>& messages)
{
    std::string list;
    for (const auto& m : messages)
        list += (list.empty() ? "" : ";") + toHex(m.SerializeAsString());
    return list;
}

// One frame as the scripted child received it.
struct Received {
    long long timeUs = 0;
    std::string payload;
    cefclient_messages::windowMessage message;
    bool parsed = false;

    // A short name for what the message carries: the command word, or the
    // name of the field that is set.
    std::string kind() const
    {
        if (!parsed)
            return "raw:" + payload;
        const auto& m = message;
        if (m.has_set_command())
            return m.set_command().command();
        if (m.has_new_window())
            return "newWindow";
        if (m.has_allow_certificate())
            return "allowCertificate";
        if (m.has_set_position())
            return "setPosition";
        if (m.has_set_outer_position())
            return "setOuterPosition";
        if (m.has_set_title())
            return "setTitle";
        if (m.has_set_icon())
            return "setIcon";
        if (m.has_set_url())
            return "setURL";
        if (m.has_set_zoom_level())
            return "setZoomLevel";
        if (m.has_execute_js())
            return "executeJS";
        if (m.has_set_download_dir())
            return "setDownloadDir";
        if (m.has_set_all_windows_activated())
            return "setAllWindowsActivated";
        if (m.has_set_window_modal())
            return "setWindowModal";
        if (m.has_set_max_size())
            return "setMaxSize";
        if (m.has_set_min_size())
            return "setMinSize";
        if (m.has_set_drag_drop())
            return "setDragDrop";
        if (m.has_set_on_top())
            return "setOnTop";
        if (m.has_print_to_pdf())
            return "printToPDF";
        return "other";
    }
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

    static ChildLog read(const std::string& dir)
    {
        ChildLog log;
        std::ifstream in(dir + "/log.txt");
        std::string line;
        while (std::getline(in, line)) {
            if (line.size() < 2)
                continue;
            const char tag = line[0];
            const std::string rest = line.substr(2);
            if (tag == 'S') {
                Start start;
                start.pid = std::atoi(rest.c_str());
                log.starts.push_back(start);
            } else if (tag == 'A' && !log.starts.empty()) {
                log.starts.back().args.push_back(rest);
            } else if (tag == 'P' && !log.starts.empty()) {
                log.starts.back().preload = rest;
            } else if (tag == 'G' && !log.starts.empty()) {
                log.starts.back().holderPid = std::atoi(rest.c_str());
            } else if (tag == 'C' && !log.starts.empty()) {
                log.starts.back().cwd = rest;
            } else if (tag == 'M') {
                Received r;
                std::istringstream words(rest);
                std::string hex;
                words >> r.timeUs >> hex;
                r.payload = fromHex(hex);
                r.parsed = r.message.ParseFromString(r.payload);
                log.received.push_back(r);
            } else if (tag == 'R') {
                std::istringstream words(rest);
                long long t = 0;
                int id = 0;
                words >> t >> id;
                log.replies.emplace_back(t, id);
            }
        }
        return log;
    }

    std::vector<std::string> kinds(int windowId) const
    {
        std::vector<std::string> out;
        for (const auto& r : received)
            if (r.parsed && r.message.window_id() == windowId)
                out.push_back(r.kind());
        return out;
    }

    const Received* find(int windowId, const std::string& kind, std::size_t from = 0) const
    {
        for (std::size_t i = from; i < received.size(); ++i)
            if (received[i].parsed && received[i].message.window_id() == windowId && received[i].kind() == kind)
                return &received[i];
        return nullptr;
    }
};

// Waits until the child's log satisfies `condition`; fails the test otherwise.
inline ChildLog waitForLog(const std::string& dir, const std::function<bool(const ChildLog&)>& condition,
                           const char* what)
{
    const auto deadline = Clock::now() + kWaitLimit;
    for (;;) {
        ChildLog log = ChildLog::read(dir);
        if (condition(log))
            return log;
        if (Clock::now() > deadline) {
            ADD_FAILURE() << "Timed out waiting for the child: " << what;
            return log;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
}

// Records every handler call as one text line ("onTitleUpdated(text)").
// The scripted child answers the scripts that drive it with "!ok"; those
// answers are its own, not the test's, and are left out.
class RecordingHandler : public EventRecorder {
public:
    RecordingHandler() : EventRecorder(Style::Call, kWaitLimit) {}
    void onJavaScriptReturn(bool failed, std::string result) override
    {
        if (!failed && result == "!ok")
            return;
        EventRecorder::onJavaScriptReturn(failed, std::move(result));
    }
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
