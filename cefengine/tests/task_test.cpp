/*
 * Tests of posting tasks to the engine's browser threads: order on the UI thread, delays, which
 * thread a task runs on, task runners, posting from many threads, and the IO thread's last tasks
 * during a stop. Each test runs on the UI thread and pumps its loop with RunUntil, since posted UI
 * tasks only run while that loop iterates. Results are written through bound pointers to the
 * test's locals, so every test waits until all its tasks have run before it returns. The threads
 * are started once for the whole program, and one test stops and restarts them itself.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <glib.h>
#include <mutex>
#include <vector>

#include "include/cef_task.h"
#include "include/wrapper/cef_closure_task.h"
#include "src/common/threads.h"
#include "tests/test_support.h"

namespace {

using cefengine_test::RunUntil;

// Starts the browser threads before the first test and stops them after the last; the tests expect
// the calling thread to be the UI thread.
class TaskEnvironment : public ::testing::Environment {
public:
    void SetUp() override { cefengine::StartBrowserThreads(); }
    void TearDown() override { cefengine::StopThreads(); }
};

TEST(Tasks, PostedTasksRunInOrderOnTheUiThread)
{
    // Only UI tasks touch this vector, and they run on this same thread inside RunUntil, so it
    // needs no lock.
    std::vector<int> order;
    for (int i = 0; i < 50; ++i) {
        ASSERT_TRUE(CefPostTask(TID_UI, base::Bind(
                                            [](std::vector<int>* o, int v) {
                                                EXPECT_TRUE(CefCurrentlyOn(TID_UI));
                                                o->push_back(v);
                                            },
                                            &order, i)));
    }
    // Each task sees only its own index, so after 50 runs any reordering shows up as a mismatch
    // below.
    ASSERT_TRUE(RunUntil([&] { return order.size() == 50; }, 5000));
    for (int i = 0; i < 50; ++i)
        EXPECT_EQ(i, order[i]);
}

TEST(Tasks, DelayedTasksRunAfterImmediateOnesAndInDelayOrder)
{
    std::vector<std::string> order;
    auto add = [&](const char* s) {
        // The bound strings are literals, so they outlive every task that holds them.
        return base::Bind([](std::vector<std::string>* o, const char* v) { o->push_back(v); }, &order, s);
    };
    // A plain timer of the same delay, armed just before: due no later than
    // "late", and first of the two when both are due, so "late" runs after it
    // unless it ran before its delay was over.
    g_timeout_add(
        120,
        [](gpointer o) -> gboolean {
            static_cast<std::vector<std::string>*>(o)->push_back("timer");
            return G_SOURCE_REMOVE;
        },
        &order);
    // Posted as late, early, now, but expected to run as now, then early at 40 ms, then late at
    // 120 ms.
    ASSERT_TRUE(CefPostDelayedTask(TID_UI, add("late"), 120));
    ASSERT_TRUE(CefPostDelayedTask(TID_UI, add("early"), 40));
    ASSERT_TRUE(CefPostTask(TID_UI, add("now")));
    ASSERT_TRUE(RunUntil([&] { return order.size() == 4; }, 5000));
    // All four have run here; "late" being last shows that no delayed task ran before its delay
    // was over.
    EXPECT_EQ(order.back(), "late") << "a delayed task ran before its delay was over";
    // The timer only serves the check above, so it is dropped before the three tasks are compared.
    order.erase(std::find(order.begin(), order.end(), "timer"));
    EXPECT_EQ((std::vector<std::string>{"now", "early", "late"}), order);
}

TEST(Tasks, IoThreadIsItsOwnThread)
{
    EXPECT_TRUE(CefCurrentlyOn(TID_UI));
    EXPECT_FALSE(CefCurrentlyOn(TID_IO));
    EXPECT_FALSE(CefCurrentlyOn(TID_RENDERER));
    // 0 while pending, 1 when both thread checks passed, 2 when either failed.
    std::atomic<int> state{0};
    ASSERT_TRUE(CefPostTask(TID_IO, base::Bind(
                                        [](std::atomic<int>* s) {
                                            bool ok = CefCurrentlyOn(TID_IO) && !CefCurrentlyOn(TID_UI);
                                            // Hop back to the UI thread.
                                            CefPostTask(TID_UI, base::Bind(
                                                                    [](std::atomic<int>* s2, bool ok2) {
                                                                        *s2 = ok2 && CefCurrentlyOn(TID_UI) ? 1 : 2;
                                                                    },
                                                                    s, ok));
                                        },
                                        &state)));
    // The reply hop must also run here, on the UI thread, before the state changes.
    ASSERT_TRUE(RunUntil([&] { return state != 0; }, 5000));
    EXPECT_EQ(1, state);
}

TEST(Tasks, TaskRunnersPostToTheirThread)
{
    CefRefPtr<CefTaskRunner> io = CefTaskRunner::GetForThread(TID_IO);
    ASSERT_TRUE(io);
    EXPECT_FALSE(io->BelongsToCurrentThread());
    EXPECT_TRUE(io->BelongsToThread(TID_IO));
    CefRefPtr<CefTaskRunner> ui = CefTaskRunner::GetForCurrentThread();
    ASSERT_TRUE(ui);
    EXPECT_TRUE(ui->BelongsToThread(TID_UI));
    EXPECT_FALSE(ui->IsSame(io));
    std::atomic<bool> ran{false};
    // |ran| becomes true only if the task ran on the IO thread; run elsewhere, it stays false and
    // the wait times out.
    ASSERT_TRUE(io->PostDelayedTask(
        CefCreateClosureTask(base::Bind([](std::atomic<bool>* r) { *r = CefCurrentlyOn(TID_IO); }, &ran)), 10));
    ASSERT_TRUE(RunUntil([&] { return ran.load(); }, 5000));
    // The renderer thread does not exist in the browser process.
    EXPECT_FALSE(CefTaskRunner::GetForThread(TID_RENDERER));
    EXPECT_FALSE(CefPostTask(TID_RENDERER, base::Bind([] {})));
    // A null task is refused even for a thread that exists.
    EXPECT_FALSE(CefPostTask(TID_UI, CefRefPtr<CefTask>()));
}

TEST(Tasks, PostingFromManyThreadsKeepsEachThreadsOrder)
{
    // 4 posters of 100 tasks each, so the wait below expects 400 entries.
    const int kThreads = 4, kPer = 100;
    std::mutex m;
    std::vector<std::vector<int>> seen(kThreads);
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
        // |t| is captured by value, so each poster writes only into its own vector.
        threads.emplace_back([&, t] {
            for (int i = 0; i < kPer; ++i) {
                CefPostTask(TID_UI, base::Bind(
                                        [](std::mutex* mu, std::vector<int>* v, int x) {
                                            // The lock pairs with the one in the wait below, which
                                            // counts the entries on this same thread.
                                            std::lock_guard<std::mutex> l(*mu);
                                            v->push_back(x);
                                        },
                                        &m, &seen[t], i));
            }
        });
    }
    // Joining first means every task has been posted before the wait starts.
    for (auto& th : threads)
        th.join();
    ASSERT_TRUE(RunUntil(
        [&] {
            std::lock_guard<std::mutex> l(m);
            size_t n = 0;
            for (auto& v : seen)
                n += v.size();
            return n == kThreads * kPer;
        },
        5000));
    for (auto& v : seen) {
        for (int i = 0; i < kPer; ++i)
            EXPECT_EQ(i, v[i]);
    }
}

// While the threads stop, the IO thread takes no new task but finishes the
// ones it has: they still run on it and see it as their thread (a resource
// handler asked then checks that it is on the IO thread).
TEST(Tasks, TheIoThreadsLastTasksAreStillOnIt)
{
    // 1 when a task ran on the IO thread, 2 when it ran elsewhere, 3 when the stop never began.
    std::atomic<int> under_way{0}, queued{0};
    ASSERT_TRUE(CefPostTask(TID_IO, base::Bind(
                                        [](std::atomic<int>* r) {
                                            // Bounded wait for the stop to begin.
                                            for (int i = 0; i < 20000 && cefengine::GetThreadContext(TID_IO); ++i)
                                                g_usleep(500);
                                            // The loop above polls up to 20000 times every 500 µs,
                                            // about 10 s in all, until the IO thread's context is
                                            // gone.
                                            if (cefengine::GetThreadContext(TID_IO))
                                                *r = 3;  // the stop never began
                                            else
                                                *r = CefCurrentlyOn(TID_IO) ? 1 : 2;
                                        },
                                        &under_way)));
    // Queued behind the waiting task and posted before the stop, so it is among the tasks the IO
    // thread must still finish.
    ASSERT_TRUE(
        CefPostTask(TID_IO, base::Bind([](std::atomic<int>* r) { *r = CefCurrentlyOn(TID_IO) ? 1 : 2; }, &queued)));
    // The checks below read both results right after this call, so they rely on StopThreads
    // returning only once both tasks have run.
    cefengine::StopThreads();
    // Restarted so the later tests and the environment's TearDown find running threads.
    cefengine::StartBrowserThreads();
    EXPECT_EQ(1, under_way.load());
    EXPECT_EQ(1, queued.load());
    // The test body is on the UI thread, so this holds after the restart as well.
    EXPECT_FALSE(CefCurrentlyOn(TID_IO));
}

}  // namespace

int main(int argc, char** argv)
{
    ::testing::InitGoogleTest(&argc, argv);
    ::testing::AddGlobalTestEnvironment(new TaskEnvironment());
    return RUN_ALL_TESTS();
}
