/*
 * Tests for a Promise and Future pair that share one state, using bool values. A promise hands out
 * a single future and is resolved at most once, with a value or an exception. The future yields
 * that result once, either through get or through a continuation set with then. The tests also
 * cover cancellation, invalid and moved-from objects, promises destroyed before they resolve, and
 * resolution from other threads, where get waits until the state is resolved. Error cases are
 * compared by their exact message text.
 */
#include "connector/Future.h"

#include <memory>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "connector/Promise.h"

using connector::Future;
using connector::Promise;

namespace {

// Runs f and returns the message of a std::runtime_error it throws, or a fixed marker when it
// throws something else or nothing, so outcomes compare as strings; a matched message also shows
// that the error derives from std::runtime_error.
template <class F>
std::string error_text(F&& f)
{
    try {
        f();
    } catch (const std::runtime_error& e) {
        return e.what();
    } catch (...) {
        return "<other exception>";
    }
    return "<no exception>";
}

TEST(Future, ValueSetBeforeGetIsReturnedAtOnce)
{
    Promise<bool> p;
    // Resolving before getFuture is allowed; the state keeps the value until the future reads it.
    p.setValue(true);
    Future<bool> f = p.getFuture();
    ASSERT_TRUE(f.valid());
    EXPECT_TRUE(f.get());
}

TEST(Future, FalseIsAValueToo)
{
    Promise<bool> p;
    Future<bool> f = p.getFuture();
    // false is a real stored value, not the absence of one.
    p.setValue(false);
    EXPECT_FALSE(f.get());
}

TEST(Future, SecondGetFutureIsRefused)
{
    Promise<bool> p;
    Future<bool> f = p.getFuture();
    EXPECT_EQ(error_text([&] { p.getFuture(); }), "Promise already returned a future.");
}

TEST(Future, SecondGetIsRefused)
{
    Promise<bool> p;
    Future<bool> f = p.getFuture();
    p.setValue(true);
    EXPECT_TRUE(f.get());
    // Reading consumes the result, so a second get on the same future throws.
    EXPECT_EQ(error_text([&] { f.get(); }), "Future already returned it's value or has an associated continuation.");
}

TEST(Future, ResolvingTwiceIsRefused)
{
    Promise<bool> p;
    Future<bool> f = p.getFuture();
    p.setValue(true);
    // The first resolution wins; later setValue or setException calls throw and leave the stored
    // true in place.
    EXPECT_EQ(error_text([&] { p.setValue(false); }), "Promise already resolved.");
    EXPECT_EQ(error_text([&] { p.setException(std::make_exception_ptr(std::logic_error("x"))); }),
              "Promise already resolved.");
    EXPECT_TRUE(f.get());
}

TEST(Future, ExceptionIsRethrownFromGet)
{
    Promise<bool> p;
    Future<bool> f = p.getFuture();
    p.setException(std::make_exception_ptr(std::invalid_argument("bad channel")));
    try {
        f.get();
        ADD_FAILURE() << "no exception";
    } catch (const std::invalid_argument& e) {
        EXPECT_STREQ(e.what(), "bad channel");
    }
}

TEST(Future, NullExceptionIsReportedNotRethrown)
{
    Promise<bool> p;
    Future<bool> f = p.getFuture();
    // A null exception_ptr is accepted as a resolution, but get reports an invalid state instead
    // of rethrowing.
    p.setException(nullptr);
    EXPECT_EQ(error_text([&] { f.get(); }), "Invalid Future state reached.");
}

TEST(Future, DroppedPromiseResolvesWithAnError)
{
    Future<bool> f;
    {
        Promise<bool> p;
        // The promise dies at the end of this block without resolving, so its destructor resolves
        // the state with an error.
        f = p.getFuture();
    }
    EXPECT_EQ(error_text([&] { f.get(); }), "Promise destroyed before it provided a value.");
}

TEST(Future, DroppingAResolvedPromiseChangesNothing)
{
    Future<bool> f;
    {
        Promise<bool> p;
        f = p.getFuture();
        p.setValue(true);
    }
    // Destroying a promise that has already resolved leaves its value in place.
    EXPECT_TRUE(f.get());
}

TEST(Future, CancelledStateIgnoresResolutionAndThrowsOnGet)
{
    Promise<bool> p;
    Future<bool> f = p.getFuture();
    // cancel succeeds only on an unresolved state; after it, resolutions are ignored without
    // throwing, and a second cancel returns false.
    EXPECT_TRUE(f.cancel());
    p.setValue(true);                                                // ignored
    p.setException(std::make_exception_ptr(std::logic_error("x")));  // ignored
    EXPECT_EQ(error_text([&] { f.get(); }), "Future has been cancelled.");
    EXPECT_FALSE(f.cancel());
}

TEST(Future, InvalidFutureAndPromiseAreRefused)
{
    Future<bool> f;
    EXPECT_FALSE(f.valid());
    // A default-constructed future owns no state.
    EXPECT_EQ(error_text([&] { f.get(); }), "Future state isn't valid!");

    Promise<bool> p;
    Promise<bool> q(std::move(p));
    // NOLINTNEXTLINE(bugprone-use-after-move): the test checks the moved-from state
    EXPECT_EQ(error_text([&] { p.getFuture(); }), "Promise state isn't valid!");
    // Moving the promise hands the state to q; every call on p throws, while q still works.
    EXPECT_EQ(error_text([&] { p.setValue(true); }), "Promise state isn't valid!");
    EXPECT_EQ(error_text([&] { p.setException(nullptr); }), "Promise state isn't valid!");
    Future<bool> g = q.getFuture();
    q.setValue(true);
    EXPECT_TRUE(g.get());
}

TEST(Future, MovedFromPromiseDoesNotAbandonTheState)
{
    Future<bool> f;
    auto q = std::make_unique<Promise<bool>>();
    {
        Promise<bool> p;
        f = p.getFuture();
        q = std::make_unique<Promise<bool>>(std::move(p));
    }  // the moved-from promise dies here
    // Destroying the moved-from p above did not abandon the state, so q's value still arrives.
    q->setValue(true);
    EXPECT_TRUE(f.get());
}

TEST(Future, MovedFutureKeepsTheState)
{
    Promise<bool> p;
    Future<bool> a = p.getFuture();
    Future<bool> b(std::move(a));
    EXPECT_FALSE(a.valid());  // NOLINT(bugprone-use-after-move): the test checks the moved-from state
    Future<bool>& alias = b;
    // Self-move-assignment must not drop the state.
    b = std::move(alias);
    ASSERT_TRUE(b.valid());
    p.setValue(true);
    EXPECT_TRUE(b.get());
}

TEST(Future, ContinuationRunsOnResolutionAndReadsTheValue)
{
    Promise<bool> p;
    Future<bool> f = p.getFuture();
    int calls = 0;
    bool seen = false;
    // Setting a continuation uses up the future's one read, so a later get is refused; the
    // continuation receives its own future and reads the result through it.
    f.then([&](Future<bool> g) {
        ++calls;
        seen = g.get();
    });
    EXPECT_EQ(calls, 0);
    EXPECT_EQ(error_text([&] { f.get(); }), "Future already returned it's value or has an associated continuation.");
    // The continuation runs inside setValue, so calls is already 1 when setValue returns.
    p.setValue(true);
    EXPECT_EQ(calls, 1);
    EXPECT_TRUE(seen);
}

TEST(Future, ContinuationOnAResolvedStateRunsAtOnce)
{
    Promise<bool> p;
    Future<bool> f = p.getFuture();
    p.setException(std::make_exception_ptr(std::runtime_error("late")));
    std::string seen;
    // The state is already resolved, so then runs the continuation at once, and the stored
    // runtime_error text reaches it through get.
    f.then([&](Future<bool> g) { seen = error_text([&] { g.get(); }); });
    EXPECT_EQ(seen, "late");
}

TEST(Future, ContinuationSeesADroppedPromise)
{
    std::string seen;
    {
        Promise<bool> p;
        Future<bool> f = p.getFuture();
        // The continuation is called when p is destroyed unresolved at the end of this block, and
        // it sees the destroyed-promise error.
        f.then([&](Future<bool> g) { seen = error_text([&] { g.get(); }); });
    }
    EXPECT_EQ(seen, "Promise destroyed before it provided a value.");
}

TEST(Future, NoContinuationAfterGet)
{
    Promise<bool> p;
    Future<bool> f = p.getFuture();
    p.setValue(true);
    EXPECT_TRUE(f.get());
    // then is refused after get, just as get is refused after then.
    EXPECT_EQ(error_text([&] { f.then([](Future<bool>) {}); }),
              "Future already returned it's value or has an associated continuation.");
}

TEST(FutureThreads, WaiterIsWokenByAValueFromAnotherThread)
{
    Promise<bool> p;
    Future<bool> f = p.getFuture();
    std::thread resolver([&p] { p.setValue(true); });
    // get waits on this thread until the resolver thread sets the value.
    EXPECT_TRUE(f.get());
    resolver.join();
}

TEST(FutureThreads, WaiterIsWokenWhenAnotherThreadDropsThePromise)
{
    auto p = std::make_shared<Promise<bool>>();
    Future<bool> f = p->getFuture();
    // The only owner of the promise moves into the thread, so reset destroys it there while the
    // main thread may already be waiting in get.
    std::thread dropper([p = std::move(p)]() mutable { p.reset(); });
    EXPECT_EQ(error_text([&] { f.get(); }), "Promise destroyed before it provided a value.");
    dropper.join();
}

TEST(FutureThreads, WaiterOnAnotherThreadGetsTheValue)
{
    Promise<bool> p;
    Future<bool> f = p.getFuture();
    bool got = false;
    // f is read on the waiter thread; join orders the write of got before the check below.
    std::thread waiter([&] { got = f.get(); });
    p.setValue(true);
    waiter.join();
    EXPECT_TRUE(got);
}

TEST(FutureThreads, ManyPairsResolvedByWorkers)
{
    constexpr int kPairs = 200;
    std::vector<std::unique_ptr<Promise<bool>>> promises;
    std::vector<Future<bool>> futures;
    for (int i = 0; i < kPairs; ++i) {
        promises.push_back(std::make_unique<Promise<bool>>());
        futures.push_back(promises.back()->getFuture());
    }
    std::vector<std::thread> workers;
    for (int w = 0; w < 4; ++w)
        workers.emplace_back([&, w] {
            // Worker w takes indices w, w+4, w+8 and so on, so each promise is touched by one
            // thread only. i % 3 picks the outcome: 0 sets an exception, 1 sets the value i % 2 ==
            // 0, 2 destroys the promise; for example 4 gives true, 7 gives false and 5 is dropped.
            for (int i = w; i < kPairs; i += 4) {
                if (i % 3 == 0)
                    promises[i]->setException(std::make_exception_ptr(std::runtime_error("no")));
                else if (i % 3 == 1)
                    promises[i]->setValue(i % 2 == 0);
                else
                    promises[i].reset();
            }
        });
    // The main thread reads each future while workers may still be resolving it; both the
    // exception case and the dropped case come out as std::runtime_error.
    for (int i = 0; i < kPairs; ++i) {
        if (i % 3 == 1)
            EXPECT_EQ(futures[i].get(), i % 2 == 0) << i;
        else
            EXPECT_THROW(futures[i].get(), std::runtime_error) << i;
    }
    for (auto& w : workers)
        w.join();
}

TEST(FutureThreads, ContinuationRunsOnTheResolvingThreadBeforeWaitersWake)
{
    Promise<bool> p;
    Future<bool> f = p.getFuture();
    std::thread::id ran_on;
    f.then([&](Future<bool> g) {
        ran_on = std::this_thread::get_id();
        EXPECT_TRUE(g.get());
    });
    std::thread resolver([&] { p.setValue(true); });
    const auto resolver_id = resolver.get_id();
    resolver.join();
    // join orders the write of ran_on on the resolver thread before this read; equal ids show the
    // continuation ran on the thread that called setValue.
    EXPECT_EQ(ran_on, resolver_id);
}

}  // namespace
