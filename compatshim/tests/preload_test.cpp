// The built shim: its exported symbol versions, and programs with thread-local
// destructors run with it preloaded on this machine's C library (the forwarding form).
#include <dlfcn.h>
#include <gtest/gtest.h>
#include <link.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <map>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

extern char** environ;

namespace {

struct ChildResult {
    int status = -1;  // raw wait status; -1 when it could not run or timed out
    std::string output;
};

// Runs a program with the given variables added to (or, with a null value,
// taken from) this process's environment, collecting its standard output.
ChildResult runProgram(const std::vector<std::string>& args, const std::map<std::string, const char*>& variables)
{
    std::vector<std::string> env;
    for (char** entry = environ; *entry != nullptr; ++entry) {
        std::string text(*entry);
        if (variables.count(text.substr(0, text.find('='))) == 0)
            env.push_back(text);
    }
    for (const auto& [name, value] : variables) {
        if (value != nullptr)
            env.push_back(name + "=" + value);
    }
    std::vector<char*> argv;
    for (const auto& arg : args)
        argv.push_back(const_cast<char*>(arg.c_str()));
    argv.push_back(nullptr);
    std::vector<char*> envp;
    for (auto& entry : env)
        envp.push_back(entry.data());
    envp.push_back(nullptr);

    ChildResult result;
    int fds[2];
    if (pipe2(fds, O_CLOEXEC) != 0)
        return result;
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, fds[1], STDOUT_FILENO);
    pid_t pid = -1;
    int spawned = posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), envp.data());
    posix_spawn_file_actions_destroy(&actions);
    close(fds[1]);
    if (spawned != 0) {
        close(fds[0]);
        return result;
    }

    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    bool timedOut = false;
    char buffer[4096];
    for (;;) {
        auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
        if (left.count() <= 0) {
            timedOut = true;
            break;
        }
        pollfd pfd{fds[0], POLLIN, 0};
        int ready = poll(&pfd, 1, static_cast<int>(left.count()));
        if (ready < 0 && errno == EINTR)
            continue;
        if (ready <= 0)
            continue;
        ssize_t got = read(fds[0], buffer, sizeof buffer);
        if (got < 0 && errno == EINTR)
            continue;
        if (got <= 0)
            break;
        result.output.append(buffer, static_cast<std::size_t>(got));
    }
    close(fds[0]);
    if (timedOut)
        kill(pid, SIGKILL);
    int status = 0;
    while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {}
    result.status = timedOut ? -1 : status;
    return result;
}

std::vector<std::string> lines(const std::string& text)
{
    std::vector<std::string> out;
    std::istringstream stream(text);
    for (std::string line; std::getline(stream, line);)
        out.push_back(line);
    return out;
}

bool exitedCleanly(const ChildResult& result)
{
    return result.status >= 0 && WIFEXITED(result.status) && WEXITSTATUS(result.status) == 0;
}

// --- exported symbols -------------------------------------------------------

struct DynamicSymbol {
    std::string type;     // FUNC, OBJECT, ...
    std::string section;  // UND for imports
    std::string version;  // empty when unversioned
};

// name -> symbol, from readelf --dyn-syms.
std::multimap<std::string, DynamicSymbol> dynamicSymbols(const std::string& library)
{
    ChildResult result = runProgram({COMPATSHIM_READELF, "--dyn-syms", "-W", library}, {{"LC_ALL", "C"}});
    EXPECT_TRUE(exitedCleanly(result)) << result.output;
    std::multimap<std::string, DynamicSymbol> symbols;
    for (const auto& line : lines(result.output)) {
        std::istringstream fields(line);
        std::string num, value, size, type, bind, visibility, section, name;
        if (!(fields >> num >> value >> size >> type >> bind >> visibility >> section >> name))
            continue;
        if (num.size() < 2 || num.back() != ':' || num.find_first_not_of("0123456789") != num.size() - 1)
            continue;
        DynamicSymbol symbol{type, section, ""};
        auto at = name.find('@');
        if (at != std::string::npos) {
            symbol.version = name.substr(name.find_first_not_of('@', at));
            name.resize(at);
        }
        symbols.emplace(name, symbol);
    }
    return symbols;
}

