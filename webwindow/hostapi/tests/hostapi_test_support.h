#pragma once

// Test doubles for the host API: a back end that records every call into a
// journal shared by all windows of a test, a factory that builds it, and an
// event handler that writes to the same journal.

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <string>
#include <vector>

#include "BackEndFactory.h"
#include "IEventHandler.h"
#include "IWebWindow.h"
#include "foundation/i18n/unicode.h"
#include "qxtest/event_recorder.h"
#include "webwindow.h"
#include "webwindowManager.h"

namespace qxtest {

class Journal {
public:
    void add(const std::string& line)
    {
        std::lock_guard<std::mutex> lock(mutex_);
        lines_.push_back(line);
    }
    std::vector<std::string> lines() const
    {
        std::lock_guard<std::mutex> lock(mutex_);
        return lines_;
    }
    // The lines that start with `prefix`.
    std::vector<std::string> linesOf(const std::string& prefix) const
    {
        std::vector<std::string> out;
        for (const auto& l : lines())
            if (l.compare(0, prefix.size(), prefix) == 0)
                out.push_back(l);
        return out;
    }
    void clear()
    {
        std::lock_guard<std::mutex> lock(mutex_);
        lines_.clear();
    }

private:
    mutable std::mutex mutex_;
    std::vector<std::string> lines_;
};

inline std::string b(bool v)
{
    return v ? "1" : "0";
}

// Writes every handler call to the journal as "<name>.<call>"
// ("w1.onWindowFlagChanged(name,1)").
class JournalHandler : public EventRecorder {
public:
    JournalHandler(Journal& journal, const std::string& name)
    {
        setOnCall([&journal, name](const std::string& call) { journal.add(name + "." + call); });
    }
    void onWindowFlagChanged(const char* name, bool value) override
    {
        EventRecorder::onWindowFlagChanged(name, value);
        if (onFlag)
            onFlag(name, value);
    }

    std::function<void(const std::string&, bool)> onFlag;
};

// Lines of the form "<name>.<operation>(<arguments>)".
class RecordingBackEnd : public IWebWindow {
public:
    RecordingBackEnd(Journal& journal, std::string name, webwindow_util::IEventHandler& handler)
        : journal_(journal), name_(std::move(name)), handler_(handler)
    {}
    ~RecordingBackEnd() override
    {
        if (destroyed)
            *destroyed = true;
    }

    webwindow_util::IEventHandler& getEventHandler() const override { return handler_; }
    void setURL(const std::u16string& url) override { rec("setURL(u16:" + foundation::i18n::to_string(url) + ")"); }
    void setURL(const std::string& url) override { rec("setURL(" + url + ")"); }
    void setZoomLevel(int level) override { rec("setZoomLevel(" + std::to_string(level) + ")"); }
    int setIcon(const std::u16string& path) override
    {
        rec("setIcon(u16:" + foundation::i18n::to_string(path) + ")");
        return 7;
    }
    int setIcon(const std::string& path) override
    {
        rec("setIcon(" + path + ")");
        return 8;
    }
    void setTitle(const std::string& title) override { rec("setTitle(" + title + ")"); }
    void setPosition(int x, int y, int w, int h) override { rec("setPosition(" + four(x, y, w, h) + ")"); }
    void setOuterPosition(int x, int y, int w, int h) override { rec("setOuterPosition(" + four(x, y, w, h) + ")"); }
    void minimize() override { rec("minimize()"); }
    void maximize() override { rec("maximize()"); }
    void fullscreen() override { rec("fullscreen()"); }
    void bringToFront(unsigned long handle) override { rec("bringToFront(" + std::to_string(handle) + ")"); }
    void restore() override { rec("restore()"); }
    void show() override { rec("show()"); }
    void hide() override
    {
        rec("hide()");
        if (onHide)
            onHide();
    }
    void close() override
    {
        rec("close()");
        if (throwOnClose)
            throw std::runtime_error("close failed");
    }
    void executeJS(std::string script) override { rec("executeJS(" + script + ")"); }
    void stopDownload() override { rec("stopDownload()"); }
    void setDownloadLocation(std::string folder) override { rec("setDownloadLocation(" + folder + ")"); }
    void setActivateWindow(bool active) override
    {
        rec("setActivateWindow(" + b(active) + ")");
        if (onSetActivate)
            onSetActivate();
    }
    void setAllWindowsActivated(bool active) override { rec("setAllWindowsActivated(" + b(active) + ")"); }
    void setWindowAsModal(bool modal) override { rec("setWindowAsModal(" + b(modal) + ")"); }
    void setMaxSize(int w, int h) override { rec("setMaxSize(" + std::to_string(w) + "," + std::to_string(h) + ")"); }
    void setMinSize(int w, int h) override { rec("setMinSize(" + std::to_string(w) + "," + std::to_string(h) + ")"); }
    void setResizable(bool resizable) override
    {
        rec("setResizable(" + b(resizable) + ")");
        if (throwOnSetResizable)
            throw std::logic_error("resizable failed");
    }
    void enableDND(bool enable) override { rec("enableDND(" + b(enable) + ")"); }
    void enablePopUpWindow() override { rec("enablePopUpWindow()"); }
    void setAlwaysOnTop(bool onTop) override { rec("setAlwaysOnTop(" + b(onTop) + ")"); }
    void getScreenshot() override { rec("getScreenshot()"); }
    void printToPDF(const std::string& path) override { rec("printToPDF(" + path + ")"); }
    void getPosition() override { rec("getPosition()"); }
    void getOuterPosition() override { rec("getOuterPosition()"); }
    std::shared_ptr<webwindow_util::IWindowActivationHandler> getWindowActivationHandler() const override
    {
        std::lock_guard<std::mutex> lock(mutex_);
        return activation_;
    }
    void setWindowActivationHandler(std::shared_ptr<webwindow_util::IWindowActivationHandler> handler) override
    {
        rec("setWindowActivationHandler()");
        if (throwOnSetActivationHandler)
            throw std::runtime_error("handler failed");
        std::lock_guard<std::mutex> lock(mutex_);
        activation_ = std::move(handler);
    }

