#pragma once

// The events of a window that has no host handler yet (a pop-up that the host
// can take over only after its opener heard of it), kept in arrival order
// until the handler is attached. Bounded: once the window holds kMaxEvents
// events or kMaxBytes bytes, the oldest are kept and later ones are dropped,
// with one log line per window. Not thread-safe: the owner locks.

#include <cstddef>
#include <deque>
#include <string>
#include <utility>

#include "FunctionsLog.h"

template <class Event>
class HeldEvents {
public:
    static constexpr std::size_t kMaxEvents = 256;
    static constexpr std::size_t kMaxBytes = 1024 * 1024;

    // Keeps `event` (of about `bytes` bytes) unless the bound is reached.
    void hold(int windowId, Event event, std::size_t bytes)
    {
        if (events_.size() >= kMaxEvents || bytes > kMaxBytes - bytes_) {
            if (dropped_++ == 0)
                functions_log::ignored("Holding events", windowId,
                                       "more than " + std::to_string(kMaxEvents) + " events or " +
                                           std::to_string(kMaxBytes) +
                                           " bytes came before its handler was attached; later ones are dropped");
            return;
        }
        bytes_ += bytes;
        events_.emplace_back(std::move(event), bytes);
    }

    bool empty() const { return events_.empty(); }
    std::size_t size() const { return events_.size(); }
    std::size_t dropped() const { return dropped_; }

    // The oldest event; the queue must not be empty.
    Event takeFirst()
    {
        Event event = std::move(events_.front().first);
        bytes_ -= events_.front().second;
        events_.pop_front();
        return event;
    }

    void clear()
    {
        events_.clear();
        bytes_ = 0;
    }

private:
    std::deque<std::pair<Event, std::size_t>> events_;
    std::size_t bytes_ = 0;
    std::size_t dropped_ = 0;
};
