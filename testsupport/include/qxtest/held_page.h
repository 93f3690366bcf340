// A loopback page whose requests are answered only once the test lets them
// go: a window's load stays under way for as long as the test needs.
#pragma once

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <string>

#include "qxtest/scripted_server.h"

namespace qxtest {

// A page that is answered only once the test lets it go.
class HeldPage {
public:
    HeldPage()
        : server_([this](const qxtest::ScriptedServer::Request&, qxtest::ScriptedServer::Conn& conn) {
              std::unique_lock<std::mutex> lock(mutex_);
              ++asked_;
              changed_.notify_all();
              while (!released_ && !conn.stopping())
                  changed_.wait_for(lock, std::chrono::milliseconds(50));
              lock.unlock();
              conn.Write(qxtest::ScriptedServer::Response(200, "OK", "text/html", "<title>late</title>"));
          })
    {}
    ~HeldPage() { release(); }
    std::string url() const { return server_.Url("/held"); }
    int asked()
    {
        std::lock_guard<std::mutex> lock(mutex_);
        return asked_;
    }
    void release()
    {
        std::lock_guard<std::mutex> lock(mutex_);
        released_ = true;
        changed_.notify_all();
    }

private:
    std::mutex mutex_;
    std::condition_variable changed_;
    int asked_ = 0;
    bool released_ = false;
    qxtest::ScriptedServer server_;  // last: its threads end before the rest goes
};

}  // namespace qxtest
