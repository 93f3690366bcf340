#pragma once

// QX_SANITIZER_RUNTIME is 1 in a program built with AddressSanitizer or
// ThreadSanitizer: their runtime opens descriptors of its own (its checks
// fail in a process that has none left).
// GCC says so with __SANITIZE_*__, clang with __has_feature.
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
#define QX_SANITIZER_RUNTIME 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(thread_sanitizer)
#define QX_SANITIZER_RUNTIME 1
#endif
#endif
#ifndef QX_SANITIZER_RUNTIME
#define QX_SANITIZER_RUNTIME 0
#endif
