/*
 * Implements the cef::logging hooks over process-wide state guarded by one mutex. ConfigureLogging
 * picks the file and turns a cef_log_severity_t into a minimum level and a verbose level, and
 * SetVlogLevel can lower that minimum further. WriteLogMessage formats a prefix and writes each
 * accepted message to the file, or to stderr when no file is set or it cannot be opened. The file
 * is opened at the first write after configuration and closed when logging is configured again.
 */
#include "include/base/cef_logging.h"

#include <sys/syscall.h>
#include <sys/time.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <mutex>

#include "src/common/logging_config.h"

namespace cefengine {
namespace {

std::mutex g_log_mutex;
std::string g_log_file;
FILE* g_log_stream = nullptr;
// Levels are atomics so the per-message checks read them without taking the mutex.
std::atomic<int> g_min_level{cef::logging::LOG_INFO};
std::atomic<int> g_vlog_level{0};
std::atomic<bool> g_disabled{false};

const char* SeverityName(int severity)
{
    switch (severity) {
        case cef::logging::LOG_INFO: return "INFO";
        case cef::logging::LOG_WARNING: return "WARNING";
        case cef::logging::LOG_ERROR: return "ERROR";
        case cef::logging::LOG_FATAL: return "FATAL";
        default: return "VERBOSE";
    }
}

}  // namespace

void ConfigureLogging(const std::string& file, int cef_severity)
{
    std::lock_guard<std::mutex> lock(g_log_mutex);
    if (g_log_stream) {
        fclose(g_log_stream);
        g_log_stream = nullptr;
    }
    g_log_file = file;
    // Disable also makes GetVlogLevel report INT32_MIN, and from then on only fatal messages get
    // through.
    g_disabled = cef_severity == LOGSEVERITY_DISABLE;
    int min_level = cef::logging::LOG_INFO;
    int vlog = 0;
    switch (cef_severity) {
        case LOGSEVERITY_VERBOSE:
            min_level = cef::logging::LOG_VERBOSE;
            vlog = 1;
            break;
        case LOGSEVERITY_WARNING: min_level = cef::logging::LOG_WARNING; break;
        case LOGSEVERITY_ERROR: min_level = cef::logging::LOG_ERROR; break;
        case LOGSEVERITY_FATAL: min_level = cef::logging::LOG_FATAL; break;
        default: break;
    }
    // CEF's command-line switch "v" raises the verbose level further; callers
    // pass it through vlog via SetVlogLevel.
    g_min_level = min_level;
    g_vlog_level = vlog;
}

void SetVlogLevel(int level)
{
    g_vlog_level = level;
    // Verbose severities are negative, so level 2 lets severity -2 through, turning a minimum of 0
    // into -2; a minimum that is already lower is kept.
    if (level > 0 && g_min_level > -level)
        g_min_level = -level;
}

std::string GetLogFile()
{
    std::lock_guard<std::mutex> lock(g_log_mutex);
    return g_log_file;
}

}  // namespace cefengine

namespace cef {
namespace logging {

int GetMinLogLevel()
{
    return cefengine::g_min_level;
}

int GetVlogLevel()
{
    // INT32_MIN makes every verbose-level comparison fail while logging is disabled.
    return cefengine::g_disabled ? INT32_MIN : cefengine::g_vlog_level.load();
}

bool ShouldCreateLogMessage(int severity)
{
    if (severity >= LOG_FATAL)
        return true;  // fatal always stops the process
    return !cefengine::g_disabled && severity >= cefengine::g_min_level;
}

void WriteLogMessage(const char* file, int line, int severity, const std::string& message)
{
    // Negative (verbose) severities pass here even below the minimum level; the g_disabled check
    // further down still holds them back.
    if (ShouldCreateLogMessage(severity) || severity < 0) {
        struct timeval tv;
        gettimeofday(&tv, nullptr);
        struct tm tm;
        localtime_r(&tv.tv_sec, &tm);
        const char* base = file;
        // Only the part after the last '/' of the source path goes into the prefix.
        for (const char* p = file; *p; ++p) {
            if (*p == '/')
                base = p + 1;
        }
        // The prefix reads "[pid:tid:MMDD/HHMMSS.microseconds:SEVERITY:file(line)] "; snprintf
        // cuts it at 159 characters.
        char prefix[160];
        snprintf(prefix, sizeof(prefix), "[%d:%ld:%02d%02d/%02d%02d%02d.%06ld:%s:%s(%d)] ", static_cast<int>(getpid()),
                 static_cast<long>(syscall(SYS_gettid)), tm.tm_mon + 1, tm.tm_mday, tm.tm_hour, tm.tm_min, tm.tm_sec,
                 static_cast<long>(tv.tv_usec), cefengine::SeverityName(severity), base, line);
        std::lock_guard<std::mutex> lock(cefengine::g_log_mutex);
        FILE* out = stderr;
        if (!cefengine::g_log_file.empty()) {
            if (!cefengine::g_log_stream)
                cefengine::g_log_stream = fopen(cefengine::g_log_file.c_str(), "ae");
            if (cefengine::g_log_stream)
                out = cefengine::g_log_stream;
        }
        if (!cefengine::g_disabled || severity >= LOG_FATAL) {
            fputs(prefix, out);
            fputs(message.c_str(), out);
            fputc('\n', out);
            fflush(out);
        }
        // The process is about to abort: say why where whoever ran it looks,
        // not only in a log file.
        if (severity >= LOG_FATAL && out != stderr) {
            fputs(prefix, stderr);
            fputs(message.c_str(), stderr);
            fputc('\n', stderr);
            fflush(stderr);
        }
    }
    // Fatal aborts even when no message was written.
    if (severity >= LOG_FATAL)
        abort();
}

}  // namespace logging
}  // namespace cef