// GLIBC_a.b[.c] as comparable numbers; empty for other versions.
std::vector<int> glibcRelease(const std::string& version)
{
    std::vector<int> numbers;
    if (version.rfind("GLIBC_", 0) != 0)
        return numbers;
    std::istringstream parts(version.substr(6));
    for (std::string part; std::getline(parts, part, '.');) {
        if (part.empty() || part.find_first_not_of("0123456789") != std::string::npos)
            return {};
        numbers.push_back(std::stoi(part));
    }
    return numbers;
}

TEST(CompatShimExports, CarryTheCLibrarysVersions)
{
    auto symbols = dynamicSymbols(COMPATSHIM_LIBRARY);
    struct Expected {
        const char* name;
        const char* type;
        const char* version;
    };
    const Expected expected[] = {
        {"__cxa_thread_atexit_impl", "FUNC", "GLIBC_2.18"},
        {"__call_tls_dtors", "FUNC", "GLIBC_PRIVATE"},
        // A version of its own, so the C library's reference stays with the loader.
        {"_dl_find_dso_for_object", "FUNC", "COMPATSHIM_1.0"},
        {"dbg_printf", "FUNC", ""},
        {"init_diag", "FUNC", ""},
        {"glibc_217___run_exit_handlers_entry_offset", "OBJECT", ""},
        {"glibc_217___run_exit_handlers_call_exit_offset", "OBJECT", ""},
        {"glibc_217___nptl_deallocate_tsd_entry_offset", "OBJECT", ""},
        {"glibc_217___nptl_deallocate_tsd_call_offset", "OBJECT", ""},
    };
    for (const auto& want : expected) {
        SCOPED_TRACE(want.name);
        ASSERT_EQ(symbols.count(want.name), 1u);
        const DynamicSymbol& got = symbols.find(want.name)->second;
        EXPECT_EQ(got.type, want.type);
        EXPECT_NE(got.section, "UND");
        EXPECT_EQ(got.version, want.version);
    }
    // Nothing of the shim's own beyond those (the version names themselves are
    // absolute symbols).
    std::size_t defined = 0;
    for (const auto& [name, symbol] : symbols) {
        if (symbol.section != "UND" && symbol.section != "ABS")
            ++defined;
    }
    EXPECT_EQ(defined, std::size(expected));
}

// The shim cannot be run on release 2.17 here; what it asks of the C library
// must at least exist there.
TEST(CompatShimExports, ImportNothingNewerThanTheOldCLibrary)
{
    auto symbols = dynamicSymbols(COMPATSHIM_LIBRARY);
    const std::vector<int> oldest{2, 17};
    for (const auto& [name, symbol] : symbols) {
        if (symbol.section != "UND" || symbol.version.empty())
            continue;
        SCOPED_TRACE(name + "@" + symbol.version);
        auto release = glibcRelease(symbol.version);
        ASSERT_FALSE(release.empty());
        EXPECT_LE(release, oldest);
    }
    ASSERT_EQ(symbols.count("dlsym"), 1u);
    ChildResult dynamic = runProgram({COMPATSHIM_READELF, "-d", "-W", COMPATSHIM_LIBRARY}, {{"LC_ALL", "C"}});
    EXPECT_NE(dynamic.output.find("[libdl.so.2]"), std::string::npos) << dynamic.output;
    EXPECT_EQ(dynamic.output.find("libstdc++"), std::string::npos) << dynamic.output;
}

// --- loaded into this process -------------------------------------------------

std::vector<int> gRan;

void recordRun(void* object)
{
    gRan.push_back(*static_cast<int*>(object));
}

