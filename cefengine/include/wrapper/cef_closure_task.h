/*
 * Wraps a base::Closure in a CefTask and posts it to a thread, at once or after |delay_ms|.
 */
#pragma once

#include "include/base/cef_bind.h"
#include "include/base/cef_callback.h"
#include "include/cef_task.h"

// Wraps a closure in a CefTask.
CefRefPtr<CefTask> CefCreateClosureTask(const base::Closure& closure);

bool CefPostTask(CefThreadId threadId, const base::Closure& closure);
bool CefPostDelayedTask(CefThreadId threadId, const base::Closure& closure, int64 delay_ms);
