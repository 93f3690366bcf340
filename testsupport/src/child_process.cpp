/*
 * Starts a program with its standard input and output on pipes, so a test can write lines to it
 * and read its answers one line at a time within time limits. start makes both pipes
 * close-on-exec, spawns the child with posix_spawn, and keeps the write end of the child's input
 * and the read end of its output. readLine keeps any bytes past the first newline in buffer_ for
 * later calls. wait reaps the child and reports its exit code, or 128 plus the signal number, and
 * the destructor kills and reaps a child that was not reaped yet. splitWords cuts an answer at
 * single spaces.
 */
#include "qxtest/child_process.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstring>
#include <stdexcept>

extern char** environ;

namespace qxtest {

namespace {

// strerror shares a buffer between threads; the GNU strerror_r returns the text.
std::string errorText(int error)
{
    // The GNU variant returns a pointer, either into buffer or to a static text, and the
    // std::string built from it copies the text before buffer goes away.
    char buffer[256];
    return ::strerror_r(error, buffer, sizeof buffer);
}

}  // namespace

// Throws std::runtime_error carrying start's reason, so a constructed object has a spawned child.
ChildProcess::ChildProcess(const std::vector<std::string>& args)
{
    std::string error;
    if (!start(args, &error))
        throw std::runtime_error(error);
}

ChildProcess::~ChildProcess()
{
    // Input is closed before the kill, and the output's read end is closed only after the child
    // has been reaped.
    if (in_ >= 0)
        ::close(in_);
    if (pid_ > 0) {
        ::kill(pid_, SIGKILL);
        ::waitpid(pid_, nullptr, 0);
    }
    if (out_ >= 0)
        ::close(out_);
}

bool ChildProcess::start(const std::vector<std::string>& args, std::string* error)
{
    int in[2], out[2];
    // An empty args takes the same path as a failed pipe and gives the same message.
    if (args.empty() || ::pipe2(in, O_CLOEXEC) != 0) {
        if (error != nullptr)
            *error = "cannot make a pipe";
        return false;
    }
    // When the second pipe fails, both ends of the first are closed before returning.
    if (::pipe2(out, O_CLOEXEC) != 0) {
        ::close(in[0]);
        ::close(in[1]);
        if (error != nullptr)
            *error = "cannot make a pipe";
        return false;
    }
    // The child's descriptors 0 and 1 become the pipe ends. dup2 clears close-on-exec on the new
    // descriptors, while the O_CLOEXEC originals close at exec, so the child keeps only its
    // standard streams from these pipes.
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, in[0], 0);
    posix_spawn_file_actions_adddup2(&actions, out[1], 1);
    std::vector<char*> argv;
    for (const auto& a : args)
        argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    // argv[0] is used as a path with no PATH search, so args[0] must name the file itself.
    // posix_spawn returns an error number instead of setting errno, which is why rc goes to
    // errorText.
    const int rc = ::posix_spawn(&pid_, argv[0], &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    ::close(in[0]);
    ::close(out[1]);
    // in_ writes to the child's standard input and out_ reads its standard output. The parent's
    // copies of the child's ends were closed above, so a read on out_ sees end of file once the
    // child is gone.
    in_ = in[1];
    out_ = out[0];
    // On failure pid_ is -1, so neither kill nor the destructor signals anything; the pipe ends
    // stay in in_ and out_ for the destructor to close.
    if (rc != 0) {
        pid_ = -1;
        if (error != nullptr)
            *error = "cannot start " + args[0] + ": " + errorText(rc);
        return false;
    }
    return true;
}

// Adds the line end and writes it in one call; a partial write counts as failure and is not
// retried.
bool ChildProcess::send(const std::string& line)
{
    const std::string text = line + "\n";
    return ::write(in_, text.data(), text.size()) == static_cast<ssize_t>(text.size());
}

// Returns the next line without its newline and reads more only when buffer_ holds no complete
// line. For example, with buffer_ holding "ok 1\nre" it returns "ok 1" and keeps "re". The result
// is empty on timeout, at end of output or on a read error, as it is for an empty line from the
// child.
std::string ChildProcess::readLine(std::chrono::milliseconds limit)
{
    const auto deadline = std::chrono::steady_clock::now() + limit;
    for (;;) {
        const auto nl = buffer_.find('\n');
        if (nl != std::string::npos) {
            std::string line = buffer_.substr(0, nl);
            buffer_.erase(0, nl + 1);
            return line;
        }
        const auto left =
            std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
        if (left.count() <= 0)
            return {};
        pollfd p{out_, POLLIN, 0};
        // A timeout or an interrupted poll loops back, and the deadline check above decides
        // whether to return.
        if (::poll(&p, 1, static_cast<int>(left.count())) <= 0)
            continue;
        char chunk[4096];
        const ssize_t n = ::read(out_, chunk, sizeof(chunk));
        // Zero means the child closed its output. A partial line still in buffer_ is not returned.
        if (n <= 0)
            return {};
        buffer_.append(chunk, static_cast<std::size_t>(n));
    }
}

// Skips lines until one starts with prefix. An empty line, which readLine also gives on timeout or
// end of output, ends the search with an empty result, and skipped lines are gone for later reads.
std::string ChildProcess::readLineStarting(const std::string& prefix, std::chrono::milliseconds limit)
{
    const auto deadline = std::chrono::steady_clock::now() + limit;
    while (std::chrono::steady_clock::now() < deadline) {
        std::string line = readLine(
            std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now()));
        // A line shorter than prefix never matches, and an empty prefix matches the first line
        // read.
        if (line.compare(0, prefix.size(), prefix) == 0)
            return line;
        if (line.empty())
            return {};
    }
    return {};
}

// Waits with readLine's default limit. The write's result is not checked, so a send that fails
// shows up as an empty answer after the wait.
std::string ChildProcess::ask(const std::string& line)
{
    send(line);
    return readLine();
}

// Checks every 2 ms until limit. Returns the exit code, 128 plus the signal number when the child
// was killed (137 for SIGKILL), or -1 on timeout. After a reap pid_ is -1, so the destructor
// neither kills nor waits.
int ChildProcess::wait(std::chrono::milliseconds limit)
{
    const auto deadline = std::chrono::steady_clock::now() + limit;
    while (std::chrono::steady_clock::now() < deadline) {
        int status = 0;
        const pid_t r = ::waitpid(pid_, &status, WNOHANG);
        if (r == pid_) {
            pid_ = -1;
            return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
        }
        ::usleep(2000);
    }
    return -1;
}

// Only sends SIGKILL; wait or the destructor reaps the child.
void ChildProcess::kill()
{
    if (pid_ > 0)
        ::kill(pid_, SIGKILL);
}

// Keeps the empty words between adjacent spaces, so "a  b" gives a, an empty word and b. A
// trailing space adds no empty last word because pos then reaches the end, and an empty line gives
// no words.
std::vector<std::string> splitWords(const std::string& line)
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
