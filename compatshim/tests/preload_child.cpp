// Runs thread-local destructors the way a program does, for the preload tests.
//   order            destructors at thread exit and at exit, with one built during destruction
//   dlopen LIBRARY   a library with a pending destructor stays loaded until it ran
//   early            what a preloaded interposer saw in its constructor, and a puts through it
//   stress LIBRARY   48 threads with thread-local destructors through 20 rounds of dlopen/dlclose,
//                    while another asks the loader holding stdout's lock
//   held LIBRARY     registrations, dlopen, dlclose of one thread while another holds stdout's lock
#include <dlfcn.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <future>
#include <thread>
#include <vector>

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

using TouchFunction = void (*)();

TouchFunction libraryTouch(void* handle)
{
    return handle != nullptr ? reinterpret_cast<TouchFunction>(dlsym(handle, "tlslib_touch")) : nullptr;
}

std::atomic<int> gCountedDestructors{0};

struct Counted {
    ~Counted()
    {
        ++gCountedDestructors;
        std::printf("~counted\n");
    }
};

void touchCounted()
{
    thread_local Counted counted;
    (void)counted;
}

// In each of 20 rounds of dlopen/dlclose, 48 threads build a thread-local
// object of the library's and one of the program's (whose destructors print).
// Meanwhile one more thread keeps taking stdout's lock and, holding it, asks
// the loader about an address (as one printing symbol names does).
int runStress(const char* path)
{
    constexpr int kRounds = 20;
    constexpr int kThreads = 48;
    std::atomic<bool> stop{false};
    std::thread annotator([&stop] {
        Dl_info info;
        while (!stop.load()) {
            flockfile(stdout);
            dladdr(reinterpret_cast<void*>(&touchCounted), &info);
            funlockfile(stdout);
            std::this_thread::yield();
        }
    });
    int status = 0;
    for (int round = 0; round < kRounds && status == 0; ++round) {
        void* handle = dlopen(path, RTLD_NOW);
        TouchFunction touch = libraryTouch(handle);
        if (touch == nullptr) {
            std::printf("stress: cannot load %s\n", path);
            status = 1;
            break;
        }
        std::vector<std::thread> threads;
        for (int i = 0; i < kThreads; ++i) {
            threads.emplace_back([touch] {
                touch();
                touchCounted();
            });
        }
        for (auto& thread : threads)
            thread.join();
        dlclose(handle);
    }
    stop = true;
    annotator.join();
    std::fflush(stdout);
    std::printf("stress: %d destructors ran\n", gCountedDestructors.load());
    return status;
}

// This thread holds the standard output's lock, as one printing from a
// destructor does, while another registers destructors, loads and unloads a
// library: that must not wait for the lock. Bounded: a worker still stuck
// after a generous while ends the program with 3.
int runHeld(const char* path)
{
    std::promise<void> worked;
    std::future<void> done = worked.get_future();
    flockfile(stdout);
    std::thread worker([&] {
        void* handle = dlopen(path, RTLD_NOW);
        TouchFunction touch = libraryTouch(handle);
        if (touch != nullptr)
            touch();
        touchCounted();
        if (handle != nullptr)
            dlclose(handle);
        worked.set_value();  // its destructors, which print, run after this
    });
    if (done.wait_for(std::chrono::seconds(30)) != std::future_status::ready) {
        const char message[] = "held: the worker waited for the standard output's lock\n";
        (void)!write(STDOUT_FILENO, message, sizeof message - 1);
        _exit(3);
    }
    funlockfile(stdout);
    worker.join();
    std::printf("held: done, %d destructors ran\n", gCountedDestructors.load());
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
    if (argc >= 3 && std::strcmp(argv[1], "stress") == 0)
        return runStress(argv[2]);
    if (argc >= 3 && std::strcmp(argv[1], "held") == 0)
        return runHeld(argv[2]);
    std::fprintf(stderr, "usage: %s order | dlopen LIBRARY | early | stress LIBRARY | held LIBRARY\n", argv[0]);
    return 2;
}
