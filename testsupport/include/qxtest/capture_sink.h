#pragma once

#include <cstdint>
#include <mutex>
#include <string>
#include <vector>

#include "foundation/log/diagnostic_logger.h"
#include "foundation/log/sinks.h"

namespace qxtest {

// Collects the records of some channels for the life of the object. Given a
// mask, it also switches those channels on at that mask and off again at the
// end.
class CaptureSink {
public:
    explicit CaptureSink(std::string channel, std::uint32_t mask = 0)
        : CaptureSink(std::vector<std::string>{std::move(channel)}, mask)
    {}
    CaptureSink(std::vector<std::string> channels, std::uint32_t mask) : channels_(std::move(channels)), mask_(mask)
    {
        if (mask_ != 0)
            for (const auto& channel : channels_)
                foundation::log::set_channel_mask(channel, mask_);
        handle_ = foundation::log::add_callback_sink([this](const foundation::log::diagnostic_record& rec) {
            for (const auto& channel : channels_) {
                if (rec.channel == channel) {
                    std::lock_guard<std::mutex> guard(mutex_);
                    records_.push_back(rec);
                    return;
                }
            }
        });
    }
    ~CaptureSink()
    {
        foundation::log::remove_sink(handle_);
        if (mask_ != 0)
            for (const auto& channel : channels_)
                foundation::log::set_channel_mask(channel, 0);
    }

    CaptureSink(const CaptureSink&) = delete;
    CaptureSink& operator=(const CaptureSink&) = delete;

    std::vector<foundation::log::diagnostic_record> records() const
    {
        std::lock_guard<std::mutex> guard(mutex_);
        return records_;
    }

    // The texts of the records, in order.
    std::vector<std::string> messages() const
    {
        std::lock_guard<std::mutex> guard(mutex_);
        std::vector<std::string> texts;
        for (const auto& rec : records_)
            texts.push_back(rec.message);
        return texts;
    }

private:
    const std::vector<std::string> channels_;
    const std::uint32_t mask_;
    foundation::log::sink_handle handle_ = 0;
    mutable std::mutex mutex_;
    std::vector<foundation::log::diagnostic_record> records_;
};

}  // namespace qxtest
