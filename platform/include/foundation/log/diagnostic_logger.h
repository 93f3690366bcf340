#pragma once

// Named diagnostic logger channels over Boost.Log.
//
// A channel is usually a namespace-scope object of the source file that uses it:
//
//     static foundation::log::diagnostic_logger g_log("webwindow::messages");
//     if (g_log.enabled(foundation::log::severity::message))
//         g_log.write(foundation::log::severity::message, "text " + std::to_string(n));
//
// Each channel has a 32-bit mask of enabled severities (bit value v enables
// severity v), read without a lock so that a disabled message costs one bit test.
// Masks come from the environment variable QX_DIAG_LOG when the channel is
// created and can be changed at run time with set_channel_mask().

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "foundation/export.h"

namespace foundation {
namespace log {

// Severity values in use. A value is one mask bit.
namespace severity {
constexpr std::uint32_t message = 4;       // one-line diagnostic messages
constexpr std::uint32_t error = 16;        // exception reports
constexpr std::uint32_t trace_entry = 32;  // function trace scope entry
constexpr std::uint32_t trace_exit = 64;   // function trace scope exit
}  // namespace severity

namespace detail {
struct logger_impl;
}

template <class CharT>
class QX_FOUNDATION_API basic_diagnostic_logger {
public:
    using char_type = CharT;

    // Registers the channel by name; its mask is taken from the current rules
    // (QX_DIAG_LOG and earlier set_channel_mask calls), 0 when none applies.
    explicit basic_diagnostic_logger(const std::string& name);
    ~basic_diagnostic_logger();

    basic_diagnostic_logger(const basic_diagnostic_logger&) = delete;
    basic_diagnostic_logger& operator=(const basic_diagnostic_logger&) = delete;

    const std::string& name() const;

    // Lock-free; bit value v enables severity v.
    std::uint32_t mask() const noexcept { return mask_.load(std::memory_order_relaxed); }
    void set_mask(std::uint32_t mask) noexcept { mask_.store(mask, std::memory_order_relaxed); }
    bool enabled(std::uint32_t severity) const noexcept { return (mask() & severity) != 0; }

    // Opens a Boost.Log record at this severity with the channel's attributes,
    // writes the text and pushes it. Does not test the mask: callers test
    // enabled() first so that nothing is formatted when the severity is off.
    void write(std::uint32_t severity, const std::string& text);

    // As above, for text followed by an optional suffix, without building a
    // string first (the text is copied only into the record).
    void write(std::uint32_t severity, const char* text, std::size_t length, const char* suffix,
               std::size_t suffix_length);

    // The calling thread's nesting depth for this channel (0 at start).
    int depth() const;
    void adjust_depth(int delta);

private:
    std::atomic<std::uint32_t> mask_{0};
    std::unique_ptr<detail::logger_impl> impl_;
};

extern template class basic_diagnostic_logger<char>;

using diagnostic_logger = basic_diagnostic_logger<char>;

// Sets the mask of every existing channel called `name` and of those created
// later. `name` may be "*" (every channel) or end in "*" (every channel whose
// name starts with the text before it). A later rule wins over an earlier one.
QX_FOUNDATION_API void set_channel_mask(const std::string& name, std::uint32_t mask);

// Re-reads QX_DIAG_LOG and applies it as set_channel_mask calls, in order.
// Format: "name=mask[,name=mask...]"; masks in decimal, 0x hex or 0 octal;
// "*" and "prefix*" names as above. Malformed entries are skipped.
QX_FOUNDATION_API void configure_from_environment();

// True when the QX_DIAG_LOG text is well formed. Entries that parse are
// appended to `rules` as (name, mask) in order; malformed ones are skipped.
struct mask_rule {
    std::string name;
    std::uint32_t mask;
};
QX_FOUNDATION_API bool parse_mask_rules(const std::string& text, std::vector<mask_rule>& rules);

}  // namespace log
}  // namespace foundation
