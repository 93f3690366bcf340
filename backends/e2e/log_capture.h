#pragma once

// Captures the back ends' one-line diagnostics for tests that check what a
// call without effect says.

#include <string>
#include <vector>

#include "foundation/log/diagnostic_logger.h"
#include "qxtest/capture_sink.h"

namespace qxe2e {

// The back ends' "webwindow::functions" log lines while it lives.
class LogCapture {
public:
    std::vector<std::string> lines() const { return sink_.messages(); }
    // Whether a line starts with `prefix` and holds `text`.
    bool has(const std::string& prefix, const std::string& text) const
    {
        for (const auto& l : lines())
            if (l.compare(0, prefix.size(), prefix) == 0 && l.find(text) != std::string::npos)
                return true;
        return false;
    }
    // Lines that start with `prefix`.
    std::size_t count(const std::string& prefix) const
    {
        std::size_t n = 0;
        for (const auto& l : lines())
            n += l.compare(0, prefix.size(), prefix) == 0 ? 1 : 0;
        return n;
    }

private:
    qxtest::CaptureSink sink_{"webwindow::functions", foundation::log::severity::message};
};

}  // namespace qxe2e
