#include "foundation/log/function_trace_scope.h"

#include <exception>

namespace {
const char k_throw_suffix[] = " [throw]";
}

void FunctionTraceScope::open() noexcept
{
    uncaught_at_entry_ = std::uncaught_exceptions();
    try {
        logger_->write(foundation::log::severity::trace_entry, signature_, length_, nullptr, 0);
    } catch (...) {
        // The record is lost; the traced call goes on.
    }
    try {
        logger_->adjust_depth(1);
    } catch (...) {
        // No depth slot for this thread: write no exit record rather than
        // one at a depth that does not match the entry.
        enabled_ = false;
    }
}

void FunctionTraceScope::close() noexcept
{
    try {
        logger_->adjust_depth(-1);
        // Only an exception that leaves the traced call marks the record; one
        // already in flight when the scope opened (a scope inside a destructor
        // run by unwinding) does not.
        const bool thrown = std::uncaught_exceptions() > uncaught_at_entry_;
        logger_->write(foundation::log::severity::trace_exit, signature_, length_, thrown ? k_throw_suffix : nullptr,
                       thrown ? sizeof(k_throw_suffix) - 1 : 0);
    } catch (...) {
        // Exit never throws; the record is lost.
    }
}