    const std::string& name() const { return name_; }

    bool throwOnSetResizable = false;
    bool throwOnSetActivationHandler = false;
    bool throwOnClose = false;
    // Closed in the browser (with its parent, say) without the host's close.
    bool closed = false;
    bool isClosed() const override { return closed; }
    std::function<void()> onHide;
    std::function<void()> onSetActivate;
    std::shared_ptr<bool> destroyed;

private:
    void rec(const std::string& call) { journal_.add(name_ + "." + call); }
    static std::string four(int a, int b2, int c, int d)
    {
        return std::to_string(a) + "," + std::to_string(b2) + "," + std::to_string(c) + "," + std::to_string(d);
    }

    Journal& journal_;
    std::string name_;
    webwindow_util::IEventHandler& handler_;
    mutable std::mutex mutex_;
    std::shared_ptr<webwindow_util::IWindowActivationHandler> activation_;
};

// Builds RecordingBackEnds named by `nextName` (then "w1", "w2", ...) and keeps
// what each creation received.
class RecordingFactory : public webwindow_hostapi::BackEndFactory {
public:
    explicit RecordingFactory(Journal& journal) : journal_(journal) {}

    std::shared_ptr<IWebWindow> createWindow(webwindow_hostapi::FullWindowArgs args) override
    {
        ++fullCalls;
        if (failCreation)
            failCreation();
        lastFull = args;
        return make(*args.handler, "full");
    }
    std::shared_ptr<IWebWindow> createWindow(webwindow_hostapi::ShortWindowArgs args) override
    {
        ++shortCalls;
        if (failCreation)
            failCreation();
        lastShort = args;
        return make(*args.handler, "short");
    }
    std::shared_ptr<IWebWindow> attachWindow(webwindow_util::IEventHandler& handler, int windowId) override
    {
        ++attachCalls;
        if (failCreation)
            failCreation();
        lastAttachId = windowId;
        return make(handler, "attach");
    }

    int calls() const { return fullCalls + shortCalls + attachCalls; }

    std::string nextName;
    std::function<void()> failCreation;
    std::function<void(RecordingBackEnd&)> prepare;
    webwindow_hostapi::FullWindowArgs lastFull;
    webwindow_hostapi::ShortWindowArgs lastShort;
    int lastAttachId = 0;
    int fullCalls = 0;
    int shortCalls = 0;
    int attachCalls = 0;
    // Not owning: a back end lives as long as its window keeps it.
    std::vector<std::weak_ptr<RecordingBackEnd>> made;

private:
    std::shared_ptr<IWebWindow> make(webwindow_util::IEventHandler& handler, const std::string& form)
    {
        std::string name = nextName.empty() ? "w" + std::to_string(made.size() + 1) : nextName;
        nextName.clear();
        auto backEnd = std::make_shared<RecordingBackEnd>(journal_, name, handler);
        journal_.add(name + ".created(" + form + ")");
        if (prepare)
            prepare(*backEnd);
        made.push_back(backEnd);
        return backEnd;
    }

    Journal& journal_;
};

// Installs a RecordingFactory for the test and checks that the registry is
// left as it was found.
class HostApiTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        manager_ = webwindowManager::webwindowManagerInstance();
        ASSERT_TRUE(manager_);
        ASSERT_EQ(manager_->windowCount(), 0u) << "a previous test left windows registered";
        ASSERT_EQ(manager_->modalityLevel(), 0u) << "a previous test left the modality level raised";
        factory_ = std::make_shared<RecordingFactory>(journal_);
        previous_ = webwindow_hostapi::setBackEndFactory(factory_);
    }
    void TearDown() override
    {
        EXPECT_EQ(manager_->windowCount(), 0u) << "the test left windows registered";
        // The level counts modal windows: with none left it is back at 0.
        EXPECT_EQ(manager_->modalityLevel(), 0u) << "the test left the modality level raised";
        webwindow_hostapi::setBackEndFactory(previous_);
    }

    webwindowManager& manager() { return *manager_; }

    std::unique_ptr<webwindow> makeWindow(const std::string& name, webwindow_util::IEventHandler& handler,
                                          const std::string& windowType = "Standard")
    {
        factory_->nextName = name;
        return std::make_unique<webwindow>(handler, "https://host.test/" + name, "", 0,
                                           webwindow_defs::_WindowPosition{1, 2, 3, 4}, windowType,
                                           std::vector<std::string>{}, false, webwindow_defs::TopLeft,
                                           webwindow_defs::ExtProcess, "", "", "", "", true, 0);
    }

    RecordingBackEnd& backEnd(const std::string& name)
    {
        for (auto& weak : factory_->made)
            if (auto m = weak.lock())
                if (m->name() == name)
                    return *m;
        throw std::runtime_error("no back end " + name);
    }

    Journal journal_;
    std::shared_ptr<RecordingFactory> factory_;

private:
    std::shared_ptr<webwindowManager> manager_;
    std::shared_ptr<webwindow_hostapi::BackEndFactory> previous_;
};

}  // namespace qxtest
