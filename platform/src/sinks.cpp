/*
 * Routes Boost.Log records carrying both a Channel and a Severity attribute to sinks the host
 * registers: callbacks, a file or standard error. sink_table is a never-destroyed singleton that
 * adds each sink to the Boost.Log core and keys it by an increasing handle. Before any sink is
 * added, a filter-everything quiet sink is installed once. Removing a callback sink deactivates
 * it, so after remove_sink returns its callback no longer runs. initialise_sinks picks a file from
 * QX_DIAG_LOG_FILE, or standard error when QX_DIAG_LOG is set.
 */
#include "foundation/log/sinks.h"

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <iostream>
#include <map>
#include <mutex>
#include <shared_mutex>
#include <stdexcept>

#include <ext/stdio_filebuf.h>
#include <fcntl.h>

#include <boost/core/null_deleter.hpp>
#include <boost/date_time/posix_time/posix_time.hpp>
#include <boost/log/attributes/current_thread_id.hpp>
#include <boost/log/attributes/value_extraction.hpp>
#include <boost/log/core/core.hpp>
#include <boost/log/expressions/message.hpp>
#include <boost/log/sinks/basic_sink_backend.hpp>
#include <boost/log/sinks/sync_frontend.hpp>
#include <boost/log/sinks/text_ostream_backend.hpp>
#include <boost/log/sinks/unlocked_frontend.hpp>
#include <boost/log/utility/formatting_ostream.hpp>
#include <boost/make_shared.hpp>

#include "log_internal.h"

namespace foundation {
namespace log {

namespace {

namespace bl = boost::log;

// Records from other Boost.Log users in the process lack these attributes and are filtered out of
// every sink added here.
bool is_diagnostic(const bl::attribute_value_set& values)
{
    return values.find("Channel") != values.end() && values.find("Severity") != values.end();
}

// Takes nothing. While it is registered, Boost.Log never falls back to its
// console sink, so records go nowhere unless a host adds a sink.
class null_backend : public bl::sinks::basic_sink_backend<bl::sinks::concurrent_feeding> {
public:
    void consume(const bl::record_view&) {}
};

// Paired with an unlocked_sink, consume can run on many threads at once. Holding the shared lock
// lets those calls overlap, while deactivate's exclusive lock waits for calls already running.
class callback_backend : public bl::sinks::basic_sink_backend<bl::sinks::concurrent_feeding> {
public:
    explicit callback_backend(record_callback callback) : callback_(std::move(callback)) {}

    void consume(const bl::record_view& rec)
    {
        std::shared_lock<std::shared_mutex> guard(state_);
        if (!active_)
            return;
        diagnostic_record out;
        const auto& values = rec.attribute_values();
        // Missing or differently typed attributes leave the diagnostic_record field at its
        // default.
        if (auto v = bl::extract<std::uint32_t>("Severity", values))
            out.severity = *v;
        if (auto v = bl::extract<std::string>("Channel", values))
            out.channel = *v;
        if (auto v = bl::extract<std::string>("Message", values))
            out.message = *v;
        if (auto v = bl::extract<int>("Depth", values))
            out.depth = *v;
        out.thread = std::this_thread::get_id();  // sinks run on the writing thread
        try {
            callback_(out);
        } catch (...) {
            // A host callback must not break the writer.
        }
    }

    // After this returns no callback runs or starts.
    void deactivate()
    {
        std::unique_lock<std::shared_mutex> guard(state_);
        active_ = false;
    }

private:
    record_callback callback_;
    std::shared_mutex state_;
    bool active_ = true;
};

// Writes the ISO timestamp, then the thread id in brackets, the channel, the severity in angle
// brackets, two spaces per depth level (capped at 64 levels) and finally the message; absent parts
// are skipped.
void format_line(const bl::record_view& rec, bl::formatting_ostream& out)
{
    const auto& values = rec.attribute_values();
    if (auto t = bl::extract<boost::posix_time::ptime>("TimeStamp", values))
        out << boost::posix_time::to_iso_extended_string(*t) << ' ';
    if (auto id = bl::extract<bl::attributes::current_thread_id::value_type>("ThreadID", values))
        out << '[' << *id << "] ";
    if (auto c = bl::extract<std::string>("Channel", values))
        out << *c;
    if (auto s = bl::extract<std::uint32_t>("Severity", values))
        out << " <" << *s << "> ";
    if (auto d = bl::extract<int>("Depth", values))
        for (int i = 0; i < *d && i < 64; ++i)
            out << "  ";
    if (auto m = bl::extract<std::string>("Message", values))
        out << *m;
}

struct sink_entry {
    boost::shared_ptr<bl::sinks::sink> sink;
    boost::shared_ptr<callback_backend> callback;  // null for other kinds
};

class sink_table {
public:
    static sink_table& instance()
    {
        static sink_table* t = new sink_table();  // never destroyed, see the registry
        return *t;
    }

