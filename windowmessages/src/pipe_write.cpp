/*
 * Writes to pipes without blocking and keeps SIGPIPE from killing the process. Writers' own
 * threads block SIGPIPE for good, while host threads block it only for a scope that restores their
 * mask, and once the process ignores SIGPIPE neither blocks anything. writeWithoutWaiting tries
 * pwritev2 with RWF_NOWAIT. Once the kernel rejects that flag, the whole process falls back to
 * poll plus a write of at most PIPE_BUF bytes.
 */
#include "pipe_write.h"

#include <limits.h>
#include <poll.h>
#include <pthread.h>
#include <signal.h>
#include <time.h>

#include <algorithm>
#include <atomic>
#include <cerrno>

namespace cefclient_utils {
namespace detail {
namespace {

// True only after pthread_sigmask succeeded on this thread; scopes then skip their own blocking.
thread_local bool t_sigpipeBlocked = false;

// Set once the process ignores SIGPIPE for good; nothing to block then.
std::atomic<bool> g_sigpipeIgnored{false};

// Cleared once the kernel turns down RWF_NOWAIT on a pipe; writes then take
// the slower way of poll and at most PIPE_BUF bytes.
std::atomic<bool> g_nowaitWorks{true};

sigset_t sigpipeSet()
{
    sigset_t set;
    sigemptyset(&set);
    sigaddset(&set, SIGPIPE);
    return set;
}

// After poll reports room, at most PIPE_BUF bytes never wait, whether or not
// the descriptor is non-blocking.
ssize_t writeAfterPoll(int fd, const iovec* buffers, int count)
{
    pollfd entry{fd, POLLOUT, 0};
    const int ready = ::poll(&entry, 1, 0);
    if (ready < 0)
        return errno == EINTR ? 0 : -1;
    if (ready == 0)
        return 0;
    if ((entry.revents & (POLLERR | POLLHUP | POLLNVAL)) != 0) {
        errno = EPIPE;
        return -1;
    }
    iovec part[IOV_MAX];
    int used = 0;
    // With PIPE_BUF at 4096 and buffers of 9 and 5000 bytes, part holds 9 and 4087 bytes and the
    // rest waits for a later call.
    std::size_t room = PIPE_BUF;
    for (int i = 0; i < count && used < IOV_MAX && room > 0; ++i) {
        const std::size_t take = std::min(room, buffers[i].iov_len);
        if (take == 0)
            continue;
        part[used++] = iovec{buffers[i].iov_base, take};
        room -= take;
    }
    if (used == 0)
        return 0;
    const ssize_t written = ::writev(fd, part, used);
    // Reported as 0 bytes, so callers retry as they would for a full pipe.
    if (written < 0 && (errno == EINTR || errno == EAGAIN))
        return 0;
    return written;
}

}  // namespace

void blockSigpipeOnThisThread()
{
    if (t_sigpipeBlocked)
        return;
    const sigset_t set = sigpipeSet();
    t_sigpipeBlocked = pthread_sigmask(SIG_BLOCK, &set, nullptr) == 0;
}

SigpipeBlockedScope::SigpipeBlockedScope()
{
    if (t_sigpipeBlocked || g_sigpipeIgnored.load(std::memory_order_relaxed))
        return;
    const sigset_t set = sigpipeSet();
    sigset_t before;
    // unblock_ is set only when SIGPIPE was not blocked before, so the destructor never unblocks a
    // mask that someone else set.
    if (pthread_sigmask(SIG_BLOCK, &set, &before) == 0)
        unblock_ = sigismember(&before, SIGPIPE) == 0;
}

SigpipeBlockedScope::~SigpipeBlockedScope()
{
    if (!unblock_)
        return;
    // errno is kept because the scope ends right after the write whose errno the caller reads.
    const int error = errno;
    const sigset_t set = sigpipeSet();
    pthread_sigmask(SIG_UNBLOCK, &set, nullptr);
    errno = error;
}

void ignoreSigpipeForProcess()
{
    struct sigaction ignore {};
    ignore.sa_handler = SIG_IGN;
    sigemptyset(&ignore.sa_mask);
    if (sigaction(SIGPIPE, &ignore, nullptr) == 0)
        g_sigpipeIgnored.store(true, std::memory_order_relaxed);
}

void discardRaisedSigpipe()
{
    const int error = errno;
    const sigset_t set = sigpipeSet();
    const timespec noWait{0, 0};
    // With a zero timeout, this takes the pending SIGPIPE if there is one and otherwise returns at
    // once; only an interruption retries.
    while (sigtimedwait(&set, nullptr, &noWait) == -1 && errno == EINTR) {}
    errno = error;
}

ssize_t writeWithoutWaiting(int fd, const iovec* buffers, int count)
{
    if (g_nowaitWorks.load(std::memory_order_relaxed)) {
        const ssize_t written = ::pwritev2(fd, buffers, count, -1, RWF_NOWAIT);
        if (written >= 0)
            return written;
        if (errno == EAGAIN || errno == EINTR)
            return 0;
        // Any other error, EPIPE among them, is a real failure. Only these three mean the flag is
        // unsupported, and they switch every later write to poll.
        if (errno != EOPNOTSUPP && errno != ENOSYS && errno != EINVAL)
            return -1;
        g_nowaitWorks.store(false, std::memory_order_relaxed);
    }
    return writeAfterPoll(fd, buffers, count);
}

}  // namespace detail
}  // namespace cefclient_utils
