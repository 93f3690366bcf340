#pragma once

// The digest the data channel's transport peer prints for the bytes it
// received, so that a test compares it with what it sent.

#include <cstdint>
#include <cstdio>
#include <string>

namespace qxtest {

// FNV-1a over the bytes, in hex: what the peer prints for data it received.
inline std::string digest(const unsigned char* data, std::size_t size)
{
    std::uint64_t h = 1469598103934665603ull;
    for (std::size_t i = 0; i < size; ++i) {
        h ^= data[i];
        h *= 1099511628211ull;
    }
    char text[17];
    std::snprintf(text, sizeof(text), "%016llx", static_cast<unsigned long long>(h));
    return text;
}

}  // namespace qxtest
