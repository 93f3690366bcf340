/*
 * Unit tests for DataBuffer that install counting allocation functions through setMemoryFunctions,
 * so each test can count allocate and reallocate calls and force them to fail. Every test starts
 * with zeroed counters and failure switched off, and ends with malloc and realloc restored. The
 * tests fix what capacity, size and data must be after reserve, append, resize, release, adopt,
 * clear and moves. They also check that a failed allocation throws "Out of memory!" and leaves the
 * buffer exactly as it was.
 */
#include "connector/common/DataBuffer.h"

#include <atomic>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "connector/memory.h"

using connector::common::DataBuffer;

namespace {

// Allocation functions that count calls, record the last size asked for and
// fail on request.
std::atomic<int> g_allocations{0};
std::atomic<int> g_reallocations{0};
std::atomic<std::size_t> g_last_realloc_size{0};
// Read on every call, so setting it in the middle of a test makes each later allocation fail until
// it is cleared again.
std::atomic<bool> g_fail{false};

void* counting_allocate(std::size_t n)
{
    ++g_allocations;
    // A failing allocation is still counted but never reaches malloc, so nothing is left to free.
    return g_fail ? nullptr : std::malloc(n);
}

void* counting_reallocate(void* p, std::size_t n)
{
    ++g_reallocations;
    g_last_realloc_size = n;
    // On failure realloc is never called, so the old block p stays untouched and the tests can
    // check that data() still holds the old bytes.
    return g_fail ? nullptr : std::realloc(p, n);
}

const connector::detail::MemoryFunctions kCounting{&counting_allocate, &counting_reallocate};

class DataBufferTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        g_allocations = 0;
        g_reallocations = 0;
        g_last_realloc_size = 0;
        g_fail = false;
        connector::detail::setMemoryFunctions(&kCounting);
    }
    // Restores malloc and realloc so the counting functions never outlive the fixture.
    void TearDown() override { connector::detail::setMemoryFunctions(nullptr); }

    static void expect_empty(const DataBuffer& b)
    {
        EXPECT_EQ(b.data(), nullptr);
        EXPECT_EQ(b.capacity(), 0u);
        EXPECT_EQ(b.size(), 0u);
    }

    static void expect_out_of_memory(const std::function<void()>& f)
    {
        // Only std::runtime_error is caught; any other exception type escapes and fails the test,
        // and a call that returns normally is reported by ADD_FAILURE.
        try {
            f();
            ADD_FAILURE() << "no exception";
        } catch (const std::runtime_error& e) {
            EXPECT_STREQ(e.what(), "Out of memory!");
        }
    }
};

// Blocks from release() came from allocate or reallocate, which the memory header requires free()
// to accept, so Block frees them with std::free.
struct FreeDeleter {
    void operator()(void* p) const { std::free(p); }
};
using Block = std::unique_ptr<void, FreeDeleter>;

TEST_F(DataBufferTest, DefaultIsEmpty)
{
    DataBuffer b;
    expect_empty(b);
}

TEST_F(DataBufferTest, ReserveZeroAllocatesNothing)
{
    DataBuffer b;
    b.reserve(0);
    expect_empty(b);
    // reserve(0) must not call allocate at all, which is why data() stays null.
    EXPECT_EQ(g_allocations, 0);
}

TEST_F(DataBufferTest, ReserveThenAppend)
{
    DataBuffer b;
    b.reserve(100);
    EXPECT_NE(b.data(), nullptr);
    EXPECT_EQ(b.capacity(), 100u);
    EXPECT_EQ(b.size(), 0u);
    b.append("hello", 5);
    b.append(" world", 6);
    EXPECT_EQ(b.size(), 11u);
    EXPECT_EQ(b.capacity(), 100u);
    EXPECT_EQ(std::string(static_cast<const char*>(b.data()), b.size()), "hello world");
    // Both appends fit in the reserved 100 bytes, so there is exactly one allocation and no
    // reallocation.
    EXPECT_EQ(g_allocations, 1);
    EXPECT_EQ(g_reallocations, 0);
}

TEST_F(DataBufferTest, FailedReserveThrowsAndLeavesBufferAsItWas)
{
    DataBuffer empty;
    g_fail = true;
    expect_out_of_memory([&] { empty.reserve(64); });
    expect_empty(empty);

    g_fail = false;
    DataBuffer full;
    full.reserve(4);
    full.append("abcd", 4);
    void* before = full.data();
    g_fail = true;
    // Growing from capacity 4 to 1024 needs new memory; the failed request must keep the old
    // block, capacity and contents.
    expect_out_of_memory([&] { full.reserve(1024); });
    EXPECT_EQ(full.data(), before);
    EXPECT_EQ(full.capacity(), 4u);
    EXPECT_EQ(full.size(), 4u);
    EXPECT_EQ(std::memcmp(full.data(), "abcd", 4), 0);
}

TEST_F(DataBufferTest, AppendGrowsWhenRoomIsShort)
{
    DataBuffer b;
    std::string expected;
    for (int i = 0; i < 100; ++i) {
        const std::string piece = std::to_string(i) + ",";
        b.append(piece.data(), piece.size());
        expected += piece;
    }
    ASSERT_EQ(b.size(), expected.size());
    EXPECT_GE(b.capacity(), b.size());
    EXPECT_EQ(std::string(static_cast<const char*>(b.data()), b.size()), expected);
}

TEST_F(DataBufferTest, FailedAppendLeavesBufferAsItWas)
{
    DataBuffer b("xy", 2);
    void* before = b.data();
    const std::size_t capacity = b.capacity();
    g_fail = true;
    // The test relies on the constructor leaving less than 12 bytes of room, so this append must
    // ask for memory and fail.
    expect_out_of_memory([&] { b.append("0123456789", 10); });
    EXPECT_EQ(b.data(), before);
    EXPECT_EQ(b.capacity(), capacity);
    EXPECT_EQ(b.size(), 2u);
}

