#pragma once

// A host event handler for tests that records every call as a line of text
// and lets the test wait, with a time limit, for the calls it expects.

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "IEventHandler.h"
#include "qxtest/wait.h"

namespace qxtest {

// One handler call: its text and the values a test may want to inspect.
struct RecordedCall {
    std::string text;
    std::vector<std::uint8_t> bytes;  // screenshot data
    int width = 0;
    int height = 0;
};

class EventRecorder : public webwindow_util::IEventHandler {
public:
    // Every call is written with its name and all its arguments:
    // "onWindowFlagChanged(name,1)", "onWindowCreated(url,id,1,handle)".
    // A screenshot's bytes stay out of the text, "onScreenshot(WxH)"; they
    // are in RecordedCall.
    // `waitLimit`: how long the waits below wait when the test gives no limit.
    explicit EventRecorder(std::chrono::milliseconds waitLimit = kDefaultWaitLimit);

    void onWindowPropertyChanged(const char* name, std::string value) override;
    void onWindowFlagChanged(const char* name, bool value) override;
    void onPositionReceived(std::vector<int> rect) override;
    void onOuterPositionReceived(std::vector<int> rect) override;
    void onPositionChanged(int x, int y, int width, int height, bool completed) override;
    void onOuterPositionChanged(int x, int y, int width, int height, bool completed) override;
    void onWindowClosing() override;
    void onDownloadEvent(std::string event, std::string value) override;
    void onLoadFinished() override;
    void onRenderProcessExit() override;
    void onFocusChanged(bool gained) override;
    void onJavaScriptReturn(bool failed, std::string result) override;
    void onTitleUpdated(std::string title) override;
    void onScreenshot(std::vector<std::uint8_t> data, int width, int height) override;
    void onPdfPrintFinished(bool success) override;
    void onWindowCreated(std::string url, int windowId, bool isPopUp, unsigned long handle) override;
    void onZoomLevelChanged(int level) override;
    void onFilesDropped(std::vector<std::string> paths) override;
    void onMaxSizeChanged(int width, int height) override;
    void onMinSizeChanged(int width, int height) override;
    void onUserActivity() override;

    // The texts of the calls so far.
    std::vector<std::string> calls() const;
    std::vector<std::string> texts() const { return calls(); }
    std::size_t size() const;
    RecordedCall at(std::size_t index) const;
    // Number of calls equal to `text` so far.
    std::size_t count(const std::string& text) const;
    void clear();
    // The calls, one indented line each, for failure messages.
    std::string dump() const;

    // Whether a call equal to `text` came, waiting up to the limit.
    bool waitFor(const std::string& text, std::optional<std::chrono::milliseconds> limit = std::nullopt) const;
    // Whether `text` came `count` times, waiting up to the limit.
    bool waitForCount(const std::string& text, std::size_t count,
                      std::optional<std::chrono::milliseconds> limit = std::nullopt) const;
    // Index of the first call at or after `from` for which `match` holds,
    // waiting up to the limit; -1 when none came in time.
    long indexOf(const std::function<bool(const std::string&)>& match, std::size_t from = 0,
                 std::optional<std::chrono::milliseconds> limit = std::nullopt) const;
    long indexOf(const std::string& text, std::size_t from = 0,
                 std::optional<std::chrono::milliseconds> limit = std::nullopt) const;
    long indexOfPrefix(const std::string& prefix, std::size_t from = 0,
                       std::optional<std::chrono::milliseconds> limit = std::nullopt) const;

    // Runs after every recorded call, on the thread that made it.
    void setOnCall(std::function<void(const std::string&)> hook);

private:
    void add(std::string text);
    void add(RecordedCall call);

    const std::chrono::milliseconds waitLimit_;
    mutable std::mutex mutex_;
    mutable std::condition_variable changed_;
    std::vector<RecordedCall> calls_;
    std::function<void(const std::string&)> onCall_;
};

}  // namespace qxtest
