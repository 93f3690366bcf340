#pragma once

// The allocation functions behind DataBuffer. Tests swap them to make an
// allocation fail; any replacement must hand out blocks that free() accepts.

#include <cstddef>

#include "connector/export.h"

namespace connector {
namespace detail {

struct MemoryFunctions {
    void* (*allocate)(std::size_t);
    void* (*reallocate)(void*, std::size_t);
};

// Null restores malloc and realloc. Not for use while buffers are being
// changed on other threads.
QX_WEBWINDOW_API void setMemoryFunctions(const MemoryFunctions* functions);

}  // namespace detail
}  // namespace connector
