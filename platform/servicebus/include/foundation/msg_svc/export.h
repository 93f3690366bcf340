#pragma once

// Symbols of the message-service library (libqxms) that callers link against.
#define QX_MS_API __attribute__((visibility("default")))
