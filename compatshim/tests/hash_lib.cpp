// A library whose dynamic symbol table the symbol reader searches, built once
// with each hash-table style.
#include <cstdio>

#define HASHLIB_EXPORT __attribute__((visibility("default")))

extern "C" {

HASHLIB_EXPORT int hashlib_value = 7;

HASHLIB_EXPORT int hashlib_first()
{
    return 1;
}

HASHLIB_EXPORT int hashlib_second()
{
    return 2;
}

HASHLIB_EXPORT int hashlib_third()
{
    return 3;
}

HASHLIB_EXPORT __thread int hashlib_per_thread = 4;

// Imports puts: an undefined entry of its own table.
HASHLIB_EXPORT void hashlib_say(const char* text)
{
    std::puts(text);
}

}  // extern "C"
