/*
 * Records each callback as one line of text such as onFocusChanged(1) and lets tests wait until
 * given lines appear. Every on… method formats its arguments and passes them to add. add appends
 * under mutex_, wakes waiters through changed_, and then runs the optional hook outside the lock.
 * The waiting queries re-check the whole list under the lock after each notification, until a
 * given limit or waitLimit_ runs out. Screenshots keep their bytes and size beside the text.
 */
#include "qxtest/event_recorder.h"

#include <algorithm>
#include <utility>

namespace qxtest {

namespace {

// Joins with commas and no spaces: {1,2,3} gives "1,2,3", and an empty vector gives "".
std::string join(const std::vector<int>& values)
{
    std::string out;
    for (std::size_t i = 0; i < values.size(); ++i)
        out += (i ? "," : "") + std::to_string(values[i]);
    return out;
}

// Flags appear as 1 or 0 in recorded text, so a test matches for example "onFocusChanged(1)".
const char* bit(bool value)
{
    return value ? "1" : "0";
}

}  // namespace

EventRecorder::EventRecorder(std::chrono::milliseconds waitLimit) : waitLimit_(waitLimit) {}

void EventRecorder::onWindowPropertyChanged(const char* name, std::string value)
{
    add(std::string("onWindowPropertyChanged(") + name + "," + value + ")");
}

void EventRecorder::onWindowFlagChanged(const char* name, bool value)
{
    add(std::string("onWindowFlagChanged(") + name + "," + bit(value) + ")");
}

void EventRecorder::onPositionReceived(std::vector<int> rect)
{
    add("onPositionReceived(" + join(rect) + ")");
}

void EventRecorder::onOuterPositionReceived(std::vector<int> rect)
{
    add("onOuterPositionReceived(" + join(rect) + ")");
}

// completed becomes a fifth number: (10,20,300,200,true) records
// "onPositionChanged(10,20,300,200,1)".
void EventRecorder::onPositionChanged(int x, int y, int width, int height, bool completed)
{
    const std::string values = join({x, y, width, height, completed ? 1 : 0});
    add("onPositionChanged(" + values + ")");
}

void EventRecorder::onOuterPositionChanged(int x, int y, int width, int height, bool completed)
{
    const std::string values = join({x, y, width, height, completed ? 1 : 0});
    add("onOuterPositionChanged(" + values + ")");
}

void EventRecorder::onWindowClosing()
{
    add("onWindowClosing()");
}

void EventRecorder::onDownloadEvent(std::string event, std::string value)
{
    add("onDownloadEvent(" + event + "," + value + ")");
}

void EventRecorder::onLoadFinished()
{
    add("onLoadFinished()");
}

void EventRecorder::onRenderProcessExit()
{
    add("onRenderProcessExit()");
}

void EventRecorder::onFocusChanged(bool gained)
{
    add(std::string("onFocusChanged(") + bit(gained) + ")");
}

void EventRecorder::onJavaScriptReturn(bool failed, std::string result)
{
    add(std::string("onJavaScriptReturn(") + bit(failed) + "," + result + ")");
}

void EventRecorder::onTitleUpdated(std::string title)
{
    add("onTitleUpdated(" + title + ")");
}

// The text holds only the size, such as "onScreenshot(800x600)"; the pixels are reached through
// at().
void EventRecorder::onScreenshot(std::vector<std::uint8_t> data, int width, int height)
{
    RecordedCall call;
    call.text = "onScreenshot(" + std::to_string(width) + "x" + std::to_string(height) + ")";
    call.bytes = std::move(data);
    call.width = width;
    call.height = height;
    add(std::move(call));
}

void EventRecorder::onPdfPrintFinished(bool success)
{
    add(std::string("onPdfPrintFinished(") + bit(success) + ")");
}

void EventRecorder::onWindowCreated(std::string url, int windowId, bool isPopUp, unsigned long handle)
{
    add("onWindowCreated(" + url + "," + std::to_string(windowId) + "," + bit(isPopUp) + "," + std::to_string(handle) +
        ")");
}

void EventRecorder::onZoomLevelChanged(int level)
{
    add("onZoomLevelChanged(" + std::to_string(level) + ")");
}

// Paths are joined with ';': two files give "onFilesDropped(/a;/b)", and none give
// "onFilesDropped()".
void EventRecorder::onFilesDropped(std::vector<std::string> paths)
{
    std::string text;
    for (const auto& p : paths)
        text += (text.empty() ? "" : ";") + p;
    add("onFilesDropped(" + text + ")");
}

void EventRecorder::onMaxSizeChanged(int width, int height)
{
    add("onMaxSizeChanged(" + join({width, height}) + ")");
}

void EventRecorder::onMinSizeChanged(int width, int height)
{
    add("onMinSizeChanged(" + join({width, height}) + ")");
}

void EventRecorder::onUserActivity()
{
    add("onUserActivity()");
}

// Copies the texts under the lock, so the caller holds a snapshot that later callbacks do not
// change.
std::vector<std::string> EventRecorder::calls() const
{
    std::lock_guard<std::mutex> lock(mutex_);
    std::vector<std::string> out;
    for (const auto& c : calls_)
        out.push_back(c.text);
    return out;
}

std::size_t EventRecorder::size() const
{
    std::lock_guard<std::mutex> lock(mutex_);
    return calls_.size();
}

// Copies the whole call, bytes included. calls_.at throws std::out_of_range for an index past the
// end.
RecordedCall EventRecorder::at(std::size_t index) const
{
    std::lock_guard<std::mutex> lock(mutex_);
    return calls_.at(index);
}

std::size_t EventRecorder::count(const std::string& text) const
{
    std::lock_guard<std::mutex> lock(mutex_);
    return static_cast<std::size_t>(
        std::count_if(calls_.begin(), calls_.end(), [&](const RecordedCall& c) { return c.text == text; }));
}

void EventRecorder::clear()
{
    std::lock_guard<std::mutex> lock(mutex_);
    calls_.clear();
}

// Formats from the snapshot that calls() returns, so the lock is held only while copying.
std::string EventRecorder::dump() const
{
    std::string out;
    for (const auto& t : calls())
        out += "  " + t + "\n";
    return out;
}

// True as soon as text is recorded, and that includes calls recorded before this wait began.
bool EventRecorder::waitFor(const std::string& text, std::optional<std::chrono::milliseconds> limit) const
{
    return indexOf(text, 0, limit) >= 0;
}

// Counts every matching call, including those recorded before the wait, so a count of 0 is met at
// once.
bool EventRecorder::waitForCount(const std::string& text, std::size_t count,
                                 std::optional<std::chrono::milliseconds> limit) const
{
    std::unique_lock<std::mutex> lock(mutex_);
    return changed_.wait_for(lock, limit.value_or(waitLimit_), [&] {
        return static_cast<std::size_t>(std::count_if(calls_.begin(), calls_.end(),
                                                      [&](const RecordedCall& c) { return c.text == text; })) >= count;
    });
}

// wait_for with a predicate checks before it sleeps, so a match already recorded returns at once,
// and on timeout found stays -1. match runs while mutex_ is held, so it must not call back into
// the recorder. from lets a test check order: after finding one line at index 2, it searches for
// the next one from index 3.
long EventRecorder::indexOf(const std::function<bool(const std::string&)>& match, std::size_t from,
                            std::optional<std::chrono::milliseconds> limit) const
{
    std::unique_lock<std::mutex> lock(mutex_);
    long found = -1;
    changed_.wait_for(lock, limit.value_or(waitLimit_), [&] {
        for (std::size_t i = from; i < calls_.size(); ++i)
            if (match(calls_[i].text)) {
                found = static_cast<long>(i);
                return true;
            }
        return false;
    });
    return found;
}

long EventRecorder::indexOf(const std::string& text, std::size_t from,
                            std::optional<std::chrono::milliseconds> limit) const
{
    return indexOf([&](const std::string& t) { return t == text; }, from, limit);
}

long EventRecorder::indexOfPrefix(const std::string& prefix, std::size_t from,
                                  std::optional<std::chrono::milliseconds> limit) const
{
    return indexOf([&](const std::string& t) { return t.compare(0, prefix.size(), prefix) == 0; }, from, limit);
}

// add copies the hook under the same lock, so a callback already past that point may still run the
// previous hook.
void EventRecorder::setOnCall(std::function<void(const std::string&)> hook)
{
    std::lock_guard<std::mutex> lock(mutex_);
    onCall_ = std::move(hook);
}

void EventRecorder::add(std::string text)
{
    RecordedCall call;
    call.text = std::move(text);
    add(std::move(call));
}

// text is copied before call is moved into calls_. Notifying and the hook both run after the lock
// is released, so a hook can use the recorder's queries without deadlock; it runs on whichever
// thread made the callback.
void EventRecorder::add(RecordedCall call)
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

}  // namespace qxtest
