#include "src/common/threads.h"

#include <pthread.h>
#include <unistd.h>

#include <atomic>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <thread>

#include "include/wrapper/cef_closure_task.h"

namespace cefengine {
namespace {

// A thread with its own GLib context and loop.
class LoopThread {
public:
    explicit LoopThread(const char* name) : name_(name) {}
    ~LoopThread() { Stop(); }

    void Start()
    {
        // Before the lock: a child forked while this runs must see it.
        owner_.store(::getpid());
        std::unique_lock<std::mutex> lock(mutex_);
        if (running_)
            return;
        context_ = g_main_context_new();
        loop_ = g_main_loop_new(context_, FALSE);
        running_ = true;
        thread_ = std::make_unique<std::thread>([this] {
            // Named for debuggers and crash reports (at most 15 characters).
            pthread_setname_np(pthread_self(), name_);
            g_main_context_push_thread_default(context_);
            thread_id_.store(std::this_thread::get_id());
            {
                std::lock_guard<std::mutex> l(mutex_);
                started_ = true;
            }
            cv_->notify_all();
            g_main_loop_run(loop_);
            g_main_context_pop_thread_default(context_);
        });
        cv_->wait(lock, [this] { return started_; });
    }

    void Stop()
    {
        // A forked child (one that calls exit() without exec, say) inherits
        // this object but not its thread, and the thread may have held the
        // context's or the object's lock at the fork: it touches neither, and
        // leaves the thread and the condition undestroyed.
        if (owner_.load() != 0 && owner_.load() != ::getpid()) {
            static_cast<void>(thread_.release());
            static_cast<void>(cv_.release());
            return;
        }
        GMainLoop* loop = nullptr;
        GMainContext* ctx = nullptr;
        {
            std::lock_guard<std::mutex> lock(mutex_);
            if (!running_)
                return;
            running_ = false;
            loop = loop_;
            ctx = context_;
        }
        // Quit from inside the loop so a quit before run cannot be lost.
        g_main_context_invoke(
            ctx,
            [](gpointer l) -> gboolean {
                g_main_loop_quit(static_cast<GMainLoop*>(l));
                return G_SOURCE_REMOVE;
            },
            loop);
        if (thread_ && thread_->joinable())
            thread_->join();
        thread_.reset();
        std::lock_guard<std::mutex> lock(mutex_);
        g_main_loop_unref(loop_);
        g_main_context_unref(context_);
        loop_ = nullptr;
        context_ = nullptr;
        started_ = false;
        thread_id_.store(std::thread::id());
    }

