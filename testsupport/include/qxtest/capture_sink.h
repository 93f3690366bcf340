#pragma once

#include <mutex>
#include <string>
#include <vector>

#include "foundation/log/sinks.h"

namespace qxtest {

// Collects the records of one channel for the life of the object.
class CaptureSink {
public:
    explicit CaptureSink(std::string channel) : channel_(std::move(channel))
    {
        handle_ = foundation::log::add_callback_sink([this](const foundation::log::diagnostic_record& rec) {
            if (rec.channel != channel_)
                return;
            std::lock_guard<std::mutex> guard(mutex_);
            records_.push_back(rec);
        });
    }
    ~CaptureSink() { foundation::log::remove_sink(handle_); }

    CaptureSink(const CaptureSink&) = delete;
    CaptureSink& operator=(const CaptureSink&) = delete;

    std::vector<foundation::log::diagnostic_record> records() const
    {
        std::lock_guard<std::mutex> guard(mutex_);
        return records_;
    }

private:
    std::string channel_;
    foundation::log::sink_handle handle_ = 0;
    mutable std::mutex mutex_;
    std::vector<foundation::log::diagnostic_record> records_;
};

}  // namespace qxtest