TEST_F(DataBufferTest, BadArgumentsAreRefused)
{
    DataBuffer b;
    EXPECT_THROW(b.append(nullptr, 3), std::invalid_argument);
    b.append(nullptr, 0);  // nothing to copy
    expect_empty(b);
    b.reserve(8);
    // resize only moves size within the reserved capacity: 9 exceeds 8 and is refused, while 8 is
    // accepted.
    EXPECT_THROW(b.resize(9), std::out_of_range);
    b.resize(8);
    EXPECT_EQ(b.size(), 8u);
    // Size 8 plus SIZE_MAX overflows std::size_t; append must throw instead of wrapping around,
    // and size stays 8.
    EXPECT_THROW(b.append("x", SIZE_MAX), std::runtime_error);
    EXPECT_EQ(b.size(), 8u);
}

TEST_F(DataBufferTest, ReleaseShrinksToExactlyTheSize)
{
    DataBuffer b;
    b.reserve(100);
    b.append("0123456789", 10);
    ASSERT_EQ(b.size(), 10u);
    Block block(b.release());
    expect_empty(b);
    ASSERT_NE(block, nullptr);
    // Capacity 100 with size 10: release shrinks with one reallocate to exactly 10 bytes before
    // handing the block over.
    EXPECT_EQ(g_reallocations, 1);
    EXPECT_EQ(g_last_realloc_size, 10u);
    EXPECT_EQ(std::memcmp(block.get(), "0123456789", 10), 0);
}

TEST_F(DataBufferTest, ReleaseOfAFullBlockHandsItOverUnchanged)
{
    DataBuffer b;
    b.reserve(4);
    b.append("abcd", 4);
    void* before = b.data();
    Block block(b.release());
    EXPECT_EQ(block.get(), before);
    // Capacity equals size, so release skips reallocate and returns the very same pointer.
    EXPECT_EQ(g_reallocations, 0);
    expect_empty(b);
}

TEST_F(DataBufferTest, ReleaseOfSizeZeroFreesTheBlockAndHandsOverNull)
{
    DataBuffer b;
    b.reserve(32);  // freed inside release; the leak checker would report it otherwise
    // With nothing stored there is no block to hand over, whether one was reserved or never
    // allocated.
    EXPECT_EQ(b.release(), nullptr);
    expect_empty(b);
    DataBuffer never;
    EXPECT_EQ(never.release(), nullptr);
}

TEST_F(DataBufferTest, FailedShrinkThrowsAndLeavesBufferAsItWas)
{
    DataBuffer b;
    b.reserve(100);
    b.append("0123456789", 10);
    void* before = b.data();
    g_fail = true;
    // The shrinking reallocate fails: release throws and keeps ownership, so the buffer still
    // holds its 100-byte block.
    expect_out_of_memory([&] { b.release(); });
    EXPECT_EQ(b.data(), before);
    EXPECT_EQ(b.capacity(), 100u);
    EXPECT_EQ(b.size(), 10u);
    g_fail = false;
    Block block(b.release());  // a later release still works
    EXPECT_EQ(std::memcmp(block.get(), "0123456789", 10), 0);
}

TEST_F(DataBufferTest, MovesLeaveTheSourceEmptyAndFreeOnce)
{
    DataBuffer a("payload", 7);
    void* block = a.data();
    DataBuffer b(std::move(a));
    expect_empty(a);  // NOLINT(bugprone-use-after-move): the test checks the moved-from state
    EXPECT_EQ(b.data(), block);
    EXPECT_EQ(b.size(), 7u);

    DataBuffer c("old", 3);  // its block is freed by the assignment
    c = std::move(b);
    expect_empty(b);  // NOLINT(bugprone-use-after-move): the test checks the moved-from state
    EXPECT_EQ(c.data(), block);

    DataBuffer& alias = c;
    c = std::move(alias);  // self-move keeps the block
    EXPECT_EQ(c.data(), block);
    EXPECT_EQ(c.size(), 7u);

    // Moves through a growing vector, then a release into another owner.
    std::vector<DataBuffer> many;
    for (int i = 0; i < 20; ++i)
        many.emplace_back("x", 1);
    // The 20 earlier elements were moved as the vector grew; c is moved in last and must still
    // carry the original block into release().
    many.push_back(std::move(c));
    Block taken(many.back().release());
    EXPECT_EQ(taken.get(), block);
}

TEST_F(DataBufferTest, AdoptTakesABlockOrRefusesItWithoutTakingIt)
{
    void* raw = std::malloc(16);
    std::memcpy(raw, "abc", 3);  // NOLINT(bugprone-not-null-terminated-result): a 3-byte payload, not a C string
    // A size larger than the capacity is refused with std::invalid_argument.
    EXPECT_THROW(DataBuffer::adopt(raw, 17, 16), std::invalid_argument);
    DataBuffer b = DataBuffer::adopt(raw, 3, 16);  // the refused call left it ours to give
    EXPECT_EQ(b.data(), raw);
    EXPECT_EQ(b.size(), 3u);
    // A null block cannot claim capacity 4; only null with size and capacity 0 gives an empty
    // buffer.
    EXPECT_THROW(DataBuffer::adopt(nullptr, 0, 4), std::invalid_argument);
    DataBuffer none = DataBuffer::adopt(nullptr, 0, 0);
    expect_empty(none);
}

TEST_F(DataBufferTest, ClearFreesAndEmpties)
{
    DataBuffer b("abc", 3);
    b.clear();
    expect_empty(b);
    // A second clear on an already empty buffer keeps it empty without throwing.
    b.clear();
    expect_empty(b);
}

}  // namespace
