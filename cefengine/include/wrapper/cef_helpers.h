#pragma once

// Entry checks for methods that run on one thread only: in debug builds a
// call on any other thread stops the process with the failed condition.
// Release builds compile them away.

#include "include/base/cef_logging.h"
#include "include/cef_task.h"

#define CEF_REQUIRE_UI_THREAD() DCHECK(CefCurrentlyOn(TID_UI))
#define CEF_REQUIRE_IO_THREAD() DCHECK(CefCurrentlyOn(TID_IO))
#define CEF_REQUIRE_FILE_THREAD() DCHECK(CefCurrentlyOn(TID_FILE))
#define CEF_REQUIRE_RENDERER_THREAD() DCHECK(CefCurrentlyOn(TID_RENDERER))

// Deletes on |thread|: at once when called there, otherwise in a task posted
// there, so that an object holding toolkit or engine state is never destroyed
// on the thread that happened to drop its last reference. When the thread no
// longer exists in this process the object is left alone.
template <CefThreadId thread>
struct CefDeleteOnThread {
    template <typename T>
    static void Destruct(const T* x)
    {
        if (CefCurrentlyOn(thread)) {
            delete x;
            return;
        }
        if (!CefPostTask(thread, CefRefPtr<CefTask>(new DeleteTask<T>(x))))
            LOG(WARNING) << "An object left for a thread that has gone is not destroyed";
    }

private:
    template <typename T>
    class DeleteTask : public CefTask {
    public:
        explicit DeleteTask(const T* x) : x_(x) {}
        void Execute() override { delete x_; }

    private:
        const T* x_;
        IMPLEMENT_REFCOUNTING(DeleteTask);
    };
};

struct CefDeleteOnUIThread : public CefDeleteOnThread<TID_UI> {};
