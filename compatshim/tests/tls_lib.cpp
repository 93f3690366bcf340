// A library loaded at run time whose thread-local object has a destructor.
#include <cstdio>

namespace {
struct Noisy {
    ~Noisy() { std::printf("~lib\n"); }
};
}  // namespace

extern "C" __attribute__((visibility("default"))) void tlslib_touch()
{
    thread_local Noisy noisy;
    (void)noisy;
}
