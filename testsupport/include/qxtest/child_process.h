#pragma once

// A child process driven line by line over its standard input and output,
// with every read and wait bounded by a time limit.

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

namespace qxtest {

class ChildProcess {
public:
    ChildProcess() = default;
    // Starts args[0] with the arguments; throws when it cannot be started.
    explicit ChildProcess(const std::vector<std::string>& args)
    {
        std::string error;
        if (!start(args, &error))
            throw std::runtime_error(error);
    }
    ~ChildProcess()
    {
        if (_in >= 0)
            ::close(_in);
        if (_pid > 0) {
            ::kill(_pid, SIGKILL);
            ::waitpid(_pid, nullptr, 0);
        }
        if (_out >= 0)
            ::close(_out);
    }
    ChildProcess(const ChildProcess&) = delete;
    ChildProcess& operator=(const ChildProcess&) = delete;

    // Starts args[0] with the arguments; false (and why in `error`) when it
    // could not be started.
    bool start(const std::vector<std::string>& args, std::string* error = nullptr)
    {
        int in[2], out[2];
        if (args.empty() || ::pipe2(in, O_CLOEXEC) != 0) {
            if (error != nullptr)
                *error = "cannot make a pipe";
            return false;
        }
        if (::pipe2(out, O_CLOEXEC) != 0) {
            ::close(in[0]);
            ::close(in[1]);
            if (error != nullptr)
                *error = "cannot make a pipe";
            return false;
        }
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_adddup2(&actions, in[0], 0);
        posix_spawn_file_actions_adddup2(&actions, out[1], 1);
        std::vector<char*> argv;
        for (const auto& a : args)
            argv.push_back(const_cast<char*>(a.c_str()));
        argv.push_back(nullptr);
        const int rc = ::posix_spawn(&_pid, argv[0], &actions, nullptr, argv.data(), environ);
        posix_spawn_file_actions_destroy(&actions);
        ::close(in[0]);
        ::close(out[1]);
        _in = in[1];
        _out = out[0];
        if (rc != 0) {
            _pid = -1;
            if (error != nullptr)
                *error = "cannot start " + args[0] + ": " + std::strerror(rc);
            return false;
        }
        return true;
    }

    pid_t pid() const { return _pid; }

    bool send(const std::string& line)
    {
        const std::string text = line + "\n";
        return ::write(_in, text.data(), text.size()) == static_cast<ssize_t>(text.size());
    }

    // The next line, without its newline; "" at end of output or time-out.
    std::string readLine(std::chrono::milliseconds limit = std::chrono::milliseconds(20000))
    {
        const auto deadline = std::chrono::steady_clock::now() + limit;
        for (;;) {
            const auto nl = _buffer.find('\n');
            if (nl != std::string::npos) {
                std::string line = _buffer.substr(0, nl);
                _buffer.erase(0, nl + 1);
                return line;
            }
            const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                deadline - std::chrono::steady_clock::now());
            if (left.count() <= 0)
                return {};
            pollfd p{_out, POLLIN, 0};
            if (::poll(&p, 1, static_cast<int>(left.count())) <= 0)
                continue;
            char chunk[4096];
            const ssize_t n = ::read(_out, chunk, sizeof(chunk));
            if (n <= 0)
                return {};
            _buffer.append(chunk, static_cast<std::size_t>(n));
        }
    }

    // The first line starting with `prefix`, skipping others; "" when none.
    std::string readLineStarting(const std::string& prefix,
                                 std::chrono::milliseconds limit = std::chrono::milliseconds(20000))
    {
        const auto deadline = std::chrono::steady_clock::now() + limit;
        while (std::chrono::steady_clock::now() < deadline) {
            std::string line = readLine(std::chrono::duration_cast<std::chrono::milliseconds>(
                deadline - std::chrono::steady_clock::now()));
            if (line.compare(0, prefix.size(), prefix) == 0)
                return line;
            if (line.empty())
                return {};
        }
        return {};
    }

    // Sends a command and returns the answer line.
    std::string ask(const std::string& line)
    {
        send(line);
        return readLine();
    }

    // Exit status (128 + signal for a killed child) once it has ended,
    // waiting at most `limit`; -1 when it still runs.
    int wait(std::chrono::milliseconds limit = std::chrono::milliseconds(20000))
    {
        const auto deadline = std::chrono::steady_clock::now() + limit;
        while (std::chrono::steady_clock::now() < deadline) {
            int status = 0;
            const pid_t r = ::waitpid(_pid, &status, WNOHANG);
            if (r == _pid) {
                _pid = -1;
                return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
            }
            ::usleep(2000);
        }
        return -1;
    }

    void kill()
    {
        if (_pid > 0)
            ::kill(_pid, SIGKILL);
    }

private:
    pid_t _pid = -1;
    int _in = -1;
    int _out = -1;
    std::string _buffer;
};

// The words of a line a child wrote, split at single spaces.
inline std::vector<std::string> splitWords(const std::string& line)
{
    std::vector<std::string> words;
    std::size_t pos = 0;
    while (pos < line.size()) {
        const std::size_t next = line.find(' ', pos);
        words.push_back(line.substr(pos, next == std::string::npos ? std::string::npos : next - pos));
        if (next == std::string::npos)
            break;
        pos = next + 1;
    }
    return words;
}

}  // namespace qxtest
