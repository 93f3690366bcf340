// Runs thread-local destructors the way a program does, for the preload tests.
//   order            destructors at thread exit and at exit, with one built during destruction
//   dlopen LIBRARY   a library with a pending destructor stays loaded until it ran
//   early            what a preloaded interposer saw in its constructor, and a puts through it
#include <dlfcn.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <future>
#include <thread>

namespace {

struct Noisy {
    explicit Noisy(const char* name) : name_(name) {}
    ~Noisy() { std::printf("~%s\n", name_); }
    const char* name_;
};

void touchC()
{
    thread_local Noisy c("C");
}

// Its destructor builds another thread-local object of the same thread.
struct LateBuilder {
    ~LateBuilder()
    {
        std::printf("~B\n");
        touchC();
    }
};

void touchA()
{
    thread_local Noisy a("A");
}

void touchB()
{
    thread_local LateBuilder b;
}

void touchX()
{
    thread_local Noisy x("X");
}

void touchY()
{
    thread_local Noisy y("Y");
}

int runOrder()
{
    std::atexit([] { std::printf("atexit\n"); });
    std::thread worker([] {
        touchA();
        touchB();
    });
    worker.join();
    std::printf("joined\n");
    touchX();
    touchY();
    return 0;
}

// dlopen with RTLD_NOLOAD; the dlclose that balances it also unloads an
// object that nothing keeps any longer.
bool stillLoaded(const char* path)
{
    void* handle = dlopen(path, RTLD_NOW | RTLD_NOLOAD);
    if (handle == nullptr)
        return false;
    dlclose(handle);
    return true;
}

int runDlopen(const char* path)
{
    void* handle = dlopen(path, RTLD_NOW);
    if (handle == nullptr) {
        std::printf("dlopen failed: %s\n", dlerror());
        return 1;
    }
    auto touch = reinterpret_cast<void (*)()>(dlsym(handle, "tlslib_touch"));
    if (touch == nullptr)
        return 1;

    std::promise<void> touched;
    std::promise<void> release;
    std::thread worker([&] {
        touch();
        touched.set_value();
        release.get_future().wait();
    });
    touched.get_future().wait();
    dlclose(handle);
    std::printf("pending: %s\n", stillLoaded(path) ? "loaded" : "unloaded");
    release.set_value();
    worker.join();
    stillLoaded(path);  // the first dlclose since the destructor ran lets it go
    std::printf("after: %s\n", stillLoaded(path) ? "loaded" : "unloaded");
    return 0;
}

int runEarly()
{
    auto report = reinterpret_cast<const char* (*)()>(dlsym(RTLD_DEFAULT, "compatshim_early_report"));
    // Not through puts, which the interposer wraps.
    std::fputs(report != nullptr ? report() : "early: not loaded", stdout);
    std::fputs("\n", stdout);
    std::puts("hello");
    return 0;
}

}  // namespace

int main(int argc, char** argv)
{
    std::printf("shim: %s\n", dlsym(RTLD_DEFAULT, "init_diag") != nullptr ? "yes" : "no");
    if (argc >= 2 && std::strcmp(argv[1], "order") == 0)
        return runOrder();
    if (argc >= 3 && std::strcmp(argv[1], "dlopen") == 0)
        return runDlopen(argv[2]);
    if (argc >= 2 && std::strcmp(argv[1], "early") == 0)
        return runEarly();
    std::fprintf(stderr, "usage: %s order | dlopen LIBRARY | early\n", argv[0]);
    return 2;
}
