#pragma once

// A child process driven line by line over its standard input and output,
// with every read and wait bounded by a time limit.

#include <sys/types.h>

#include <chrono>
#include <string>
#include <vector>

namespace qxtest {

class ChildProcess {
public:
    ChildProcess() = default;
    // Starts args[0] with the arguments; throws when it cannot be started.
    explicit ChildProcess(const std::vector<std::string>& args);
    ~ChildProcess();
    ChildProcess(const ChildProcess&) = delete;
    ChildProcess& operator=(const ChildProcess&) = delete;

    // Starts args[0] with the arguments; false (and why in `error`) when it
    // could not be started.
    bool start(const std::vector<std::string>& args, std::string* error = nullptr);

    pid_t pid() const { return pid_; }

    bool send(const std::string& line);

    // The next line, without its newline; "" at end of output or time-out.
    std::string readLine(std::chrono::milliseconds limit = std::chrono::milliseconds(20000));

    // The first line starting with `prefix`, skipping others; "" when none.
    std::string readLineStarting(const std::string& prefix,
                                 std::chrono::milliseconds limit = std::chrono::milliseconds(20000));

    // Sends a command and returns the answer line.
    std::string ask(const std::string& line);

    // Exit status (128 + signal for a killed child) once it has ended,
    // waiting at most `limit`; -1 when it still runs.
    int wait(std::chrono::milliseconds limit = std::chrono::milliseconds(20000));

    void kill();

private:
    pid_t pid_ = -1;
    int in_ = -1;
    int out_ = -1;
    std::string buffer_;
};

// The words of a line a child wrote, split at single spaces.
std::vector<std::string> splitWords(const std::string& line);

}  // namespace qxtest