// Loaded with dlopen the shim interposes on nothing, so its exports can be
// called one by one: on this C library each hands its work to the original.
TEST(CompatShimLoaded, ForwardsToTheOriginalsAndExportsTheCodeDistances)
{
    void* shim = dlopen(COMPATSHIM_LIBRARY, RTLD_NOW | RTLD_LOCAL);
    ASSERT_NE(shim, nullptr) << dlerror();

    const std::pair<const char*, std::uint64_t> constants[] = {
        {"glibc_217___run_exit_handlers_entry_offset", 272},
        {"glibc_217___run_exit_handlers_call_exit_offset", 18},
        {"glibc_217___nptl_deallocate_tsd_entry_offset", 1296},
        {"glibc_217___nptl_deallocate_tsd_call_offset", 626},
    };
    for (const auto& [name, value] : constants) {
        auto* constant = static_cast<const std::uint64_t*>(dlsym(shim, name));
        ASSERT_NE(constant, nullptr) << name;
        EXPECT_EQ(*constant, value) << name;
    }

    auto findDso = reinterpret_cast<void* (*)(const void*)>(dlsym(shim, "_dl_find_dso_for_object"));
    ASSERT_NE(findDso, nullptr);
    link_map* own = nullptr;
    ASSERT_EQ(dlinfo(shim, RTLD_DI_LINKMAP, &own), 0);
    EXPECT_EQ(findDso(reinterpret_cast<const void*>(findDso)), own);
    EXPECT_EQ(findDso(reinterpret_cast<const void*>(0x10)), nullptr);

    using ThreadAtexit = int (*)(void (*)(void*), void*, void*);
    using CallTlsDtors = void (*)();
    auto threadAtexit = reinterpret_cast<ThreadAtexit>(dlvsym(shim, "__cxa_thread_atexit_impl", "GLIBC_2.18"));
    auto callTlsDtors = reinterpret_cast<CallTlsDtors>(dlvsym(shim, "__call_tls_dtors", "GLIBC_PRIVATE"));
    ASSERT_NE(threadAtexit, nullptr);
    ASSERT_NE(callTlsDtors, nullptr);
    int first = 1;
    int second = 2;
    int atThreadExit = 3;
    gRan.clear();
    // The C library itself needs a symbol in a thread's first registration.
    void* inThisProgram = reinterpret_cast<void*>(&recordRun);
    std::thread([&] {
        EXPECT_EQ(threadAtexit(&recordRun, &first, inThisProgram), 0);
        EXPECT_EQ(threadAtexit(&recordRun, &second, nullptr), 0);
        callTlsDtors();  // the C library's own list, so they run now
        EXPECT_EQ(gRan, (std::vector<int>{2, 1}));
        EXPECT_EQ(threadAtexit(&recordRun, &atThreadExit, inThisProgram), 0);
    }).join();
    EXPECT_EQ(gRan, (std::vector<int>{2, 1, 3}));
    dlclose(shim);
}

// --- preloaded ----------------------------------------------------------------

// What the child itself prints, without the shim's diagnostics.
std::vector<std::string> childLines(const std::string& output, const std::vector<std::string>& vocabulary)
{
    std::vector<std::string> out;
    for (const auto& line : lines(output)) {
        for (const auto& word : vocabulary) {
            if (line == word)
                out.push_back(line);
        }
    }
    return out;
}

std::size_t countContaining(const std::string& output, const std::string& part)
{
    std::size_t count = 0;
    for (const auto& line : lines(output))
        count += line.find(part) != std::string::npos;
    return count;
}

// The child with the shim preloaded and diagnostics on (an empty value) or off (null).
ChildResult runPreloaded(const std::vector<std::string>& args, const char* diag)
{
    return runProgram(args, {{"LD_PRELOAD", COMPATSHIM_LIBRARY}, {"COMPATSHIM_DIAG", diag}});
}

