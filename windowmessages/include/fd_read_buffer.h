#pragma once

// A read buffer for a std::istream over a pipe whose reads the owner makes
// (so that they can wait with a bound or be cancelled). Small reads go
// through the buffer; a large one (the body of a screenshot frame) goes
// straight into the caller's memory: one copy less and far fewer system calls.

#include <sys/types.h>

#include <cstddef>
#include <streambuf>
#include <vector>

#include "cefclient_utils.h"

namespace cefclient_utils {

class QXCEFCOMMON_EXPORT FdReadBuffer : public std::streambuf {
public:
    explicit FdReadBuffer(std::size_t size);
    ~FdReadBuffer() override;
    FdReadBuffer(const FdReadBuffer&) = delete;
    FdReadBuffer& operator=(const FdReadBuffer&) = delete;

protected:
    // Some bytes into `into` (at most `size`), waiting for them; 0 at the end
    // of the stream.
    virtual ssize_t readSome(char* into, std::size_t size) = 0;

    int_type underflow() override;
    std::streamsize xsgetn(char* out, std::streamsize wanted) override;

private:
    std::vector<char> buffer_;
};

}  // namespace cefclient_utils
