#pragma once

#include "include/cef_base.h"

typedef cef_thread_id_t CefThreadId;

// A unit of work run on a named thread.
class CefTask : public virtual CefBaseRefCounted {
public:
    virtual void Execute() = 0;
};

// Posts tasks to the thread it belongs to; usable from any thread.
class CefTaskRunner : public virtual CefBaseRefCounted {
public:
    // The runner of the calling thread, or empty when the thread is not one of
    // the layer's.
    static CefRefPtr<CefTaskRunner> GetForCurrentThread();
    static CefRefPtr<CefTaskRunner> GetForThread(CefThreadId threadId);

    virtual bool IsSame(CefRefPtr<CefTaskRunner> that) = 0;
    virtual bool BelongsToCurrentThread() = 0;
    virtual bool BelongsToThread(CefThreadId threadId) = 0;
    virtual bool PostTask(CefRefPtr<CefTask> task) = 0;
    virtual bool PostDelayedTask(CefRefPtr<CefTask> task, int64 delay_ms) = 0;
};

// True when called on the given thread.
bool CefCurrentlyOn(CefThreadId threadId);
// Posts to the given thread; tasks run in posting order. False when the thread
// does not exist in this process.
bool CefPostTask(CefThreadId threadId, CefRefPtr<CefTask> task);
bool CefPostDelayedTask(CefThreadId threadId, CefRefPtr<CefTask> task, int64 delay_ms);