const char* diagnostics(const char* diag)
{
    return diag == nullptr ? "without diagnostics" : "with diagnostics";
}

const std::vector<std::string> kOrderLines{"shim: yes", "~B", "~C", "~A", "joined", "~Y", "~X", "atexit"};

TEST(CompatShimPreloaded, DestructorsRunInOrderAndNothingIsPrinted)
{
    ChildResult result =
        runProgram({COMPATSHIM_CHILD, "order"}, {{"LD_PRELOAD", COMPATSHIM_LIBRARY}, {"COMPATSHIM_DIAG", nullptr}});
    ASSERT_TRUE(exitedCleanly(result)) << result.output;
    EXPECT_EQ(lines(result.output), kOrderLines);
}

TEST(CompatShimPreloaded, EmptyDiagVariableShowsEveryRegistrationForwarded)
{
    ChildResult result =
        runProgram({COMPATSHIM_CHILD, "order"}, {{"LD_PRELOAD", COMPATSHIM_LIBRARY}, {"COMPATSHIM_DIAG", ""}});
    ASSERT_TRUE(exitedCleanly(result)) << result.output;
    EXPECT_EQ(childLines(result.output, kOrderLines), kOrderLines);
    EXPECT_EQ(lines(result.output).front(), "In constructor") << result.output;
    EXPECT_EQ(countContaining(result.output, "is not 2.17: nothing patched, calls forwarded"), 1u) << result.output;
    // A, B, C, X and Y each went through the shim to the C library.
    EXPECT_EQ(countContaining(result.output, "In __cxa_thread_atexit_impl for symbol"), 5u) << result.output;
    EXPECT_EQ(countContaining(result.output, "patch"), 1u) << result.output;  // only the "nothing patched" line
}

TEST(CompatShimPreloaded, WithoutTheShimTheChildPrintsTheSame)
{
    ChildResult result = runProgram({COMPATSHIM_CHILD, "order"}, {{"LD_PRELOAD", nullptr}, {"COMPATSHIM_DIAG", ""}});
    ASSERT_TRUE(exitedCleanly(result)) << result.output;
    std::vector<std::string> expected = kOrderLines;
    expected.front() = "shim: no";
    EXPECT_EQ(lines(result.output), expected);
}

// The C library charges the library's destructor to it through the loader's
// own query, which the shim leaves alone: a wrong answer would let dlclose
// unmap code that still has to run.
TEST(CompatShimPreloaded, LoadedLibraryStaysUntilItsDestructorRan)
{
    for (const char* diag : {static_cast<const char*>(nullptr), ""}) {
        SCOPED_TRACE(diagnostics(diag));
        ChildResult result = runPreloaded({COMPATSHIM_CHILD, "dlopen", COMPATSHIM_TLSLIB}, diag);
        ASSERT_TRUE(exitedCleanly(result)) << result.output;
        const std::vector<std::string> expected{"shim: yes", "pending: loaded", "~lib", "after: unloaded"};
        EXPECT_EQ(childLines(result.output, expected), expected) << result.output;
        if (diag != nullptr) {
            EXPECT_EQ(countContaining(result.output, "In __cxa_thread_atexit_impl for symbol"), 1u) << result.output;
            EXPECT_EQ(countContaining(result.output, "In _dl_find_dso_for_object for"), 0u) << result.output;
        } else {
            EXPECT_EQ(lines(result.output), expected);
        }
    }
}

