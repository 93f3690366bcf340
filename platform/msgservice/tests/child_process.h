/*
 * Spawns args[0] with posix_spawn, with one pipe into the child's standard input and one out of
 * its standard output. send() and ask() write lines, readLine() buffers reads until a newline, and
 * wait() polls for the exit status. The destructor closes the write end, then kills and reaps any
 * child that wait() has not already reaped, and then closes the read end. splitWords breaks an
 * answer line at single spaces.
 */
#pragma once

// A child process with its standard input and output on pipes, for tests and
// benchmarks that need a second process.

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <stdexcept>
#include <string>
#include <vector>

extern char** environ;

namespace msgtest {

class ChildProcess {
public:
    explicit ChildProcess(const std::vector<std::string>& args) {
        int in[2], out[2];
        // O_CLOEXEC keeps the parent's pipe ends out of the child; dup2 gives descriptors 0 and 1
        // without that flag, so only they survive the exec.
        if (::pipe2(in, O_CLOEXEC) != 0 || ::pipe2(out, O_CLOEXEC) != 0) throw std::runtime_error("pipe");
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_adddup2(&actions, in[0], 0);
        posix_spawn_file_actions_adddup2(&actions, out[1], 1);
        std::vector<char*> argv;
        for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
        argv.push_back(nullptr);
        // args must not be empty. posix_spawn takes args[0] as a path and does not search PATH.
        const int rc = ::posix_spawn(&pid_, args[0].c_str(), &actions, nullptr, argv.data(), environ);
        // The child's ends are closed in the parent right after spawning, so a read from
        // fromChild_ returns 0 once the child exits.
        posix_spawn_file_actions_destroy(&actions);
        ::close(in[0]);
        ::close(out[1]);
        toChild_ = in[1];
        fromChild_ = out[0];
        if (rc != 0) {
            pid_ = -1;
            // posix_spawn returns its error number directly rather than setting errno, so rc is
            // what gets described.
            throw std::runtime_error(std::string("cannot start ") + args[0] + ": " + std::strerror(rc));
        }
    }
    ~ChildProcess() {
        if (toChild_ >= 0) ::close(toChild_);
        // pid_ is -1 once wait() has reaped the child, so no signal goes to a process id the
        // system may have reused.
        if (pid_ > 0) {
            ::kill(pid_, SIGKILL);
            ::waitpid(pid_, nullptr, 0);
        }
        if (fromChild_ >= 0) ::close(fromChild_);
    }
    ChildProcess(const ChildProcess&) = delete;
    ChildProcess& operator=(const ChildProcess&) = delete;

    pid_t pid() const { return pid_; }

    void send(const std::string& line) {
        const std::string data = line + "\n";
        if (::write(toChild_, data.data(), data.size()) != static_cast<ssize_t>(data.size()))
            throw std::runtime_error("cannot write to the child");
    }

    // The next line, or "" when none comes within `timeout` or the child ends.
    std::string readLine(std::chrono::milliseconds timeout = std::chrono::seconds(20)) {
        const auto deadline = std::chrono::steady_clock::now() + timeout;
        for (;;) {
            // Lines left from an earlier read are returned before polling again, so one read that
            // brought several lines serves several calls.
            const auto nl = buffer_.find('\n');
            if (nl != std::string::npos) {
                std::string line = buffer_.substr(0, nl);
                buffer_.erase(0, nl + 1);
                return line;
            }
            const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
            // The time left is recomputed on each pass, so the whole call is bounded: with a 20 s
            // timeout and 15 s already spent on a partial line, the next poll waits at most 5 s.
            if (left.count() <= 0) return "";
            pollfd p{fromChild_, POLLIN, 0};
            // A poll error, a timeout and end of file (742) all give ""; a partial line stays in
            // buffer_ for the next call.
            if (::poll(&p, 1, static_cast<int>(left.count())) <= 0) return "";
            char chunk[4096];
            const ssize_t n = ::read(fromChild_, chunk, sizeof(chunk));
            if (n <= 0) return "";
            buffer_.append(chunk, static_cast<std::size_t>(n));
        }
    }

    // Sends a command and returns the answer line.
    std::string ask(const std::string& line) {
        send(line);
        return readLine();
    }

    // Exit status (or 128 + signal), waiting at most `timeout`; -1 on timeout.
    int wait(std::chrono::milliseconds timeout = std::chrono::seconds(20)) {
        const auto deadline = std::chrono::steady_clock::now() + timeout;
        // waitpid is used with WNOHANG every 2 ms, not blocking, so the deadline holds.
        while (std::chrono::steady_clock::now() < deadline) {
            int status = 0;
            const pid_t r = ::waitpid(pid_, &status, WNOHANG);
            if (r == pid_) {
                pid_ = -1;
                // exit(3) gives 3; a child killed by SIGKILL (9) gives 137.
                return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
            }
            ::usleep(2000);
        }
        // pid_ is kept, so the destructor still kills the child.
        return -1;
    }

private:
    pid_t pid_ = -1;
    int toChild_ = -1;
    int fromChild_ = -1;
    std::string buffer_;
};

// Empty words between adjacent spaces are kept: "a  b" gives "a", "", "b". A trailing space adds
// nothing ("a " gives "a"), and an empty line gives no words.
inline std::vector<std::string> splitWords(const std::string& line) {
    std::vector<std::string> words;
    std::size_t pos = 0;
    while (pos < line.size()) {
        const std::size_t next = line.find(' ', pos);
        words.push_back(line.substr(pos, next == std::string::npos ? std::string::npos : next - pos));
        if (next == std::string::npos) break;
        pos = next + 1;
    }
    return words;
}

}  // namespace msgtest
