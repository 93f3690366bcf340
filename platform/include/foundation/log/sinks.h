#pragma once

// Where diagnostic records go. By default nowhere: the library installs a
// sink that takes nothing, so Boost.Log's console fallback never runs. A host
// adds a callback sink here, a file sink, or its own Boost.Log sink through
// boost::log::core::get()->add_sink (records carry the attributes "Channel"
// (std::string), "Severity" (std::uint32_t) and "Depth" (int)).
// When QX_DIAG_LOG_FILE names a file, a file sink on it is added when the
// first channel is created.

#include <cstdint>
#include <functional>
#include <string>
#include <thread>

#include "foundation/export.h"

namespace foundation {
namespace log {

struct diagnostic_record {
    std::uint32_t severity = 0;
    std::string channel;
    std::string message;
    int depth = 0;  // the writing thread's nesting depth for the channel
    std::thread::id thread;
};

// Called on the thread that writes the record, possibly on several threads at
// once; the callback does its own locking. It must not throw.
using record_callback = std::function<void(const diagnostic_record&)>;

using sink_handle = std::uint64_t;  // 0 is never a valid handle

// Adds a sink that hands every record to `callback`.
QX_FOUNDATION_API sink_handle add_callback_sink(record_callback callback);

// Adds a sink that appends every record as one text line to `path`
// ("time [thread] channel <severity> message", indented by the depth).
// Throws std::runtime_error when the file cannot be opened.
QX_FOUNDATION_API sink_handle add_file_sink(const std::string& path);

// Removes a sink added above; unknown handles are ignored. After the call
// returns no new record reaches the sink.
QX_FOUNDATION_API void remove_sink(sink_handle handle);

}  // namespace log
}  // namespace foundation
