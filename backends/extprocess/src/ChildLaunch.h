#pragma once

// Starts the browser-window executable with its standard input, output and
// error on pipes. Every descriptor made here is close-on-exec, so no other
// program the host starts inherits one; between fork and exec the child
// makes only async-signal-safe calls, so a lock another host thread held at
// the fork (the environment's, the allocator's) cannot stop it.

#include <map>
#include <string>
#include <sys/types.h>
#include <vector>

// Why a descriptor could not be made, naming the process's or the system's
// limit of open files when that is the cause.
std::string descriptorError(int error);

// One pipe whose ends are close-on-exec from the start and above the
// standard streams.
class ChildPipe {
public:
    enum CloseMode { CLOSE_READ = 1, CLOSE_WRITE = 2, CLOSE_BOTH = 3 };

    // Throws std::runtime_error, saying why, when no pipe can be made.
    ChildPipe();
    ~ChildPipe();
    ChildPipe(const ChildPipe&) = delete;
    ChildPipe& operator=(const ChildPipe&) = delete;

    int readHandle() const { return fds_[0]; }
    int writeHandle() const { return fds_[1]; }
    void close(CloseMode mode = CLOSE_BOTH);

private:
    int fds_[2] = {-1, -1};
};

// A started child, waited for once.
class ChildProcess {
public:
    explicit ChildProcess(pid_t pid) : pid_(pid) {}

    pid_t id() const { return pid_; }
    // Reaps the child: its exit code, or 256 plus the signal that ended it.
    // Throws Poco::SystemException when it cannot be waited for.
    int wait() const;

private:
    pid_t pid_;
};

// Starts `executable` with `arguments` in `folder`, with the host's
// environment as it is at the fork changed by `environment` (a name with an
// empty value is set empty), an empty signal mask and every signal at its default action. The
// child exits with 72 when the program cannot be run. Throws
// Poco::SystemException when no process can be made.
ChildProcess launchChild(const std::string& executable, const std::vector<std::string>& arguments,
                         const std::string& folder, ChildPipe& input, ChildPipe& output, ChildPipe& error,
                         const std::map<std::string, std::string>& environment);
