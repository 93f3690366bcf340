#pragma once

// Helpers for the end-to-end tests and tools that drive the real
// browser-window executable: a recording event handler that can be waited
// on, local test pages, a window manager on the test display, and process
// inspection through /proc.

#include <dirent.h>
#include <signal.h>
#include <sys/types.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <mutex>
#include <sstream>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "IEventHandler.h"
#include "process_tree.h"

namespace qxe2e {

using Clock = std::chrono::steady_clock;
// Generous: the first window of a run starts the executable and its engine.
constexpr std::chrono::milliseconds kWaitLimit{30000};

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
        std::lock_guard<std::mutex> lock(_mutex);
        std::vector<std::string> out;
        for (const auto& c : _calls)
            out.push_back(c.text);
        return out;
    }
    std::size_t size() const
    {
        std::lock_guard<std::mutex> lock(_mutex);
        return _calls.size();
    }
    Call at(std::size_t index) const
    {
        std::lock_guard<std::mutex> lock(_mutex);
        return _calls.at(index);
    }
    // Index of the first call at or after `from` for which `match` holds,
    // waiting up to `limit`; -1 when none came in time.
    long waitFor(const std::function<bool(const std::string&)>& match, std::size_t from = 0,
                 std::chrono::milliseconds limit = kWaitLimit) const
    {
        std::unique_lock<std::mutex> lock(_mutex);
        long found = -1;
        _changed.wait_for(lock, limit, [&] {
            for (std::size_t i = from; i < _calls.size(); ++i)
                if (match(_calls[i].text)) {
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
        return waitFor([&](const std::string& t) { return t.compare(0, prefix.size(), prefix) == 0; }, from,
                       limit);
    }
    // Number of calls equal to `text` so far.
    std::size_t count(const std::string& text) const
    {
        std::lock_guard<std::mutex> lock(_mutex);
        std::size_t n = 0;
        for (const auto& c : _calls)
            n += c.text == text ? 1 : 0;
        return n;
    }
    // Runs after every recorded call, on the thread that made it.
    void setOnCall(std::function<void(const std::string&)> hook)
    {
        std::lock_guard<std::mutex> lock(_mutex);
        _onCall = std::move(hook);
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
            std::lock_guard<std::mutex> lock(_mutex);
            _calls.push_back(std::move(call));
            hook = _onCall;
        }
        _changed.notify_all();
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

    mutable std::mutex _mutex;
    mutable std::condition_variable _changed;
    std::vector<Call> _calls;
    std::function<void(const std::string&)> _onCall;
};

// A fresh folder under /tmp, removed with its content.
class TempDir {
public:
    TempDir()
    {
        char pattern[] = "/tmp/qxe2e-XXXXXX";
        const char* made = ::mkdtemp(pattern);
        if (made == nullptr)
            throw std::runtime_error("mkdtemp failed");
        _path = made;
    }
    ~TempDir() { std::system(("rm -rf '" + _path + "'").c_str()); }
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;
    const std::string& path() const { return _path; }

    // Writes `html` to `name` and returns its file URL.
    std::string page(const std::string& name, const std::string& html) const
    {
        std::ofstream(_path + "/" + name) << html;
        return "file://" + _path + "/" + name;
    }

private:
    std::string _path;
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
    return "<!DOCTYPE html><html><head><title>" + title + "</title></head><body><p>" + title +
           "</p></body></html>";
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

// Waits up to `limit` for `condition`, checking every few milliseconds.
inline bool pollUntil(const std::function<bool()>& condition, std::chrono::milliseconds limit = kWaitLimit)
{
    const auto deadline = Clock::now() + limit;
    while (!condition()) {
        if (Clock::now() > deadline)
            return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return true;
}

inline bool processAlive(int pid)
{
    if (pid <= 0)
        return false;
    // A zombie still answers kill(); only a live process has state other than Z.
    std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
    std::string line;
    if (!std::getline(stat, line))
        return false;
    const auto close = line.rfind(')');
    return close != std::string::npos && close + 2 < line.size() && line[close + 2] != 'Z';
}

// The process's resident set in kB (VmRSS), 0 when unknown.
inline long rssKb(int pid)
{
    std::ifstream status("/proc/" + std::to_string(pid) + "/status");
    std::string line;
    while (std::getline(status, line))
        if (line.compare(0, 6, "VmRSS:") == 0)
            return std::atol(line.c_str() + 6);
    return 0;
}

inline std::string processName(int pid)
{
    std::ifstream comm("/proc/" + std::to_string(pid) + "/comm");
    std::string name;
    std::getline(comm, name);
    return name;
}


// Asks the top-level window titled `title` on the display to close, as its
// close button would (WM_DELETE_WINDOW). False when no such window exists.
bool requestCloseByTitle(const std::string& title);

// Asks for the top-level window titled `title` to be moved to x, y, as a
// user dragging it would (the window manager decides where it lands). False
// when no such window exists.
bool moveByTitle(const std::string& title, int x, int y);

// Waits up to 30 s for a visible top-level window titled exactly `title`,
// activates it and presses Return in it, as a user accepting a dialog would.
// False when no such window came.
bool pressReturnInWindow(const std::string& title);

// Starts openbox on the display unless a window manager already runs there,
// so that minimise, maximise and frames behave as on a desktop. Stops the one
// it started.
class WindowManager {
public:
    WindowManager() = default;
    ~WindowManager() { stop(); }
    WindowManager(const WindowManager&) = delete;
    WindowManager& operator=(const WindowManager&) = delete;

    // False (with the reason) when the display cannot be opened or openbox
    // does not come up.
    bool ensureRunning(std::string& error);
    void stop();

private:
    bool running();

    void* _display = nullptr;
    pid_t _pid = 0;
};

}  // namespace qxe2e
