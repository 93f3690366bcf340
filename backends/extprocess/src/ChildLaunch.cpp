#include "ChildLaunch.h"

#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <stdexcept>

#include <fcntl.h>
#include <pthread.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <Poco/Exception.h>

#include "foundation/text/error.h"
#include "standard_streams.h"

extern char** environ;

#if defined(__has_feature)
#if __has_feature(thread_sanitizer)
#define QX_CHILD_TSAN 1
#endif
#endif
#if defined(__SANITIZE_THREAD__) || defined(QX_CHILD_TSAN)
// The host's environment is read after the fork, in the child alone: the
// writes of the parent's threads before the fork are no race with it.
#define QX_NO_THREAD_SANITIZE __attribute__((no_sanitize("thread")))
#else
#define QX_NO_THREAD_SANITIZE
#endif

namespace {

// What the child exits with when the program cannot be run.
constexpr int kExecFailed = 72;

// The child's environment is the host's as the child has it after the fork,
// where no other thread can change it while it is read, with the entries of
// `changed` in place of the host's of those names. The parent prepares the
// changed entries and the room for the list; the child only fills it in.
class ChildEnvironment {
public:
    explicit ChildEnvironment(const std::map<std::string, std::string>& changes)
    {
        for (const auto& [name, value] : changes) {
            changed_.push_back(name + "=" + value);
            nameLengths_.push_back(name.size() + 1);
        }
        // Room for what another thread may add before the fork, too.
        list_.resize(hostEntries() + changed_.size() + 64, nullptr);
    }

    // In the child (no allocation, no lock): the list for execve, or null
    // when the host's environment grew past the room.
    QX_NO_THREAD_SANITIZE char* const* fill()
    {
        const std::size_t room = list_.size() - changed_.size() - 1;
        std::size_t used = 0;
        for (char** entry = environ; entry != nullptr && *entry != nullptr; ++entry) {
            if (isChanged(*entry))
                continue;
            if (used == room)
                return nullptr;
            list_[used++] = *entry;
        }
        for (std::string& entry : changed_)
            list_[used++] = entry.data();
        list_[used] = nullptr;
        return list_.data();
    }

private:
    QX_NO_THREAD_SANITIZE static std::size_t hostEntries()
    {
        std::size_t count = 0;
        for (char** entry = environ; entry != nullptr && *entry != nullptr; ++entry)
            ++count;
        return count;
    }
    QX_NO_THREAD_SANITIZE bool isChanged(const char* entry) const
    {
        for (std::size_t i = 0; i < changed_.size(); ++i) {
            const char* name = changed_[i].data();
            std::size_t k = 0;
            while (k < nameLengths_[i] && entry[k] == name[k])
                ++k;
            if (k == nameLengths_[i])
                return true;
        }
        return false;
    }

    std::vector<std::string> changed_;
    std::vector<std::size_t> nameLengths_;
    std::vector<char*> list_;
};

// The program's path as execve takes it: a bare name is looked up on PATH
// here, before the fork.
std::string resolveProgram(const std::string& executable)
{
    if (executable.empty() || executable.find('/') != std::string::npos)
        return executable;
    const char* path = std::getenv("PATH");
    std::string folders = path ? path : "/usr/local/bin:/usr/bin:/bin";
    std::size_t start = 0;
    for (;;) {
        const std::size_t end = folders.find(':', start);
        std::string folder = folders.substr(start, end == std::string::npos ? std::string::npos : end - start);
        if (folder.empty())
            folder = ".";
        const std::string candidate = folder + "/" + executable;
        if (::access(candidate.c_str(), X_OK) == 0)
            return candidate;
        if (end == std::string::npos)
            return executable;
        start = end + 1;
    }
}

// Runs in the forked child: async-signal-safe calls only.
[[noreturn]] void execChild(const char* program, char* const* argv, ChildEnvironment& environment, const char* folder,
                            int in, int out, int err, long maxFd)
{
    struct sigaction defaultAction {};
    defaultAction.sa_handler = SIG_DFL;
    for (int signal = 1; signal < NSIG; ++signal)
        ::sigaction(signal, &defaultAction, nullptr);
    sigset_t none;
    ::sigemptyset(&none);
    ::pthread_sigmask(SIG_SETMASK, &none, nullptr);

    if (folder[0] != '\0' && ::chdir(folder) != 0)
        ::_exit(kExecFailed);
    // Move the pipe ends above the standard descriptors, so that placing
    // one cannot overwrite another.
    int source[3] = {in, out, err};
    for (int& fd : source) {
        if (fd < 3)
            fd = ::fcntl(fd, F_DUPFD, 3);
        if (fd < 0)
            ::_exit(kExecFailed);
    }
    for (int target = 0; target < 3; ++target)
        if (::dup2(source[target], target) < 0)
            ::_exit(kExecFailed);
    // What the host opened without close-on-exec stays out of the child too.
    if (::syscall(SYS_close_range, 3U, ~0U, 0U) != 0)
        for (long fd = 3; fd < maxFd; ++fd)
            ::close(static_cast<int>(fd));
    char* const* envp = environment.fill();
    if (envp != nullptr)
        ::execve(program, argv, envp);
    ::_exit(kExecFailed);
}

class SignalsBlocked {
public:
    SignalsBlocked()
    {
        sigset_t all;
        ::sigfillset(&all);
        ::pthread_sigmask(SIG_SETMASK, &all, &saved_);
    }
    ~SignalsBlocked() { ::pthread_sigmask(SIG_SETMASK, &saved_, nullptr); }
    SignalsBlocked(const SignalsBlocked&) = delete;
    SignalsBlocked& operator=(const SignalsBlocked&) = delete;

private:
    sigset_t saved_;
};

}  // namespace

