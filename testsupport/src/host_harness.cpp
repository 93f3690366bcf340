/*
 * Runs the browser-window executable from the test binary's folder as a child with its three
 * standard streams on pipes, sends it length-framed messages and collects what it writes back. Two
 * threads start with the process: readLoop turns standard output into frames, queued for nextFrame
 * and kept for framesSoFar, and drainStderr gathers standard error. Both threads share mutex_ and
 * cv_ with the waiting methods. waitFor and waitForCommand parse frames into Message and drop
 * those that do not match. The destructor resumes a paused reader, kills a child not yet reaped,
 * closes input and joins both threads.
 */
#include "qxtest/host_harness.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstring>
#include <istream>
#include <stdexcept>

#include "cefclient_utils.h"

extern char** environ;

namespace harness {

// Replaces the file name of /proc/self/exe with VESKARWindow, so that executable must sit next to
// the test binary. readlink adds no terminator, so n gives the length.
std::string executablePath()
{
    char buf[PATH_MAX];
    const ssize_t n = readlink("/proc/self/exe", buf, sizeof buf - 1);
    if (n <= 0)
        throw std::runtime_error("cannot read /proc/self/exe");
    std::string self(buf, static_cast<std::size_t>(n));
    return self.substr(0, self.rfind('/') + 1) + "VESKARWindow";
}

BrowserProcess::BrowserProcess(const Options& options)
{
    int in_pipe[2];
    int out_pipe[2];
    int err_pipe[2];
    // With O_CLOEXEC these ends reach the exec'd child only through the dup2 copies, which do not
    // inherit the flag.
    if (pipe2(in_pipe, O_CLOEXEC) != 0 || pipe2(out_pipe, O_CLOEXEC) != 0 || pipe2(err_pipe, O_CLOEXEC) != 0) {
        throw std::runtime_error("pipe failed");
    }
    std::vector<std::string> argv_strings;
    argv_strings.push_back(executablePath());
    for (const auto& a : options.args)
        argv_strings.push_back(a);
    // The parent's environment minus every key that options.env sets, followed by options.env's
    // entries. An override therefore replaces a variable instead of duplicating it: with PATH in
    // options.env, the inherited PATH is dropped.
    std::vector<std::string> env_strings;
    for (char** e = environ; *e != nullptr; ++e) {
        std::string entry(*e);
        const std::string key = entry.substr(0, entry.find('='));
        if (options.env.count(key) == 0)
            env_strings.push_back(entry);
    }
    for (const auto& [k, v] : options.env)
        env_strings.push_back(k + "=" + v);
    // argv and envp point into argv_strings and env_strings. Both are built before fork, so
    // between fork and exec the child makes only system calls and allocates nothing.
    std::vector<char*> argv;
    for (auto& s : argv_strings)
        argv.push_back(s.data());
    argv.push_back(nullptr);
    std::vector<char*> envp;
    for (auto& s : env_strings)
        envp.push_back(s.data());
    envp.push_back(nullptr);

    pid_ = fork();
    if (pid_ < 0)
        throw std::runtime_error("fork failed");
    // Exit 126 marks a failed setup step and 127 a failed exec, as waitExit then reports.
    if (pid_ == 0) {
        dup2(in_pipe[0], 0);
        dup2(out_pipe[1], 1);
        dup2(err_pipe[1], 2);
        if (!options.workingDirectory.empty()) {
            if (chdir(options.workingDirectory.c_str()) != 0)
                _exit(126);
            // With removeWorkingDirectory the directory is removed right after the child enters
            // it, so the child runs in a deleted directory.
            if (options.removeWorkingDirectory && rmdir(options.workingDirectory.c_str()) != 0)
                _exit(126);
        }
        if (options.maxOpenFiles > 0) {
            // Sets the soft and hard limits both to maxOpenFiles; 0 or less leaves the inherited
            // limit.
            const rlimit limit{static_cast<rlim_t>(options.maxOpenFiles), static_cast<rlim_t>(options.maxOpenFiles)};
            if (setrlimit(RLIMIT_NOFILE, &limit) != 0)
                _exit(126);
        }
        execve(argv[0], argv.data(), envp.data());
        _exit(127);
    }
    close(in_pipe[0]);
    close(out_pipe[1]);
    close(err_pipe[1]);
    in_fd_ = in_pipe[1];
    out_fd_ = out_pipe[0];
    err_fd_ = err_pipe[0];
    // The threads start only after the descriptors are stored, because they read those members as
    // soon as they run.
    reader_ = std::thread([this] { readLoop(); });
    err_reader_ = std::thread([this] { drainStderr(); });
}

BrowserProcess::~BrowserProcess()
{
    // Resuming first lets a paused readLoop reach end of output and finish, so the joins below can
    // return. waitExit reaps the killed child within 10 s.
    resumeReading();
    if (!exited_) {
        ::kill(pid_, SIGKILL);
        waitExit(10s);
    }
    closeInput();
    if (reader_.joinable())
        reader_.join();
    if (err_reader_.joinable())
        err_reader_.join();
}

bool BrowserProcess::sendRaw(const std::string& bytes)
{
    std::size_t done = 0;
    while (done < bytes.size()) {
        const ssize_t n = ::write(in_fd_, bytes.data() + done, bytes.size() - done);
        if (n <= 0)
            return false;
        done += static_cast<std::size_t>(n);
    }
    return true;
}

// A frame is one 0xFF byte, then the payload length as 8 bytes in this machine's byte order, then
// the payload. A 5-byte payload makes a 14-byte frame.
bool BrowserProcess::sendFrame(const std::string& payload)
{
    std::string frame(1, '\xFF');
    const std::uint64_t length = payload.size();
    frame.append(reinterpret_cast<const char*>(&length), sizeof length);
    frame += payload;
    return sendRaw(frame);
}

// Setting in_fd_ to -1 makes a second call do nothing and makes later writes in sendRaw fail.
void BrowserProcess::closeInput()
{
    if (in_fd_ >= 0) {
        close(in_fd_);
        in_fd_ = -1;
    }
}

namespace {

// Reads the child's output and keeps a copy of its first bytes, so tests can
// check them exactly.
class RecordingFdBuf : public std::streambuf {
public:
    // Keeps at most the first 256 bytes read, under the process's mutex, in the string that
    // rawPrefix returns; later bytes pass through unrecorded.
    RecordingFdBuf(int fd, std::string* prefix, std::mutex* mutex) : fd_(fd), prefix_(prefix), mutex_(mutex) {}

protected:
    int_type underflow() override
    {
        if (gptr() < egptr())
            return traits_type::to_int_type(*gptr());
        ssize_t n;
        do {
            // Reads interrupted by a signal are retried; 0 or an error ends the stream as eof.
            n = ::read(fd_, buffer_, sizeof buffer_);
        } while (n < 0 && errno == EINTR);
        if (n <= 0)
            return traits_type::eof();
        {
            std::lock_guard<std::mutex> lock(*mutex_);
            // With 250 bytes kept and 100 just read, 6 are appended, and from then on room is 0.
            const std::size_t room = prefix_->size() < 256 ? 256 - prefix_->size() : 0;
            prefix_->append(buffer_, std::min<std::size_t>(room, static_cast<std::size_t>(n)));
        }
        setg(buffer_, buffer_, buffer_ + n);
        return traits_type::to_int_type(*gptr());
    }

private:
    int fd_;
    std::string* prefix_;
    std::mutex* mutex_;
    char buffer_[65536];
};

}  // namespace

// Takes effect before the reader's next frame; a frame already being read is finished and queued.
void BrowserProcess::pauseReading()
{
    std::lock_guard<std::mutex> lock(mutex_);
    paused_ = true;
}

void BrowserProcess::resumeReading()
{
    {
        std::lock_guard<std::mutex> lock(mutex_);
        paused_ = false;
    }
    cv_.notify_all();
}

// Each pass waits while paused, reads one message, and stops at the first stream failure, which
// includes end of output. Each frame goes to frames_, taken by nextFrame with its arrival time,
// and to all_frames_, which nothing here empties.
void BrowserProcess::readLoop()
{
    RecordingFdBuf buf(out_fd_, &raw_prefix_, &mutex_);
    std::istream in(&buf);
    for (;;) {
        {
            std::unique_lock<std::mutex> lock(mutex_);
            cv_.wait(lock, [this] { return !paused_; });
        }
        std::string payload;
        cefclient_utils::readMessageFromPipe(in, payload);
        if (!in)
            break;
        // The time is taken before locking, so waiting for the lock does not count toward it.
        const auto arrived = std::chrono::steady_clock::now();
        std::lock_guard<std::mutex> lock(mutex_);
        frames_.emplace_back(payload, arrived);
        all_frames_.push_back(payload);
        cv_.notify_all();
    }
    close(out_fd_);
    std::lock_guard<std::mutex> lock(mutex_);
    // ended_ lets nextFrame stop waiting once the queue is empty and no more frames can come.
    ended_ = true;
    cv_.notify_all();
}

std::string BrowserProcess::rawPrefix()
{
    std::lock_guard<std::mutex> lock(mutex_);
    return raw_prefix_;
}

void BrowserProcess::drainStderr()
{
    char chunk[4096];
    for (;;) {
        const ssize_t n = ::read(err_fd_, chunk, sizeof chunk);
        if (n <= 0)
            break;
        std::lock_guard<std::mutex> lock(mutex_);
        stderr_.append(chunk, static_cast<std::size_t>(n));
    }
    close(err_fd_);
    std::lock_guard<std::mutex> lock(mutex_);
    stderr_ended_ = true;
    cv_.notify_all();
}

// Takes the oldest queued frame. Gives nullopt on timeout, or once output has ended with nothing
// queued; frames still queued at the end are handed out first.
std::optional<std::string> BrowserProcess::nextFrame(std::chrono::milliseconds timeout,
                                                     std::chrono::steady_clock::time_point* arrived)
{
    std::unique_lock<std::mutex> lock(mutex_);
    if (!cv_.wait_for(lock, timeout, [this] { return !frames_.empty() || ended_; }))
        return std::nullopt;
    if (frames_.empty())
        return std::nullopt;
    std::string f = std::move(frames_.front().first);
    if (arrived != nullptr)
        *arrived = frames_.front().second;
    frames_.pop_front();
    return f;
}

// Frames that fail to parse or do not match pred are taken off the queue and lost to later waits.
// arrived ends up with the matching frame's time; when nothing matches it may hold the time of a
// dropped frame.
std::optional<Message> BrowserProcess::waitFor(const std::function<bool(const Message&)>& pred,
                                               std::chrono::milliseconds timeout,
                                               std::chrono::steady_clock::time_point* arrived)
{
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    for (;;) {
        const auto left =
            std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
        if (left.count() <= 0)
            return std::nullopt;
        auto frame = nextFrame(left, arrived);
        if (!frame)
            return std::nullopt;
        Message m;
        if (m.ParseFromString(*frame) && pred(m))
            return m;
    }
}

// Matches only a set_command for windowId whose command equals word exactly.
std::optional<Message> BrowserProcess::waitForCommand(int windowId, const std::string& word,
                                                      std::chrono::milliseconds timeout)
{
    return waitFor(
        [&](const Message& m) {
            return m.window_id() == windowId && m.has_set_command() && m.set_command().command() == word;
        },
        timeout);
}

// A copy of every frame read so far, whether consumed or not.
std::vector<std::string> BrowserProcess::framesSoFar()
{
    std::lock_guard<std::mutex> lock(mutex_);
    return all_frames_;
}

bool BrowserProcess::outputEnded()
{
    std::lock_guard<std::mutex> lock(mutex_);
    return ended_;
}

// exited_ caches the outcome, so later calls and the destructor do not call waitpid again on a
// reaped pid. A child killed by a signal gives 128 plus the signal number.
std::optional<int> BrowserProcess::waitExit(std::chrono::milliseconds timeout)
{
    if (exited_)
        return exit_status_;
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    for (;;) {
        int status = 0;
        const pid_t r = waitpid(pid_, &status, WNOHANG);
        if (r == pid_) {
            exited_ = true;
            if (WIFSIGNALED(status)) {
                signaled_ = true;
                term_signal_ = WTERMSIG(status);
                exit_status_ = 128 + term_signal_;
            } else {
                exit_status_ = WEXITSTATUS(status);
            }
            // The stream's reader may not have taken the child's last words yet.
            std::unique_lock<std::mutex> lock(mutex_);
            // Bounded at 5 s; after that the status is returned even if standard error has not
            // reached end of file.
            cv_.wait_for(lock, 5s, [this] { return stderr_ended_; });
            return exit_status_;
        }
        if (std::chrono::steady_clock::now() >= deadline)
            return std::nullopt;
        // Child exit has no descriptor to wait on here; poll it briefly.
        std::this_thread::sleep_for(10ms);
    }
}

// Sends sig without reaping; waitExit collects the outcome.
void BrowserProcess::signal(int sig)
{
    ::kill(pid_, sig);
}

std::string BrowserProcess::stderrText()
{
    std::lock_guard<std::mutex> lock(mutex_);
    return stderr_;
}

// Sets every new-window field, with fixed defaults: type Standard, empty cache path and exchange
// URI, zoom off, and parent 0.
Message newWindowMessage(int id, const std::string& url, bool visible, int x, int y, int width, int height, int origin)
{
    Message m;
    m.set_window_id(id);
    auto* w = m.mutable_new_window();
    w->set_url(url);
    w->set_x(x);
    w->set_y(y);
    w->set_width(width);
    w->set_height(height);
    w->set_origin(origin);
    w->set_visible(visible);
    w->set_window_type("Standard");
    w->set_cache_path("");
    w->set_zoom_enabled(false);
    w->set_exchange_uri("");
    w->set_parent_window_id(0);
    return m;
}

// Uses the same set_command field that waitForCommand looks for in the child's output.
Message commandMessage(int id, const std::string& word)
{
    Message m;
    m.set_window_id(id);
    m.mutable_set_command()->set_command(word);
    return m;
}

}  // namespace harness
