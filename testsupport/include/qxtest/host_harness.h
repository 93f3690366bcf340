#pragma once

// Plays the host: starts the browser-window executable with three pipes and
// speaks the framed window-message protocol with it.

#include <sys/types.h>

#include <chrono>
#include <condition_variable>
#include <deque>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "cefclient_messages.pb.h"

namespace harness {

using Message = cefclient_messages::windowMessage;
using namespace std::chrono_literals;

std::string executablePath();  // VESKARWindow beside the test program

class BrowserProcess {
public:
    struct Options {
        std::vector<std::string> args;
        std::map<std::string, std::string> env;  // added to the inherited environment
        std::string workingDirectory;            // empty: inherited
        bool removeWorkingDirectory = false;     // the child removes it before exec
        long maxOpenFiles = 0;                   // > 0: the child's RLIMIT_NOFILE (soft and hard)
    };

    explicit BrowserProcess(const Options& options);
    ~BrowserProcess();
    BrowserProcess(const BrowserProcess&) = delete;
    BrowserProcess& operator=(const BrowserProcess&) = delete;

    pid_t pid() const { return pid_; }

    bool sendRaw(const std::string& bytes);  // unframed bytes
    bool sendFrame(const std::string& payload);
    bool send(const Message& message) { return sendFrame(message.SerializeAsString()); }
    void closeInput();

    // Next frame payload, or nothing when none came in time or output ended.
    // `arrived`, when given, gets the time the reader thread had the frame
    // whole (where a host's reader would hand it on).
    std::optional<std::string> nextFrame(std::chrono::milliseconds timeout = 30s,
                                         std::chrono::steady_clock::time_point* arrived = nullptr);
    // Next parsed window message for which pred holds; earlier ones are dropped.
    std::optional<Message> waitFor(const std::function<bool(const Message&)>& pred,
                                   std::chrono::milliseconds timeout = 30s,
                                   std::chrono::steady_clock::time_point* arrived = nullptr);
    std::optional<Message> waitForCommand(int windowId, const std::string& word,
                                          std::chrono::milliseconds timeout = 30s);
    std::vector<std::string> framesSoFar();  // every payload read, in order
    bool outputEnded();
    // A host that stops reading the child's output, and starts again.
    void pauseReading();
    void resumeReading();
    std::string rawPrefix();  // the first bytes of the child's output, unframed

    // Exit status as from waitpid (WEXITSTATUS), or nothing on timeout. Once
    // the child has ended, what it wrote to standard error is in stderrText()
    // (waited for a few seconds at most: a process it started may keep the
    // stream open).
    std::optional<int> waitExit(std::chrono::milliseconds timeout = 30s);
    bool signaled() const { return signaled_; }
    int termSignal() const { return term_signal_; }
    void signal(int sig);
    std::string stderrText();

private:
    void readLoop();
    void drainStderr();

    pid_t pid_ = -1;
    int in_fd_ = -1;
    int out_fd_ = -1;
    int err_fd_ = -1;
    bool exited_ = false;
    bool signaled_ = false;
    int exit_status_ = 0;
    int term_signal_ = 0;

    std::mutex mutex_;
    std::condition_variable cv_;
    std::deque<std::pair<std::string, std::chrono::steady_clock::time_point>> frames_;
    std::vector<std::string> all_frames_;
    bool ended_ = false;
    bool paused_ = false;
    std::string stderr_;
    bool stderr_ended_ = false;
    std::string raw_prefix_;
    std::thread reader_;
    std::thread err_reader_;
};

Message newWindowMessage(int id, const std::string& url, bool visible = true, int x = 50, int y = 60, int width = 400,
                         int height = 300, int origin = 1);
Message commandMessage(int id, const std::string& word);

}  // namespace harness
