#ifndef CEFENGINE_TESTS_TEST_SUPPORT_H_
#define CEFENGINE_TESTS_TEST_SUPPORT_H_

// Helpers for tests of the engine layer: running the UI loop until something
// happens (with a timeout that fails the test), a loopback HTTP server and a
// test environment that initialises the engine once per test program.

#include <arpa/inet.h>
#include <glib-object.h>
#include <glib.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "include/cef_app.h"
#include "qxtest/glib_loop.h"
#include "qxtest/loopback.h"
#include "qxtest/temp_dir.h"

namespace cefengine_test {

// Iterates the default GLib context until |pred| holds or |timeout_ms|
// passes. Returns whether |pred| held.
inline bool RunUntil(const std::function<bool()>& pred, int timeout_ms = 15000)
{
    return qxtest::pumpUntil(pred, std::chrono::milliseconds(timeout_ms));
}

// Fails the current test when |pred| does not hold within |timeout_ms|.
#define QX_WAIT_FOR(pred, timeout_ms)                                                       \
    ASSERT_TRUE(::cefengine_test::RunUntil([&]() -> bool { return (pred); }, (timeout_ms))) \
        << "timed out waiting for: " #pred

// Calls |fn| with the parameters of every emission of |signal| on any object
// of |type| while it lives (a GLib emission hook): for what a test cannot
// reach, such as the engine's own menus or views.
class EmissionWatch {
public:
    using Fn = std::function<void(guint n_params, const GValue* params)>;
    EmissionWatch(GType type, const char* signal, Fn fn) : klass_(g_type_class_ref(type)), fn_(std::move(fn))
    {
        signal_ = g_signal_lookup(signal, type);
        hook_ = g_signal_add_emission_hook(
            signal_, 0,
            [](GSignalInvocationHint*, guint n, const GValue* params, gpointer self) -> gboolean {
                static_cast<EmissionWatch*>(self)->fn_(n, params);
                return TRUE;
            },
            this, nullptr);
    }
    ~EmissionWatch()
    {
        g_signal_remove_emission_hook(signal_, hook_);
        g_type_class_unref(klass_);
    }
    EmissionWatch(const EmissionWatch&) = delete;
    EmissionWatch& operator=(const EmissionWatch&) = delete;

private:
    gpointer klass_;
    Fn fn_;
    guint signal_ = 0;
    gulong hook_ = 0;
};

// A minimal HTTP/1.0 server on 127.0.0.1 with a fixed table of pages. Unknown
// paths answer 404. Serves each connection on its own short-lived thread.
class LoopbackHttpServer {
public:
    struct Page {
        std::string content_type;
        std::string body;
        int status = 200;
    };

    LoopbackHttpServer()
    {
        fd_ = qxtest::listenOnLoopback(port_);
        if (fd_ < 0)
            return;
        thread_ = std::thread([this] { Serve(); });
    }
    ~LoopbackHttpServer()
    {
        stop_ = true;
        if (thread_.joinable())
            thread_.join();
        if (fd_ >= 0)
            close(fd_);
    }

    void AddPage(const std::string& path, const std::string& content_type, const std::string& body, int status = 200)
    {
        std::lock_guard<std::mutex> lock(mutex_);
        pages_[path] = Page{content_type, body, status};
    }
    int port() const { return port_; }
    std::string Url(const std::string& path) const { return "http://127.0.0.1:" + std::to_string(port_) + path; }
    int request_count() const { return requests_; }
    // Requests for |path| so far.
    int requests_for(const std::string& path)
    {
        std::lock_guard<std::mutex> lock(mutex_);
        auto it = paths_.find(path);
        return it == paths_.end() ? 0 : it->second;
    }

    // A loopback port on which nothing listens (connections are refused).
    static int UnusedPort() { return qxtest::unusedLoopbackPort(); }

private:
    void Serve()
    {
        std::vector<std::thread> workers;
        while (!stop_) {
            pollfd p = {fd_, POLLIN, 0};
            if (poll(&p, 1, 50) <= 0)
                continue;
            int c = accept(fd_, nullptr, nullptr);
            if (c < 0)
                continue;
            workers.emplace_back([this, c] { Handle(c); });
        }
        for (auto& t : workers)
            t.join();
    }
    void Handle(int c)
    {
        std::string req;
        char buf[4096];
        while (req.find("\r\n\r\n") == std::string::npos) {
            pollfd p = {c, POLLIN, 0};
            if (poll(&p, 1, 2000) <= 0)
                break;
            ssize_t n = read(c, buf, sizeof(buf));
            if (n <= 0)
                break;
            req.append(buf, n);
        }
        ++requests_;
        std::string path = "/";
        size_t sp1 = req.find(' ');
        size_t sp2 = sp1 == std::string::npos ? sp1 : req.find(' ', sp1 + 1);
        if (sp2 != std::string::npos)
            path = req.substr(sp1 + 1, sp2 - sp1 - 1);
        Page page{"text/plain", "not found", 404};
        {
            std::lock_guard<std::mutex> lock(mutex_);
            ++paths_[path];
            auto it = pages_.find(path);
            if (it != pages_.end())
                page = it->second;
        }
        std::string resp = "HTTP/1.0 " + std::to_string(page.status) + (page.status == 200 ? " OK" : " Error") +
                           "\r\nContent-Type: " + page.content_type +
                           "\r\nContent-Length: " + std::to_string(page.body.size()) + "\r\nConnection: close\r\n\r\n" +
                           page.body;
        size_t off = 0;
        while (off < resp.size()) {
            ssize_t n = write(c, resp.data() + off, resp.size() - off);
            if (n <= 0)
                break;
            off += n;
        }
        close(c);
    }

    int fd_ = -1;
    int port_ = 0;
    std::atomic<bool> stop_{false};
    std::atomic<int> requests_{0};
    std::mutex mutex_;
    std::map<std::string, Page> pages_;
    std::map<std::string, int> paths_;
    std::thread thread_;
};

// Initialises the engine once for the whole test program and shuts it down
// at the end. Register with ::testing::AddGlobalTestEnvironment.
class EngineEnvironment : public ::testing::Environment {
public:
    explicit EngineEnvironment(CefRefPtr<CefApp> app = nullptr) : app_(app) {}

    void SetUp() override
    {
        cache_dir_ = qxtest::makeTempDir("cefengine-test-", g_get_tmp_dir());
        CefSettings settings;
        settings.no_sandbox = 1;
        settings.log_severity = LOGSEVERITY_WARNING;
        CefString(&settings.cache_path) = cache_dir_ + "/cache";
        static char arg0[] = "cefengine-test";
        static char* argv[] = {arg0, nullptr};
        CefMainArgs args(1, argv);
        ASSERT_EQ(-1, CefExecuteProcess(args, app_, nullptr));
        ASSERT_TRUE(CefInitialize(args, settings, app_, nullptr));
    }
    void TearDown() override
    {
        CefShutdown();
        if (!cache_dir_.empty())
            qxtest::removeTree(cache_dir_);
    }
    const std::string& cache_dir() const { return cache_dir_; }

private:
    CefRefPtr<CefApp> app_;
    std::string cache_dir_;
};

}  // namespace cefengine_test

#endif  // CEFENGINE_TESTS_TEST_SUPPORT_H_
