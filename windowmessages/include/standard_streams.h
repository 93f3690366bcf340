#pragma once

// Descriptors of the host process kept above its standard streams (0 to 2):
// a host started with one of them closed would otherwise find a descriptor
// the library opened in its place, and its reads of standard input would take
// what is meant for the library.

#include "cefclient_utils.h"

namespace cefclient_utils {

// `fd` itself when it is above 2 (or negative); else a close-on-exec copy
// above 2, the low one closed. -1 (errno set) when no copy can be made.
QXCEFCOMMON_EXPORT int aboveStandardStreams(int fd) noexcept;

// While any of these lives, every standard stream's descriptor that was
// closed when the first one was made is held on /dev/null, so that what code
// the library does not control (a toolkit, an engine, a network library)
// opens meanwhile lands above them. When the last one ends, each held one is
// closed again, unless something else has taken its place.
class QXCEFCOMMON_EXPORT StandardStreamsHeld {
public:
    StandardStreamsHeld() noexcept;
    ~StandardStreamsHeld();
    StandardStreamsHeld(const StandardStreamsHeld&) = delete;
    StandardStreamsHeld& operator=(const StandardStreamsHeld&) = delete;
};

}  // namespace cefclient_utils
