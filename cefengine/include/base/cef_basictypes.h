/*
 * Gives short aliases to the fixed-width integer types and char16_t.
 */
#pragma once

#include <cstddef>
#include <cstdint>

typedef int32_t int32;
typedef uint32_t uint32;
typedef int64_t int64;
typedef uint64_t uint64;
typedef int16_t int16;
typedef uint16_t uint16;
/* char16 is a distinct type, not an alias of uint16. */
typedef char16_t char16;
