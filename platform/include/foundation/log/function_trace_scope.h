#pragma once

// A scope object that writes one record when a traced function is entered
// (severity 32, the signature) and one when it is left (severity 64, the
// signature, plus " [throw]" when an exception leaves the function).
//
//     void Foo::bar() {
//         QX_TRACE_FUNCTION(g_functions_log);
//         ...
//     }
//
// Whether the scope writes anything is decided once, at entry, from bit 32 of
// the channel's mask. Nothing is formatted or locked when it is off.

#include <cstddef>
#include <cstring>

#include "foundation/export.h"
#include "foundation/log/diagnostic_logger.h"

class QX_FOUNDATION_API FunctionTraceScope {
public:
    FunctionTraceScope(foundation::log::diagnostic_logger& logger, const char* signature) noexcept
        : FunctionTraceScope(logger, signature, signature ? std::strlen(signature) : 0)
    {}
    FunctionTraceScope(foundation::log::diagnostic_logger& logger, const char* signature, std::size_t length) noexcept
        : logger_(&logger),
          enabled_(logger.enabled(foundation::log::severity::trace_entry)),
          signature_(signature ? signature : ""),
          length_(signature ? length : 0),
          uncaught_at_entry_(0)
    {
        if (enabled_)
            open();
    }
    ~FunctionTraceScope()
    {
        if (enabled_)
            close();
    }

    FunctionTraceScope(const FunctionTraceScope&) = delete;
    FunctionTraceScope& operator=(const FunctionTraceScope&) = delete;

private:
    void open() noexcept;
    void close() noexcept;

    foundation::log::diagnostic_logger* logger_;
    bool enabled_;
    const char* signature_;
    std::size_t length_;
    int uncaught_at_entry_;  // exceptions already in flight when the scope opened
};

#define QX_TRACE_CONCAT_INNER(a, b) a##b
#define QX_TRACE_CONCAT(a, b) QX_TRACE_CONCAT_INNER(a, b)
#define QX_TRACE_FUNCTION(logger) \
    ::FunctionTraceScope QX_TRACE_CONCAT(qx_trace_scope_, __LINE__)((logger), __PRETTY_FUNCTION__)