// An interposer listed after the shim, or a library the program needs at
// start-up, runs its constructor before the shim's. There it finds the real
// puts with dlsym(RTLD_NEXT), locates itself with dladdr and asks
// _dl_find_dso_for_object (the shim's, when it is loaded): everything answers
// as without the shim, and its puts wrapper reaches the real one.
TEST(CompatShimPreloaded, EarlierConstructorsAndInterposersSeeNoDifference)
{
    const std::vector<std::string> vocabulary{"shim: yes",
                                              "shim: no",
                                              "early: next puts found",
                                              "early: dladdr found",
                                              "early: find dso own link map",
                                              "early: shim initialised no",
                                              "early: shim initialised absent",
                                              "wrapped: hello"};
    const std::string withShim = std::string(COMPATSHIM_LIBRARY) + ":" + COMPATSHIM_EARLY;
    struct Case {
        const char* name;
        const char* program;
        std::string preload;
        const char* diag;
        bool shim;
    };
    const Case cases[] = {
        {"interposer after the shim, without diagnostics", COMPATSHIM_CHILD, withShim, nullptr, true},
        {"interposer after the shim, with diagnostics", COMPATSHIM_CHILD, withShim, "", true},
        {"interposer alone", COMPATSHIM_CHILD, COMPATSHIM_EARLY, nullptr, false},
        {"needed library, shim preloaded", COMPATSHIM_LINKED_CHILD, COMPATSHIM_LIBRARY, "", true},
        {"needed library, no shim", COMPATSHIM_LINKED_CHILD, "", nullptr, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ChildResult result =
            runProgram({c.program, "early"}, {{"LD_PRELOAD", c.preload.c_str()}, {"COMPATSHIM_DIAG", c.diag}});
        ASSERT_TRUE(exitedCleanly(result)) << result.output;
        const std::vector<std::string> expected{
            c.shim ? "shim: yes" : "shim: no",
            "early: next puts found",
            "early: dladdr found",
            "early: find dso own link map",
            c.shim ? "early: shim initialised no" : "early: shim initialised absent",
            "wrapped: hello"};
        EXPECT_EQ(childLines(result.output, vocabulary), expected) << result.output;
        if (c.diag == nullptr) {
            EXPECT_EQ(lines(result.output), expected) << result.output;
        }
    }
}

// What the shim prints with diagnostics on is written straight to the
// descriptor: a thread holding the standard output's lock cannot stall
// another's registrations, loads and unloads (the old form waited for it).
TEST(CompatShimPreloaded, DiagnosticsNeverWaitForTheOutputStreamsLock)
{
    for (const char* diag : {static_cast<const char*>(nullptr), ""}) {
        SCOPED_TRACE(diagnostics(diag));
        ChildResult result = runPreloaded({COMPATSHIM_CHILD, "held", COMPATSHIM_TLSLIB}, diag);
        ASSERT_TRUE(exitedCleanly(result)) << result.output;
        EXPECT_EQ(countContaining(result.output, "held: done, 1 destructors ran"), 1u) << result.output;
        if (diag != nullptr) {
            EXPECT_EQ(countContaining(result.output, "In __cxa_thread_atexit_impl for symbol"), 2u) << result.output;
        }
    }
}

// 48 threads with thread-local destructors (which print) through 20 rounds of
// dlopen and dlclose, while one more thread asks the loader holding stdout's
// lock: every run ends, with every destructor run. The old form deadlocked
// here (diagnostics waiting for stdout's lock under the loader's lock). A hang
// shows as the child killed at runProgram's deadline, or the test's timeout.
TEST(CompatShimPreloaded, ThreadsThroughLoadsAndUnloadsAllEnd)
{
    const std::pair<const char*, int> cases[] = {{nullptr, 1}, {"", 2}};  // diagnostics, runs
    for (const auto& [diag, runs] : cases) {
        SCOPED_TRACE(diagnostics(diag));
        for (int run = 0; run < runs; ++run) {
            SCOPED_TRACE(run);
            ChildResult result = runPreloaded({COMPATSHIM_CHILD, "stress", COMPATSHIM_TLSLIB}, diag);
            ASSERT_TRUE(exitedCleanly(result)) << result.status;
            EXPECT_EQ(countContaining(result.output, "stress: 960 destructors ran"), 1u);
        }
    }
}

}  // namespace
