#pragma once

// Captures the back ends' one-line diagnostics for tests that check what a
// call without effect says.

#include <mutex>
#include <string>
#include <vector>

#include "foundation/log/diagnostic_logger.h"
#include "foundation/log/sinks.h"

namespace qxe2e {

// The back ends' "webwindow::functions" log lines while it lives.
class LogCapture {
public:
    LogCapture()
    {
        foundation::log::set_channel_mask("webwindow::functions", foundation::log::severity::message);
        sink_ = foundation::log::add_callback_sink([this](const foundation::log::diagnostic_record& r) {
            if (r.channel != "webwindow::functions")
                return;
            std::lock_guard<std::mutex> lock(mutex_);
            lines_.push_back(r.message);
        });
    }
    ~LogCapture()
    {
        foundation::log::remove_sink(sink_);
        foundation::log::set_channel_mask("webwindow::functions", 0);
    }
    std::vector<std::string> lines() const
    {
        std::lock_guard<std::mutex> lock(mutex_);
        return lines_;
    }
    // Whether a line starts with `prefix` and holds `text`.
    bool has(const std::string& prefix, const std::string& text) const
    {
        std::lock_guard<std::mutex> lock(mutex_);
        for (const auto& l : lines_)
            if (l.compare(0, prefix.size(), prefix) == 0 && l.find(text) != std::string::npos)
                return true;
        return false;
    }
    // Lines that start with `prefix`.
    std::size_t count(const std::string& prefix) const
    {
        std::lock_guard<std::mutex> lock(mutex_);
        std::size_t n = 0;
        for (const auto& l : lines_)
            n += l.compare(0, prefix.size(), prefix) == 0 ? 1 : 0;
        return n;
    }

private:
    foundation::log::sink_handle sink_ = 0;
    mutable std::mutex mutex_;
    std::vector<std::string> lines_;
};

}  // namespace qxe2e
