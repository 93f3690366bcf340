#pragma once

// Writing frames to a pipe without waiting and without SIGPIPE.

#include <sys/types.h>
#include <sys/uio.h>

namespace cefclient_utils {
namespace detail {

// For the writers' own threads: from the first call on, the calling thread
// keeps SIGPIPE blocked, so that a write to a pipe whose reader has gone fails
// with EPIPE instead of killing the process. One system call per thread.
void blockSigpipeOnThisThread();

// For callers' threads, which belong to the host: SIGPIPE blocked for the
// scope's life only, so that the thread's mask (and that of the processes it
// starts) is as it was afterwards. Costs nothing on a thread that already
// blocks SIGPIPE or in a process that ignores it.
class SigpipeBlockedScope {
public:
    SigpipeBlockedScope();
    ~SigpipeBlockedScope();
    SigpipeBlockedScope(const SigpipeBlockedScope&) = delete;
    SigpipeBlockedScope& operator=(const SigpipeBlockedScope&) = delete;

private:
    bool unblock_ = false;
};

// Sets SIGPIPE to SIG_IGN for the process and remembers it.
void ignoreSigpipeForProcess();

// After a write of this thread failed: takes the SIGPIPE
// that the write raised off the pending set, so that it is never delivered
// later (for instance when something unblocks it). Keeps errno.
void discardRaisedSigpipe();

// Writes as much of the buffers as the pipe takes at once, without waiting
// and without changing the descriptor's flags. Returns the bytes written (0
// when the pipe is full or the call was interrupted), or -1 with errno.
ssize_t writeWithoutWaiting(int fd, const iovec* buffers, int count);

}  // namespace detail
}  // namespace cefclient_utils
