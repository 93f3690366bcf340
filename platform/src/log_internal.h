#pragma once

#include <cstddef>
#include <cstdint>
#include <shared_mutex>
#include <string>

#include <boost/log/core/core.hpp>
#include <boost/log/sources/severity_channel_logger.hpp>

namespace foundation {
namespace log {
namespace detail {

using source_logger = boost::log::sources::severity_channel_logger<std::uint32_t, std::string>;

struct logger_impl {
    logger_impl(const std::string& channel_name, std::uint64_t channel_id);

    const std::string name;
    const std::uint64_t id;
    boost::log::core_ptr core;  // kept so that records written late at exit still find it
    std::shared_mutex lock;     // exclusive while a record is opened
    source_logger source;
};

// Opens a record at `severity` with the channel's attributes and the given
// depth, writes text followed by suffix and pushes it. The record is dropped
// when formatting throws; the exception propagates.
void write_record(logger_impl& impl, std::uint32_t severity, int depth, const char* text, std::size_t length,
                  const char* suffix, std::size_t suffix_length);

// Installs the sink that keeps Boost.Log's console fallback quiet and, when
// QX_DIAG_LOG_FILE is set, a file sink. Runs once.
void initialise_sinks();

}  // namespace detail
}  // namespace log
}  // namespace foundation
