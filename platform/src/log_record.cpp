/*
 * Builds a Boost.Log source per channel and writes records through it with channel, timestamp,
 * thread id and depth attached.
 */
#include <boost/log/attributes/clock.hpp>
#include <boost/log/attributes/current_thread_id.hpp>
#include <boost/log/attributes/value_extraction.hpp>
#include <boost/log/keywords/channel.hpp>
#include <boost/log/keywords/severity.hpp>
#include <boost/log/sources/record_ostream.hpp>

#include "log_internal.h"

namespace foundation {
namespace log {
namespace detail {

logger_impl::logger_impl(const std::string& channel_name, std::uint64_t channel_id)
    : name(channel_name),
      id(channel_id),
      core(boost::log::core::get()),
      source(boost::log::keywords::channel = channel_name)
{
    // Each record from this source also carries a local timestamp and the writing thread's id.
    source.add_attribute("TimeStamp", boost::log::attributes::local_clock());
    source.add_attribute("ThreadID", boost::log::attributes::current_thread_id());
}

void write_record(logger_impl& impl, std::uint32_t severity, int depth, const char* text, std::size_t length,
                  const char* suffix, std::size_t suffix_length)
{
    // Nothing is built while logging is disabled in the core.
    if (!impl.core->get_logging_enabled())
        return;
    boost::log::record rec;
    {
        // Exclusive because every thread writing to this channel shares one source.
        std::unique_lock<std::shared_mutex> guard(impl.lock);
        rec = impl.source.open_record(boost::log::keywords::severity = severity);
    }
    // An empty record means the core's filters rejected it.
    if (!rec)
        return;
    // Depth is added after opening, so it is seen by sinks but not by filters run in open_record.
    rec.attribute_values().insert("Depth", boost::log::attributes::make_attribute_value(depth));
    {
        // Any exception here drops the record before it is pushed.
        boost::log::record_ostream stream(rec);
        if (length)
            stream.write(text, static_cast<std::streamsize>(length));
        if (suffix_length)
            stream.write(suffix, static_cast<std::streamsize>(suffix_length));
        stream.flush();
    }
    // The stream's scope has ended, so its text is flushed into the record before the push.
    impl.core->push_record(boost::move(rec));
}

}  // namespace detail
}  // namespace log
}  // namespace foundation
