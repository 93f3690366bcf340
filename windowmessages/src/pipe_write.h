#ifndef QX_PIPE_WRITE_H
#define QX_PIPE_WRITE_H

// Writing frames to a pipe without waiting and without SIGPIPE.

#include <sys/types.h>
#include <sys/uio.h>

namespace cefclient_utils {
namespace detail {

// From the first call on, the calling thread keeps SIGPIPE blocked, so that a
// write to a pipe whose reader has gone fails with EPIPE instead of killing
// the process. One system call per thread, none afterwards.
void blockSigpipeOnThisThread();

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

#endif
