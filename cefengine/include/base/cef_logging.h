#pragma once

#include <sstream>
#include <string>

// Logging in the manner of CEF: LOG(INFO) << "text"; VLOG(1) << ...;
// CHECK(cond) << ...; Messages go to the log file and threshold that
// CefSettings gave (log_file, log_severity); without a file, to stderr.

namespace cef {
namespace logging {

typedef int LogSeverity;
const LogSeverity LOG_VERBOSE = -1;
const LogSeverity LOG_INFO = 0;
const LogSeverity LOG_WARNING = 1;
const LogSeverity LOG_ERROR = 2;
const LogSeverity LOG_FATAL = 3;
const LogSeverity LOG_NUM_SEVERITIES = 4;
const LogSeverity LOG_DFATAL = LOG_ERROR;

// Lowest severity that is written (VLOG(n) has severity -n).
int GetMinLogLevel();
// Highest VLOG level that is written.
int GetVlogLevel();
bool ShouldCreateLogMessage(int severity);

// Writes one formatted line; a FATAL message aborts the process.
void WriteLogMessage(const char* file, int line, int severity, const std::string& message);

class LogMessage {
public:
    LogMessage(const char* file, int line, LogSeverity severity) : file_(file), line_(line), severity_(severity) {}
    LogMessage(const char* file, int line, const char* condition) : file_(file), line_(line), severity_(LOG_FATAL)
    {
        stream_ << "Check failed: " << condition << ". ";
    }
    ~LogMessage() { WriteLogMessage(file_, line_, severity_, stream_.str()); }
    std::ostream& stream() { return stream_; }

private:
    const char* file_;
    int line_;
    LogSeverity severity_;
    std::ostringstream stream_;
    LogMessage(const LogMessage&) = delete;
    LogMessage& operator=(const LogMessage&) = delete;
};

// Swallows a stream expression in the unused branch of a conditional.
class LogMessageVoidify {
public:
    LogMessageVoidify() {}
    void operator&(std::ostream&) {}
};

}  // namespace logging
}  // namespace cef

#define CEF_LOG_SEVERITY_INFO ::cef::logging::LOG_INFO
#define CEF_LOG_SEVERITY_WARNING ::cef::logging::LOG_WARNING
#define CEF_LOG_SEVERITY_ERROR ::cef::logging::LOG_ERROR
#define CEF_LOG_SEVERITY_FATAL ::cef::logging::LOG_FATAL
#define CEF_LOG_SEVERITY_DFATAL ::cef::logging::LOG_DFATAL
#define CEF_LOG_SEVERITY_VERBOSE ::cef::logging::LOG_VERBOSE

// Left open so that the caller's "<< message" binds to the stream, not to the whole expression.
// NOLINTNEXTLINE(bugprone-macro-parentheses)
#define LAZY_STREAM(stream, condition) !(condition) ? (void)0 : ::cef::logging::LogMessageVoidify() & (stream)

#define LOG_IS_ON(severity) (::cef::logging::ShouldCreateLogMessage(CEF_LOG_SEVERITY_##severity))

#define LOG_STREAM(severity) ::cef::logging::LogMessage(__FILE__, __LINE__, CEF_LOG_SEVERITY_##severity).stream()

#define LOG(severity) LAZY_STREAM(LOG_STREAM(severity), LOG_IS_ON(severity))
#define LOG_IF(severity, condition) LAZY_STREAM(LOG_STREAM(severity), LOG_IS_ON(severity) && (condition))

#define VLOG_IS_ON(verboselevel) ((verboselevel) <= ::cef::logging::GetVlogLevel())
#define VLOG(verboselevel) \
    LAZY_STREAM(::cef::logging::LogMessage(__FILE__, __LINE__, -(verboselevel)).stream(), VLOG_IS_ON(verboselevel))
#define VLOG_IF(verboselevel, condition)                                                  \
    LAZY_STREAM(::cef::logging::LogMessage(__FILE__, __LINE__, -(verboselevel)).stream(), \
                VLOG_IS_ON(verboselevel) && (condition))

#define CHECK(condition) LAZY_STREAM(::cef::logging::LogMessage(__FILE__, __LINE__, #condition).stream(), !(condition))

#define CEF_CHECK_OP(name, op, val1, val2) CHECK((val1)op(val2))
#define CHECK_EQ(val1, val2) CEF_CHECK_OP(EQ, ==, val1, val2)
#define CHECK_NE(val1, val2) CEF_CHECK_OP(NE, !=, val1, val2)
#define CHECK_LE(val1, val2) CEF_CHECK_OP(LE, <=, val1, val2)
#define CHECK_LT(val1, val2) CEF_CHECK_OP(LT, <, val1, val2)
#define CHECK_GE(val1, val2) CEF_CHECK_OP(GE, >=, val1, val2)
#define CHECK_GT(val1, val2) CEF_CHECK_OP(GT, >, val1, val2)

#if defined(NDEBUG) && !defined(DCHECK_ALWAYS_ON)
#define DCHECK_IS_ON() 0
#else
#define DCHECK_IS_ON() 1
#endif

#define DLOG(severity) LAZY_STREAM(LOG_STREAM(severity), DCHECK_IS_ON() && LOG_IS_ON(severity))
#define DLOG_IF(severity, condition) \
    LAZY_STREAM(LOG_STREAM(severity), DCHECK_IS_ON() && LOG_IS_ON(severity) && (condition))
#define DVLOG(verboselevel) VLOG_IF(verboselevel, DCHECK_IS_ON())

#define DCHECK(condition) \
    LAZY_STREAM(::cef::logging::LogMessage(__FILE__, __LINE__, #condition).stream(), DCHECK_IS_ON() && !(condition))
#define DCHECK_EQ(val1, val2) DCHECK((val1) == (val2))
#define DCHECK_NE(val1, val2) DCHECK((val1) != (val2))
#define DCHECK_LE(val1, val2) DCHECK((val1) <= (val2))
#define DCHECK_LT(val1, val2) DCHECK((val1) < (val2))
#define DCHECK_GE(val1, val2) DCHECK((val1) >= (val2))
#define DCHECK_GT(val1, val2) DCHECK((val1) > (val2))

#define NOTREACHED() DCHECK(false)
#define NOTIMPLEMENTED() LOG(ERROR) << "Not implemented reached in " << __func__
