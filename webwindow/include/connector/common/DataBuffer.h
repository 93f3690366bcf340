#pragma once

#include <cstddef>

#include "../export.h"  // relative, so the installed header stands alone

namespace connector {
namespace common {

// An owned block of bytes obtained with malloc/realloc and freed with free.
// Moved, never copied; a moved-from or released buffer is empty (null, 0, 0).
// Whoever holds the block frees it exactly once: the buffer while it owns it,
// the receiver of release() afterwards.
class QX_WEBWINDOW_API DataBuffer {
public:
    DataBuffer() noexcept = default;
    // A buffer holding a copy of n bytes from source.
    DataBuffer(const void* source, std::size_t n);
    ~DataBuffer();

    DataBuffer(DataBuffer&& other) noexcept;
    DataBuffer& operator=(DataBuffer&& other) noexcept;
    DataBuffer(const DataBuffer&) = delete;
    DataBuffer& operator=(const DataBuffer&) = delete;

    // Takes over a block from malloc/realloc holding `size` bytes in use of
    // `capacity` allocated. Throws std::invalid_argument when size exceeds
    // capacity, or a null block claims a capacity (the block is then not
    // taken: the caller still owns it).
    static DataBuffer adopt(void* block, std::size_t size, std::size_t capacity);

    void* data() const noexcept { return data_; }
    std::size_t capacity() const noexcept { return capacity_; }
    std::size_t size() const noexcept { return size_; }
    bool empty() const noexcept { return size_ == 0; }

    // Makes room for at least n bytes in all. On an empty buffer, n above 0
    // allocates n bytes; on a buffer that already holds a block, the block
    // grows to n bytes when it is smaller, keeping its contents. Throws
    // std::runtime_error "Out of memory!" and leaves the buffer as it was when
    // the allocation fails.
    void reserve(std::size_t n);

    // Copies n bytes from source to the end of the used part, growing the
    // block when the room is short ("Out of memory!" as for reserve; the
    // buffer is then unchanged). Throws std::invalid_argument for a null
    // source with n above 0.
    void append(const void* source, std::size_t n);

    // Sets the bytes in use after writing directly into data().
    // Throws std::out_of_range when n exceeds the capacity.
    void resize(std::size_t n);

    // Hands the block to the caller, who frees it with free; read size()
    // first. A block larger than its used part is shrunk to exactly size()
    // bytes ("Out of memory!" when that fails, the buffer unchanged); a buffer
    // with size 0 frees its block and hands over null. The buffer is empty
    // afterwards.
    void* release();

    // Frees the block; the buffer is empty afterwards.
    void clear() noexcept;

private:
    void* data_ = nullptr;
    std::size_t capacity_ = 0;
    std::size_t size_ = 0;
};

}  // namespace common
}  // namespace connector