std::string descriptorError(int error)
{
    std::string text = foundation::text::errno_text(error);
    if (error == EMFILE) {
        rlimit limit{};
        if (::getrlimit(RLIMIT_NOFILE, &limit) == 0 && limit.rlim_cur != RLIM_INFINITY)
            text += "; the process has reached its limit of " + std::to_string(limit.rlim_cur) +
                    " open descriptors (RLIMIT_NOFILE, ulimit -n)";
        else
            text += "; the process has reached its limit of open descriptors (RLIMIT_NOFILE, ulimit -n)";
    } else if (error == ENFILE) {
        text += "; the system's limit of open files is reached";
    }
    return text;
}

ChildPipe::ChildPipe()
{
    if (::pipe2(fds_, O_CLOEXEC) != 0)
        throw std::runtime_error("Unable to create a pipe to the browser process: " + descriptorError(errno));
    for (int& fd : fds_) {
        // A host started without a standard stream must not find a pipe end in its place.
        fd = cefclient_utils::aboveStandardStreams(fd);
        if (fd < 0) {
            const int error = errno;
            close();
            throw std::runtime_error("Unable to create a pipe to the browser process: " + descriptorError(error));
        }
    }
}

ChildPipe::~ChildPipe()
{
    close();
}

void ChildPipe::close(CloseMode mode)
{
    if ((mode & CLOSE_READ) != 0 && fds_[0] >= 0) {
        ::close(fds_[0]);
        fds_[0] = -1;
    }
    if ((mode & CLOSE_WRITE) != 0 && fds_[1] >= 0) {
        ::close(fds_[1]);
        fds_[1] = -1;
    }
}

int ChildProcess::wait() const
{
    int status = 0;
    pid_t result;
    do {
        result = ::waitpid(pid_, &status, 0);
    } while (result < 0 && errno == EINTR);
    if (result != pid_)
        throw Poco::SystemException("Cannot wait for process", std::to_string(pid_));
    if (WIFEXITED(status))
        return WEXITSTATUS(status);
    return 256 + WTERMSIG(status);
}

ChildProcess launchChild(const std::string& executable, const std::vector<std::string>& arguments,
                         const std::string& folder, ChildPipe& input, ChildPipe& output, ChildPipe& error,
                         const std::map<std::string, std::string>& environment)
{
    // Everything the child needs is made before the fork.
    const std::string program = resolveProgram(executable);
    std::vector<char*> argv;
    argv.push_back(const_cast<char*>(executable.c_str()));
    for (const auto& argument : arguments)
        argv.push_back(const_cast<char*>(argument.c_str()));
    argv.push_back(nullptr);
    ChildEnvironment childEnvironment(environment);
    long maxFd = ::sysconf(_SC_OPEN_MAX);
    if (maxFd < 0 || maxFd > 65536)
        maxFd = 65536;

    pid_t pid;
    {
        // No host handler may run in the child before its signals are reset.
        SignalsBlocked blocked;
        pid = ::fork();
        if (pid == 0)
            execChild(program.c_str(), argv.data(), childEnvironment, folder.c_str(), input.readHandle(),
                      output.writeHandle(), error.writeHandle(), maxFd);
    }
    if (pid < 0)
        throw Poco::SystemException("Cannot fork process for", executable);
    input.close(ChildPipe::CLOSE_READ);
    output.close(ChildPipe::CLOSE_WRITE);
    error.close(ChildPipe::CLOSE_WRITE);
    return ChildProcess(pid);
}
