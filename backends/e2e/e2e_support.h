#pragma once

// Helpers for the end-to-end tests and tools that drive the real
// browser-window executable: a recording event handler that can be waited
// on, local test pages and screenshot pixels. Temporary folders, waiting,
// processes and windows on the display come from qxtest/.

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <mutex>
#include <string>
#include <vector>

#include "IEventHandler.h"
#include "qxtest/process_tree.h"
#include "qxtest/temp_dir.h"
#include "qxtest/wait.h"
#include "qxtest/x11_windows.h"

namespace qxe2e {

using Clock = std::chrono::steady_clock;
// Generous: the first window of a run starts the executable and its engine.
constexpr std::chrono::milliseconds kWaitLimit = qxtest::kDefaultWaitLimit;

// One handler call, as text, with the values a test may want to inspect.
struct Call {
    std::string text;
    std::vector<std::uint8_t> bytes;  // screenshot data
    int width = 0;
    int height = 0;
};

// Records every handler call; tests wait on the record with a time limit.
class RecordingHandler : public webwindow_util::IEventHandler {
public:
    void onWindowPropertyChanged(const char* name, std::string value) override
    {
        add(std::string("property:") + name + "=" + value);
    }
    void onWindowFlagChanged(const char* name, bool value) override
    {
        add(std::string("flag:") + name + "=" + (value ? "1" : "0"));
    }
    void onPositionReceived(std::vector<int> r) override { add("positionReceived:" + join(r)); }
    void onOuterPositionReceived(std::vector<int> r) override { add("outerPositionReceived:" + join(r)); }
    void onPositionChanged(int x, int y, int w, int h, bool completed) override
    {
        add("positionChanged:" + join({x, y, w, h, completed ? 1 : 0}));
    }
    void onOuterPositionChanged(int x, int y, int w, int h, bool completed) override
    {
        add("outerPositionChanged:" + join({x, y, w, h, completed ? 1 : 0}));
    }
    void onWindowClosing() override { add("windowClosing"); }
    void onDownloadEvent(std::string event, std::string value) override { add("download:" + event + "=" + value); }
    void onLoadFinished() override { add("loadFinished"); }
    void onRenderProcessExit() override { add("renderProcessExit"); }
    void onFocusChanged(bool gained) override { add(std::string("focus:") + (gained ? "1" : "0")); }
    void onJavaScriptReturn(bool failed, std::string result) override
    {
        add(std::string("jsReturn:") + (failed ? "1" : "0") + "=" + result);
    }
    void onTitleUpdated(std::string title) override { add("title:" + title); }
    void onScreenshot(std::vector<std::uint8_t> data, int width, int height) override
    {
        Call call;
        call.text = "screenshot:" + std::to_string(width) + "x" + std::to_string(height);
        call.bytes = std::move(data);
        call.width = width;
        call.height = height;
        add(std::move(call));
    }
    void onPdfPrintFinished(bool success) override { add(std::string("pdf:") + (success ? "1" : "0")); }
    void onWindowCreated(std::string url, int windowId, bool isPopUp, unsigned long handle) override
    {
        add("created:" + std::to_string(windowId) + "," + (isPopUp ? "1" : "0") + "," + url);
    }
    void onZoomLevelChanged(int level) override { add("zoom:" + std::to_string(level)); }
    void onFilesDropped(std::vector<std::string> paths) override { add("dropped:" + std::to_string(paths.size())); }
    void onMaxSizeChanged(int w, int h) override { add("maxSize:" + join({w, h})); }
    void onMinSizeChanged(int w, int h) override { add("minSize:" + join({w, h})); }
    void onUserActivity() override { add("userActivity"); }

