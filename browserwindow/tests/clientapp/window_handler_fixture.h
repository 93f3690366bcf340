#pragma once

// A window's client handler with the real engine, in a real GTK window: its
// main browser, further browsers of the same handler (as pop-ups are), the
// page messages that reach its delegates and a temporary folder.
#include <glib.h>
#include <gtk/gtk.h>

#include <memory>
#include <string>
#include <vector>

#include "chooser_driver.h"
#include "engine_test_support.h"
#include "qxtest/gtk_test_window.h"

namespace bwtest {

// Records the page messages that reach the window's delegates.
class PageMessages : public CEFProcessMessageDelegate {
public:
    bool OnProcessMessageReceived(CefRefPtr<ClientHandler>, CefRefPtr<CefBrowser>, CefProcessId,
                                  CefRefPtr<CefProcessMessage> message) override
    {
        // "name" or, for a list argument of strings, "name:a|b|c".
        std::string entry = message->GetName().ToString();
        CefRefPtr<CefListValue> args = message->GetArgumentList();
        if (args->GetSize() > 0 && args->GetType(0) == VTYPE_LIST) {
            CefRefPtr<CefListValue> list = args->GetList(0);
            for (size_t i = 0; i < list->GetSize(); ++i)
                entry += (i ? "|" : ":") +
                         (list->GetType(i) == VTYPE_STRING ? list->GetString(i).ToString() : std::string("?"));
        }
        names.push_back(entry);
        return false;
    }
    bool received(const std::string& name) const { return count(name) > 0; }
    int count(const std::string& name) const
    {
        int n = 0;
        for (const auto& entry : names)
            n += entry == name;
        return n;
    }
    // The entries that start with |prefix|, in order.
    std::vector<std::string> starting(const std::string& prefix) const
    {
        std::vector<std::string> out;
        for (const auto& entry : names) {
            if (entry.compare(0, prefix.size(), prefix) == 0)
                out.push_back(entry);
        }
        return out;
    }
    std::vector<std::string> names;
};

class WindowHandlerTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        notifier_ = new RecordingNotifier();
        handler_ = makeHandler(notifier_.get());
        pageMessages_ = new PageMessages();
        handler_->RegisterProcessMessageDelegates(pageMessages_.get());
        window_.reset(new qxtest::TestWindow());
        handler_->SetMainWindowHandle(reinterpret_cast<unsigned long>(window_->window));
        folder_ = tempFolder();
        ASSERT_FALSE(folder_.empty());
    }
    void TearDown() override
    {
        // Dialogs left behind by a failed test: their pages get the cancel answer.
        for (GtkWidget* w : VisibleToplevels(GTK_TYPE_MESSAGE_DIALOG))
            gtk_widget_destroy(w);
        // Browsers the pages opened themselves.
        for (auto& browser : notifier_->created) {
            if (browser && handler_->mainBrowser() && !browser->IsSame(handler_->mainBrowser()) && !isOther(browser))
                browser->GetHost()->CloseBrowser(true);
        }
        for (auto& browser : others_)
            browser->GetHost()->CloseBrowser(true);
        others_.clear();
        closeMainBrowser(*handler_, *notifier_);
        handler_ = nullptr;
        notifier_ = nullptr;
        pageMessages_ = nullptr;
        extraWindows_.clear();
        window_.reset();
        if (!folder_.empty())
            qxtest::removeTree(folder_);
    }

    // The window's client handler; tests may record more with a derived one.
    virtual CefRefPtr<ClientHandler> makeHandler(RecordingNotifier* notifier) { return new ClientHandler(notifier); }

    // Opens |url| in the handler's first (main) browser.
    CefRefPtr<CefBrowser> openMain(const std::string& url)
    {
        CefWindowInfo info;
        info.SetAsChild(window_->xid(), CefRect(0, 0, 400, 300));
        CefBrowserSettings settings;
        // As the window does with the URL the host gives it.
        handler_->trustHostURL(url);
        EXPECT_TRUE(CefBrowserHost::CreateBrowser(info, handler_.get(), url, settings, nullptr));
        EXPECT_TRUE(RunUntil([&] { return handler_->mainBrowser() != nullptr; }));
        return handler_->mainBrowser();
    }

    // Another browser of the same handler (as a pop-up or developer tools),
    // in a window of its own.
    CefRefPtr<CefBrowser> openOther(const std::string& url)
    {
        extraWindows_.emplace_back(new qxtest::TestWindow());
        CefWindowInfo info;
        info.SetAsChild(extraWindows_.back()->xid(), CefRect(0, 0, 400, 300));
        CefBrowserSettings settings;
        CefRefPtr<CefBrowser> browser = CefBrowserHost::CreateBrowserSync(info, handler_.get(), url, settings, nullptr);
        EXPECT_TRUE(browser);
        if (browser)
            others_.push_back(browser);
        return browser;
    }

    std::string writeFile(const std::string& name, const std::string& content)
    {
        const std::string path = folder_ + "/" + name;
        EXPECT_TRUE(g_file_set_contents(path.c_str(), content.data(), static_cast<gssize>(content.size()), nullptr));
        return path;
    }

    CefRefPtr<RecordingNotifier> notifier_;
    CefRefPtr<ClientHandler> handler_;
    CefRefPtr<PageMessages> pageMessages_;
    std::unique_ptr<qxtest::TestWindow> window_;
    std::vector<std::unique_ptr<qxtest::TestWindow>> extraWindows_;
    std::vector<CefRefPtr<CefBrowser>> others_;
    std::string folder_;

private:
    bool isOther(CefRefPtr<CefBrowser> browser) const
    {
        for (const auto& other : others_) {
            if (other->IsSame(browser))
                return true;
        }
        return false;
    }
};

}  // namespace bwtest