    GMainContext* context()
    {
        std::lock_guard<std::mutex> lock(mutex_);
        return running_ ? context_ : nullptr;
    }
    // The thread stays itself until it ends: tasks it still runs while Stop
    // waits for the quit are on it, though it takes no new ones.
    bool IsCurrent() const { return std::this_thread::get_id() == thread_id_.load(); }

private:
    const char* name_;
    std::mutex mutex_;
    // On the heap, so that a forked child can leave it undestroyed: its
    // destruction would wait for waiters of the parent's.
    std::unique_ptr<std::condition_variable> cv_ = std::make_unique<std::condition_variable>();
    std::unique_ptr<std::thread> thread_;
    std::atomic<bool> running_{false};
    // The process that started the thread.
    std::atomic<pid_t> owner_{0};
    bool started_ = false;
    std::atomic<std::thread::id> thread_id_{std::thread::id()};
    GMainContext* context_ = nullptr;
    GMainLoop* loop_ = nullptr;
};

std::atomic<ProcessRole> g_role{ProcessRole::kBrowser};
std::mutex g_main_mutex;
std::thread::id g_main_thread;
LoopThread g_io("cef-io");
LoopThread g_file("cef-file");

// The thread that loads the library is taken as the main thread until
// CefInitialize (or the renderer start) says otherwise. A dynamic initializer
// after g_main_thread's own: a constructor function could run first, and an
// unoptimised build would then reset the id it recorded.
[[maybe_unused]] const bool g_loading_thread_recorded = [] {
    g_main_thread = std::this_thread::get_id();
    return true;
}();

bool IsMainThread()
{
    std::lock_guard<std::mutex> lock(g_main_mutex);
    return std::this_thread::get_id() == g_main_thread;
}

struct PostedFunction {
    std::function<void()> fn;
};

gboolean RunPosted(gpointer data)
{
    PostedFunction* p = static_cast<PostedFunction*>(data);
    if (p->fn)
        p->fn();
    return G_SOURCE_REMOVE;
}

void FreePosted(gpointer data)
{
    delete static_cast<PostedFunction*>(data);
}

class TaskRunnerImpl : public CefTaskRunner {
public:
    explicit TaskRunnerImpl(CefThreadId id) : id_(id) {}
    bool IsSame(CefRefPtr<CefTaskRunner> that) override { return that && that->BelongsToThread(id_); }
    bool BelongsToCurrentThread() override { return CefCurrentlyOn(id_); }
    bool BelongsToThread(CefThreadId id) override { return Normalize(id) == Normalize(id_); }
    bool PostTask(CefRefPtr<CefTask> task) override { return CefPostTask(id_, task); }
    bool PostDelayedTask(CefRefPtr<CefTask> task, int64 delay_ms) override
    {
        return CefPostDelayedTask(id_, task, delay_ms);
    }

private:
    static int Normalize(CefThreadId id)
    {
        switch (id) {
            case TID_FILE_BACKGROUND:
            case TID_FILE_USER_VISIBLE:
            case TID_FILE_USER_BLOCKING:
            case TID_PROCESS_LAUNCHER: return TID_FILE_BACKGROUND;
            default: return id;
        }
    }
    CefThreadId id_;
    IMPLEMENT_REFCOUNTING(TaskRunnerImpl);
};

class ClosureTask : public CefTask {
public:
    explicit ClosureTask(const base::Closure& c) : closure_(c) {}
    void Execute() override
    {
        if (!closure_.is_null())
            closure_.Run();
    }

private:
    base::Closure closure_;
    IMPLEMENT_REFCOUNTING(ClosureTask);
};

}  // namespace

void StartBrowserThreads()
{
    g_role = ProcessRole::kBrowser;
    {
        std::lock_guard<std::mutex> lock(g_main_mutex);
        g_main_thread = std::this_thread::get_id();
    }
    g_io.Start();
    g_file.Start();
}

void StartRendererThreads()
{
    g_role = ProcessRole::kRenderer;
    std::lock_guard<std::mutex> lock(g_main_mutex);
    g_main_thread = std::this_thread::get_id();
}

void StopThreads()
{
    g_io.Stop();
    g_file.Stop();
}

ProcessRole GetProcessRole()
{
    return g_role;
}

GMainContext* GetThreadContext(CefThreadId id)
{
    bool renderer = g_role == ProcessRole::kRenderer;
    switch (id) {
        case TID_UI: return renderer ? nullptr : g_main_context_default();
        case TID_RENDERER: return renderer ? g_main_context_default() : nullptr;
        case TID_IO: return renderer ? nullptr : g_io.context();
        case TID_FILE_BACKGROUND:
        case TID_FILE_USER_VISIBLE:
        case TID_FILE_USER_BLOCKING:
        case TID_PROCESS_LAUNCHER: return renderer ? nullptr : g_file.context();
    }
    return nullptr;
}

bool PostFunction(CefThreadId id, std::function<void()> fn, int64 delay_ms)
{
    GMainContext* ctx = GetThreadContext(id);
    if (!ctx || !fn)
        return false;
    GSource* source = delay_ms > 0 ? g_timeout_source_new(static_cast<guint>(delay_ms)) : g_idle_source_new();
    // Same priority for immediate and delayed tasks, so that sources of equal
    // readiness run in posting order.
    g_source_set_priority(source, G_PRIORITY_DEFAULT);
    g_source_set_callback(source, RunPosted, new PostedFunction{std::move(fn)}, FreePosted);
    g_source_attach(source, ctx);
    g_source_unref(source);
    return true;
}

bool RunSync(CefThreadId id, std::function<void()> fn)
{
    if (CefCurrentlyOn(id)) {
        fn();
        return true;
    }
    std::mutex m;
    std::condition_variable cv;
    bool done = false;
    if (!PostFunction(id, [&] {
            fn();
            std::lock_guard<std::mutex> lock(m);
            done = true;
            cv.notify_all();
        }))
        return false;
    std::unique_lock<std::mutex> lock(m);
    cv.wait(lock, [&] { return done; });
    return true;
}

}  // namespace cefengine

bool CefCurrentlyOn(CefThreadId id)
{
    using cefengine::ProcessRole;
    bool renderer = cefengine::g_role == ProcessRole::kRenderer;
    switch (id) {
        case TID_UI: return !renderer && cefengine::IsMainThread();
        case TID_RENDERER: return renderer && cefengine::IsMainThread();
        case TID_IO: return cefengine::g_io.IsCurrent();
        case TID_FILE_BACKGROUND:
        case TID_FILE_USER_VISIBLE:
        case TID_FILE_USER_BLOCKING:
        case TID_PROCESS_LAUNCHER: return cefengine::g_file.IsCurrent();
    }
    return false;
}

bool CefPostTask(CefThreadId id, CefRefPtr<CefTask> task)
{
    return CefPostDelayedTask(id, task, 0);
}

bool CefPostDelayedTask(CefThreadId id, CefRefPtr<CefTask> task, int64 delay_ms)
{
    if (!task)
        return false;
    return cefengine::PostFunction(
        id, [task] { task->Execute(); }, delay_ms);
}

CefRefPtr<CefTaskRunner> CefTaskRunner::GetForCurrentThread()
{
    const CefThreadId ids[] = {TID_UI, TID_RENDERER, TID_IO, TID_FILE_BACKGROUND};
    for (CefThreadId id : ids) {
        if (CefCurrentlyOn(id))
            return new cefengine::TaskRunnerImpl(id);
    }
    return nullptr;
}

CefRefPtr<CefTaskRunner> CefTaskRunner::GetForThread(CefThreadId id)
{
    if (!cefengine::GetThreadContext(id))
        return nullptr;
    return new cefengine::TaskRunnerImpl(id);
}

CefRefPtr<CefTask> CefCreateClosureTask(const base::Closure& closure)
{
    return new cefengine::ClosureTask(closure);
}

bool CefPostTask(CefThreadId id, const base::Closure& closure)
{
    return CefPostTask(id, CefCreateClosureTask(closure));
}

bool CefPostDelayedTask(CefThreadId id, const base::Closure& closure, int64 delay_ms)
{
    return CefPostDelayedTask(id, CefCreateClosureTask(closure), delay_ms);
}
