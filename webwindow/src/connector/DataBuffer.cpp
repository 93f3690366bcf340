/*
 * Implements DataBuffer over a process-wide pair of allocation functions, malloc and realloc
 * unless detail::setMemoryFunctions installs others. Allocation and growth go through that pair,
 * but every block is freed with std::free, so a replacement pair must return blocks that free
 * accepts. append grows the block geometrically and falls back to the exact size when the larger
 * block cannot be had.
 */
#include "connector/common/DataBuffer.h"

#include <atomic>
#include <cstdlib>
#include <cstring>
#include <stdexcept>

#include "memory.h"

namespace connector {

namespace detail {
namespace {
const MemoryFunctions kSystemMemory{[](std::size_t n) { return std::malloc(n); },
                                    [](void* p, std::size_t n) { return std::realloc(p, n); }};
std::atomic<const MemoryFunctions*> g_memory{&kSystemMemory};
}  // namespace

// A null pointer restores the malloc/realloc pair; only the pointer is stored, so the functions it
// points to must outlive every later allocation.
void setMemoryFunctions(const MemoryFunctions* functions)
{
    g_memory.store(functions ? functions : &kSystemMemory);
}
}  // namespace detail

namespace common {

namespace {

[[noreturn]] void out_of_memory()
{
    throw std::runtime_error("Out of memory!");
}

void* allocate(std::size_t n)
{
    return detail::g_memory.load()->allocate(n);
}
void* reallocate(void* p, std::size_t n)
{
    return detail::g_memory.load()->reallocate(p, n);
}

}  // namespace

DataBuffer::DataBuffer(const void* source, std::size_t n)
{
    append(source, n);
}

DataBuffer::~DataBuffer()
{
    std::free(data_);
}

DataBuffer::DataBuffer(DataBuffer&& other) noexcept : data_(other.data_), capacity_(other.capacity_), size_(other.size_)
{
    other.data_ = nullptr;
    other.capacity_ = 0;
    other.size_ = 0;
}

DataBuffer& DataBuffer::operator=(DataBuffer&& other) noexcept
{
    if (this != &other) {
        // The self check keeps a self-move from freeing the block it would keep.
        std::free(data_);
        data_ = other.data_;
        capacity_ = other.capacity_;
        size_ = other.size_;
        other.data_ = nullptr;
        other.capacity_ = 0;
        other.size_ = 0;
    }
    return *this;
}

DataBuffer DataBuffer::adopt(void* block, std::size_t size, std::size_t capacity)
{
    if (size > capacity)
        throw std::invalid_argument("DataBuffer: size exceeds capacity");
    if (!block && capacity != 0)
        throw std::invalid_argument("DataBuffer: null block with a capacity");
    DataBuffer b;
    b.data_ = block;
    b.capacity_ = capacity;
    b.size_ = size;
    return b;
}

void DataBuffer::reserve(std::size_t n)
{
    if (n <= capacity_)
        return;
    // realloc(nullptr, n) would do for both, but an empty buffer takes a
    // fresh block as malloc gives it.
    void* block = data_ ? reallocate(data_, n) : allocate(n);
    // A failed realloc leaves the old block in place, so the buffer keeps its data and capacity.
    if (!block)
        out_of_memory();
    data_ = block;
    capacity_ = n;
}

void DataBuffer::append(const void* source, std::size_t n)
{
    if (n == 0)
        return;
    if (!source)
        throw std::invalid_argument("DataBuffer: append from a null source");
    // capacity_ - size_ cannot wrap because size_ never exceeds capacity_; the next test catches
    // size_ + n overflowing.
    if (n > capacity_ - size_) {
        if (n > SIZE_MAX - size_)
            out_of_memory();
        const std::size_t needed = size_ + n;
        // Grow geometrically so that repeated appends stay linear.
        std::size_t grown = capacity_ > SIZE_MAX / 2 ? SIZE_MAX : capacity_ * 2;
        if (grown < needed)
            grown = needed;
        try {
            reserve(grown);
        } catch (const std::runtime_error&) {
            // When doubling gives no more than the exact need, there is nothing smaller to retry,
            // so the error is rethrown.
            if (grown == needed)
                throw;
            reserve(needed);
        }
    }
    std::memcpy(static_cast<unsigned char*>(data_) + size_, source, n);
    size_ += n;
}

void DataBuffer::resize(std::size_t n)
{
    if (n > capacity_)
        throw std::out_of_range("DataBuffer: size exceeds capacity");
    size_ = n;
}

void* DataBuffer::release()
{
    void* block = data_;
    if (size_ == 0) {
        std::free(block);
        block = nullptr;
    } else if (size_ < capacity_) {
        block = reallocate(data_, size_);
        if (!block)
            out_of_memory();  // the old block is still ours and untouched
    }
    data_ = nullptr;
    capacity_ = 0;
    size_ = 0;
    return block;
}

void DataBuffer::clear() noexcept
{
    std::free(data_);
    data_ = nullptr;
    capacity_ = 0;
    size_ = 0;
}

}  // namespace common
}  // namespace connector
