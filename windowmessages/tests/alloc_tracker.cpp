/*
 * Global operator new feeds the largest request size into a shared atomic maximum while start()
 * has tracking on; stop() turns tracking off and returns that maximum, and both deletes hand
 * memory back to free.
 */
#include "alloc_tracker.h"

#include <atomic>
#include <cstdlib>
#include <new>

namespace {
std::atomic<bool> g_tracking{false};
std::atomic<std::size_t> g_largest{0};
}  // namespace

void* operator new(std::size_t size)
{
    if (g_tracking.load(std::memory_order_relaxed)) {
        std::size_t seen = g_largest.load();
        // A failed compare-exchange reloads seen, so the loop ends once the stored maximum is at
        // least size.
        while (size > seen && !g_largest.compare_exchange_weak(seen, size)) {}
    }
    // malloc(0) may return null, so a zero-size request asks for one byte.
    if (void* p = std::malloc(size == 0 ? 1 : size))
        return p;
    throw std::bad_alloc();
}
void operator delete(void* p) noexcept
{
    std::free(p);
}
void operator delete(void* p, std::size_t) noexcept
{
    std::free(p);
}

namespace alloc_tracker {
void start()
{
    g_largest = 0;
    g_tracking = true;
}
std::size_t stop()
{
    g_tracking = false;
    return g_largest.load();
}
}  // namespace alloc_tracker