    // Handles start at 1 and are never reused; the sink is added to the core before its handle is
    // returned.
    sink_handle add(sink_entry entry)
    {
        std::lock_guard<std::mutex> guard(mutex_);
        core_->add_sink(entry.sink);
        const sink_handle h = next_++;
        sinks_.emplace(h, std::move(entry));
        return h;
    }

    void remove(sink_handle handle)
    {
        // An unknown or already removed handle is a no-op.
        sink_entry entry;
        {
            std::lock_guard<std::mutex> guard(mutex_);
            auto it = sinks_.find(handle);
            if (it == sinks_.end())
                return;
            entry = std::move(it->second);
            sinks_.erase(it);
        }
        // Done outside mutex_, so waiting on in-flight callbacks does not block other add or
        // remove calls. The sink leaves the core first, so no new records reach it, and deactivate
        // then waits for those already running.
        core_->remove_sink(entry.sink);
        if (entry.callback)
            entry.callback->deactivate();
    }

    void install_quiet_sink()
    {
        // call_once keeps a single quiet sink however many sinks are added; its filter rejects
        // every record.
        std::call_once(quiet_once_, [this] {
            auto sink = boost::make_shared<bl::sinks::unlocked_sink<null_backend>>();
            sink->set_filter([](const bl::attribute_value_set&) { return false; });
            core_->add_sink(sink);
        });
    }

private:
    bl::core_ptr core_ = bl::core::get();
    std::mutex mutex_;
    std::once_flag quiet_once_;
    std::map<sink_handle, sink_entry> sinks_;
    sink_handle next_ = 1;
};

}  // namespace

sink_handle add_callback_sink(record_callback callback)
{
    // An empty callback is rejected with std::invalid_argument.
    if (!callback)
        throw std::invalid_argument("add_callback_sink: empty callback");
    sink_table::instance().install_quiet_sink();
    auto backend = boost::make_shared<callback_backend>(std::move(callback));
    auto sink = boost::make_shared<bl::sinks::unlocked_sink<callback_backend>>(backend);
    sink->set_filter(&is_diagnostic);
    return sink_table::instance().add({sink, backend});
}

namespace {

sink_handle add_stream_sink(const boost::shared_ptr<std::ostream>& stream)
{
    sink_table::instance().install_quiet_sink();
    auto backend = boost::make_shared<bl::sinks::text_ostream_backend>();
    backend->add_stream(stream);
    backend->auto_flush(true);
    // synchronous_sink serialises writes to the stream, and auto_flush makes each record reach it
    // as soon as it is written.
    auto sink = boost::make_shared<bl::sinks::synchronous_sink<bl::sinks::text_ostream_backend>>(backend);
    sink->set_filter(&is_diagnostic);
    sink->set_formatter(&format_line);
    return sink_table::instance().add({sink, nullptr});
}

}  // namespace

namespace {

// A log file whose descriptor no program the process starts inherits.
class LogFileStream : public std::ostream {
public:
    explicit LogFileStream(int fd) : std::ostream(nullptr), buffer_(fd, std::ios::out | std::ios::app)
    {
        rdbuf(&buffer_);
    }

private:
    __gnu_cxx::stdio_filebuf<char> buffer_;
};

}  // namespace

sink_handle add_file_sink(const std::string& path)
{
    // Appends, creating the file if needed with mode 0666 before the umask; O_CLOEXEC keeps the
    // descriptor out of child programs.
    int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0666);
    // For example, a process started with standard output closed could get descriptor 1 here; it
    // is moved to 3 or above.
    if (fd >= 0 && fd <= 2) {
        // Never in the place of a standard stream the process was started
        // without: a later open of that stream would write into the log.
        const int moved = ::fcntl(fd, F_DUPFD_CLOEXEC, 3);
        ::close(fd);
        // If the dup fails, moved is -1, and the check below throws.
        fd = moved;
    }
    if (fd < 0)
        throw std::runtime_error("Cannot open the diagnostic log file " + path);
    return add_stream_sink(boost::make_shared<LogFileStream>(fd));
}

void remove_sink(sink_handle handle)
{
    sink_table::instance().remove(handle);
}

namespace detail {

// When the file cannot be opened, a line goes to standard error and setup continues as if no file
// were named.
void initialise_sinks()
{
    sink_table::instance().install_quiet_sink();
    const char* path = std::getenv("QX_DIAG_LOG_FILE");
    if (path && *path) {
        try {
            add_file_sink(path);
            return;
        } catch (const std::exception& e) {
            std::fprintf(stderr, "qxfoundation: %s; diagnostics go to standard error\n", e.what());
        }
    }
    // Channels switched on with no file to write to would otherwise say nothing.
    const char* rules = std::getenv("QX_DIAG_LOG");
    if (rules && *rules)
        add_stream_sink(boost::shared_ptr<std::ostream>(&std::cerr, boost::null_deleter()));
}

}  // namespace detail

}  // namespace log
}  // namespace foundation
