#pragma once

// Symbols of libqxjail_container that installer programs link against.
#define QX_JAIL_API __attribute__((visibility("default")))
