#pragma once

#include <gtest/gtest.h>

#include <ext/stdio_filebuf.h>
#include <pthread.h>
#include <signal.h>
#include <unistd.h>

#include <istream>
#include <memory>
#include <ostream>
#include <stdexcept>

// A real pipe with a stream on each end.
struct TestPipe {
    TestPipe()
    {
        int fds[2];
        if (pipe(fds) != 0)
            throw std::runtime_error("pipe failed");
        read_fd = fds[0];
        write_fd = fds[1];
        in_buf = std::make_unique<__gnu_cxx::stdio_filebuf<char>>(read_fd, std::ios::in);
        out_buf = std::make_unique<__gnu_cxx::stdio_filebuf<char>>(write_fd, std::ios::out);
        in = std::make_unique<std::istream>(in_buf.get());
        out = std::make_unique<std::ostream>(out_buf.get());
    }
    void closeWriter()
    {
        out.reset();
        out_buf.reset();  // closes write_fd
    }
    void closeReader()
    {
        in.reset();
        in_buf.reset();  // closes read_fd
    }
    int read_fd = -1;
    int write_fd = -1;
    std::unique_ptr<__gnu_cxx::stdio_filebuf<char>> in_buf;
    std::unique_ptr<__gnu_cxx::stdio_filebuf<char>> out_buf;
    std::unique_ptr<std::istream> in;
    std::unique_ptr<std::ostream> out;
};

// SIGPIPE at its default disposition, which ends the process, while this
// lives; the disposition before is restored afterwards.
class DefaultSigpipe {
public:
    DefaultSigpipe()
    {
        struct sigaction dfl {};
        dfl.sa_handler = SIG_DFL;
        sigemptyset(&dfl.sa_mask);
        ok_ = sigaction(SIGPIPE, &dfl, &old_) == 0;
    }
    ~DefaultSigpipe()
    {
        if (ok_)
            sigaction(SIGPIPE, &old_, nullptr);
    }
    DefaultSigpipe(const DefaultSigpipe&) = delete;
    DefaultSigpipe& operator=(const DefaultSigpipe&) = delete;
    bool ok() const { return ok_; }

private:
    struct sigaction old_ {};
    bool ok_ = false;
};

// Unblocks SIGPIPE on the calling thread; false when that fails.
inline bool unblockSigpipe()
{
    sigset_t pipeSet;
    sigemptyset(&pipeSet);
    sigaddset(&pipeSet, SIGPIPE);
    return pthread_sigmask(SIG_UNBLOCK, &pipeSet, nullptr) == 0;
}

// What a write to a pipe without reader must not leave behind: SIGPIPE
// pending for the process, or blocked on the caller's thread (which belongs
// to its owner).
inline void expectNoSigpipeLeft()
{
    sigset_t pending;
    sigemptyset(&pending);
    sigpending(&pending);
    EXPECT_EQ(sigismember(&pending, SIGPIPE), 0) << "SIGPIPE left pending";
    sigset_t mask;
    ASSERT_EQ(pthread_sigmask(SIG_BLOCK, nullptr, &mask), 0);
    EXPECT_EQ(sigismember(&mask, SIGPIPE), 0) << "SIGPIPE left blocked on the caller's thread";
}
