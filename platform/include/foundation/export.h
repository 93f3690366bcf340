#pragma once

// Symbols of libqxfoundation that callers link against.
#define QX_FOUNDATION_API __attribute__((visibility("default")))