    std::vector<std::string> texts() const
    {
        std::lock_guard<std::mutex> lock(mutex_);
        std::vector<std::string> out;
        for (const auto& c : calls_)
            out.push_back(c.text);
        return out;
    }
    std::size_t size() const
    {
        std::lock_guard<std::mutex> lock(mutex_);
        return calls_.size();
    }
    Call at(std::size_t index) const
    {
        std::lock_guard<std::mutex> lock(mutex_);
        return calls_.at(index);
    }
    // Index of the first call at or after `from` for which `match` holds,
    // waiting up to `limit`; -1 when none came in time.
    long waitFor(const std::function<bool(const std::string&)>& match, std::size_t from = 0,
                 std::chrono::milliseconds limit = kWaitLimit) const
    {
        std::unique_lock<std::mutex> lock(mutex_);
        long found = -1;
        changed_.wait_for(lock, limit, [&] {
            for (std::size_t i = from; i < calls_.size(); ++i)
                if (match(calls_[i].text)) {
                    found = static_cast<long>(i);
                    return true;
                }
            return false;
        });
        return found;
    }
    long waitFor(const std::string& text, std::size_t from = 0, std::chrono::milliseconds limit = kWaitLimit) const
    {
        return waitFor([&](const std::string& t) { return t == text; }, from, limit);
    }
    long waitForPrefix(const std::string& prefix, std::size_t from = 0,
                       std::chrono::milliseconds limit = kWaitLimit) const
    {
        return waitFor([&](const std::string& t) { return t.compare(0, prefix.size(), prefix) == 0; }, from, limit);
    }
    // Number of calls equal to `text` so far.
    std::size_t count(const std::string& text) const
    {
        std::lock_guard<std::mutex> lock(mutex_);
        std::size_t n = 0;
        for (const auto& c : calls_)
            n += c.text == text ? 1 : 0;
        return n;
    }
    // Runs after every recorded call, on the thread that made it.
    void setOnCall(std::function<void(const std::string&)> hook)
    {
        std::lock_guard<std::mutex> lock(mutex_);
        onCall_ = std::move(hook);
    }
    std::string dump() const
    {
        std::string out;
        for (const auto& t : texts())
            out += "  " + t + "\n";
        return out;
    }

private:
    void add(std::string text)
    {
        Call call;
        call.text = std::move(text);
        add(std::move(call));
    }
    void add(Call call)
    {
        std::function<void(const std::string&)> hook;
        const std::string text = call.text;
        {
            std::lock_guard<std::mutex> lock(mutex_);
            calls_.push_back(std::move(call));
            hook = onCall_;
        }
        changed_.notify_all();
        if (hook)
            hook(text);
    }
    static std::string join(const std::vector<int>& values)
    {
        std::string out;
        for (std::size_t i = 0; i < values.size(); ++i)
            out += (i ? "," : "") + std::to_string(values[i]);
        return out;
    }

    mutable std::mutex mutex_;
    mutable std::condition_variable changed_;
    std::vector<Call> calls_;
    std::function<void(const std::string&)> onCall_;
};

// The page of known colours: the upper half pure red, the lower half pure blue.
inline std::string colourPage()
{
    return "<!DOCTYPE html><html><head><title>colours</title><style>"
           "html,body{margin:0;padding:0;height:100%;overflow:hidden}"
           "div{position:absolute;left:0;width:100%;height:50%}"
           "</style></head><body>"
           "<div style='top:0;background:#ff0000'></div>"
           "<div style='top:50%;background:#0000ff'></div>"
           "</body></html>";
}

inline std::string plainPage(const std::string& title)
{
    return "<!DOCTYPE html><html><head><title>" + title + "</title></head><body><p>" + title + "</p></body></html>";
}

// Red, green and blue of the screenshot pixel at (x, y), y counted from the
// top of the image. The bytes hold all red values, then all green, then all
// blue, with rows from the bottom of the image to the top.
struct Rgb {
    int r = -1, g = -1, b = -1;
};
inline Rgb screenshotPixel(const Call& shot, int x, int y)
{
    const std::size_t plane = static_cast<std::size_t>(shot.width) * static_cast<std::size_t>(shot.height);
    if (shot.bytes.size() != 3 * plane || x < 0 || y < 0 || x >= shot.width || y >= shot.height)
        return {};
    const std::size_t at = static_cast<std::size_t>(shot.height - 1 - y) * shot.width + x;
    return {shot.bytes[at], shot.bytes[plane + at], shot.bytes[2 * plane + at]};
}

}  // namespace qxe2e
