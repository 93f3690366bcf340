// Registration and running of thread-local destructors, and the address
// search, against a fake loader laid out like the old C library's.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "diag.h"
#include "dtor_registry.h"
#include "fake_loader.h"

namespace compatshim {
namespace {

using fakes::FakeLoader;
using Object = FakeLoader::Object;

// Tests for registering and running per-thread destructors, and for the address-to-object search,
// against FakeLoader. SetUp builds a program and one dlopen'd library and wires the registry to a
// counting allocator. It also wires a findDso that searches whatever loader gCurrentLoader holds.
// Destructors are Probes that append to gEvents, so each test checks run order, lock state and
// pinning from that list. Registrations happen on fresh threads because the lists are per thread,
// and joining them orders the events before the asserts.
std::vector<std::string> gEvents;
// findDso is a bare function pointer with no context, so the loader it searches comes through this
// global, set in SetUp.
Loader gCurrentLoader;
int gAllocations = 0;
// For example, 2 makes the second calloc return null and lets every later one succeed.
int gFailAllocation = 0;  // 1-based number of the allocation that fails; 0: none
int gReleases = 0;

void* findInCurrentLoader(const void* address)
{
    return findObjectContaining(gCurrentLoader, address);
}

void* countingCalloc(std::size_t count, std::size_t size)
{
    // The count is raised before the comparison, so the failing call is numbered as well.
    if (++gAllocations == gFailAllocation)
        return nullptr;
    return std::calloc(count, size);
}

void countingFree(void* block)
{
    ++gReleases;
    std::free(block);
}

// A destructor's object: records its name (and whether the load lock was held),
// then runs its extra step.
struct Probe {
    std::string name;
    std::function<void()> during;
};

void runProbe(void* object)
{
    auto* probe = static_cast<Probe*>(object);
    // A nonzero depth means the destructor ran while the load lock was held, which the expected
    // events would then show.
    gEvents.push_back(FakeLoader::lockDepth() == 0 ? probe->name : probe->name + " under lock");
    if (probe->during)
        probe->during();
}

// The destructor lists are per thread; each case starts on a thread of its own.
void inFreshThread(const std::function<void()>& body)
{
    // Joining before returning means the thread's destructors have run, and gEvents is complete,
    // before the caller asserts.
    std::thread(body).join();
}

const void* at(std::uintptr_t address)
{
    return reinterpret_cast<const void*>(address);
}
void* symbolAt(std::uintptr_t address)
{
    return reinterpret_cast<void*>(address);
}

// kInProgram lies in the program (0x400000 to 0x600000), kInLibrary in the first library, and
// kNowhere in no object.
constexpr std::uintptr_t kInProgram = 0x401000;
constexpr std::uintptr_t kInLibrary = 0x7f0000001000;
constexpr std::uintptr_t kNowhere = 0x100;

class DtorRegistryTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        gEvents.clear();
        gAllocations = gFailAllocation = gReleases = 0;
        setDiagEnabled(false);
        // Added first, this is the object that unknown addresses and a leading null symbol are
        // charged to.
        program_ = fake_.add(Object(0x400000, 0x600000));
        library_ = addLibrary(false);
        gCurrentLoader = fake_.loader();
        registry_.loader = fake_.loader();
        registry_.findDso = &findInCurrentLoader;
        registry_.allocate = &countingCalloc;
        registry_.release = &countingFree;
    }

    // Libraries loaded by dlopen, 1 MiB apart; the first one holds kInLibrary.
    void* addLibrary(bool pinned)
    {
        // The first library spans 0x7f0000000000 to 0x7f0000011000, and each further one starts
        // 0x100000 higher.
        std::uintptr_t start = kInLibrary - 0x1000 + 0x100000 * libraries_++;
        return fake_.add(Object(start, start + 0x11000).loadedByDlopen(pinned));
    }

    void registerProbe(Probe& probe, void* dsoSymbol)
    {
        EXPECT_EQ(registerThreadDtor(registry_, &runProbe, &probe, dsoSymbol), 0);
    }

    // No count record yet counts as zero pending.
    std::uint64_t pending(const void* map) const
    {
        const LinkMapDtorCount* record = findDtorCount(registry_, map);
        return record == nullptr ? 0 : record->count;
    }

    void TearDown() override
    {
        // The registry keeps its count records after the destructors run, so the test frees them.
        // The checks below require every lock call to have been paired with an unlock.
        for (LinkMapDtorCount* record = registry_.counts; record != nullptr;) {
            LinkMapDtorCount* next = record->next;
            std::free(record);
            record = next;
        }
        EXPECT_EQ(FakeLoader::lockDepth(), 0);
        EXPECT_EQ(FakeLoader::wrongLockCalls(), 0);
    }

    FakeLoader fake_;
    DtorRegistry registry_;
    void* program_ = nullptr;
    void* library_ = nullptr;
    int libraries_ = 0;
};

TEST_F(DtorRegistryTest, NewestRunsFirstAndWithoutTheLoadLock)
{
    Probe a{"A", {}};
    Probe b{"B", {}};
    inFreshThread([&] {
        registerProbe(a, symbolAt(kInProgram));
        registerProbe(b, symbolAt(kInProgram));
        EXPECT_EQ(pending(program_), 2u);
        callThreadDtors(registry_);
        callThreadDtors(registry_);  // nothing left to run twice
    });
    EXPECT_EQ(gEvents, (std::vector<std::string>{"B", "A"}));
    EXPECT_EQ(pending(program_), 0u);
    // Two registrations plus two destructors make four; the second pass takes no lock.
    EXPECT_EQ(FakeLoader::lockCalls(), 4);  // once per registration, once per destructor
    EXPECT_EQ(gReleases, 2);                // both entries; the count record is kept
}

TEST_F(DtorRegistryTest, DestructorRegisteringAnotherHasItRunInTheSamePass)
{
    Probe a{"A", {}};
    Probe c{"C", {}};
    Probe b{"B", [&] { registerProbe(c, symbolAt(kInProgram)); }};
    inFreshThread([&] {
        registerProbe(a, symbolAt(kInProgram));
        registerProbe(b, symbolAt(kInProgram));
        callThreadDtors(registry_);
    });
    // C was registered while B ran, yet it runs before A, the older entry, in the same pass.
    EXPECT_EQ(gEvents, (std::vector<std::string>{"B", "C", "A"}));
    EXPECT_EQ(pending(program_), 0u);
}

TEST_F(DtorRegistryTest, EachThreadRunsOnlyItsOwnDestructors)
{
    Probe mine{"mine", {}};
    Probe theirs{"theirs", {}};
    inFreshThread([&] {
        registerProbe(mine, symbolAt(kInProgram));
        inFreshThread([&] {
            registerProbe(theirs, symbolAt(kInProgram));
            callThreadDtors(registry_);
        });
        // The inner thread ran only its own destructor; "mine" is still pending on the outer
        // thread.
        EXPECT_EQ(gEvents, (std::vector<std::string>{"theirs"}));
        callThreadDtors(registry_);
    });
    EXPECT_EQ(gEvents, (std::vector<std::string>{"theirs", "mine"}));
}

// Pinning keeps dlclose from unmapping an object whose destructors are still
// pending; the flag is the shim's to clear only when the shim set it.
TEST_F(DtorRegistryTest, RunTimeLoadedObjectIsPinnedOnlyWhileDestructorsPend)
{
    struct Case {
        const char* name;
        bool loadedAtRunTime;
        bool pinnedBefore;
        bool pinnedWhilePending;
        bool pinnedAfter;
    };
    const Case cases[] = {
        {"loaded by dlopen", true, false, true, false},
        {"loaded by dlopen and linked -z nodelete", true, true, true, true},
        {"loaded at start-up", false, false, false, false},
    };
    std::uintptr_t start = 0x10000000;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        gEvents.clear();
        Object layout(start, start + 0x1000);
        if (c.loadedAtRunTime)
            layout.loadedByDlopen(c.pinnedBefore);
        void* object = fake_.add(layout);
        void* symbol = symbolAt(start + 0x10);
        start += 0x100000;
        Loader loader = fake_.loader();
        // Records the pin state at the moment each destructor runs, so the events show whether the
        // object stayed pinned through the last one.
        auto snapshot = [&] { gEvents.push_back(loader.noDelete(object) ? "pinned" : "free"); };
        Probe first{"first", snapshot};
        Probe second{"second", snapshot};
        for (int round = 0; round < 2; ++round) {  // the second round finds the record the first one left
            gEvents.clear();
            inFreshThread([&] {
                registerProbe(first, symbol);
                registerProbe(second, symbol);
                EXPECT_EQ(loader.noDelete(object), c.pinnedWhilePending);
                callThreadDtors(registry_);
            });
            const char* whilePending = c.pinnedWhilePending ? "pinned" : "free";
            // LIFO order: second runs before first. The state is the same at both snapshots, so
            // the pin is only dropped after the last destructor.
            EXPECT_EQ(gEvents, (std::vector<std::string>{"second", whilePending, "first", whilePending}));
            EXPECT_EQ(loader.noDelete(object), c.pinnedAfter);
            EXPECT_EQ(pending(object), 0u);
        }
    }
}

TEST_F(DtorRegistryTest, UnknownAddressAndFirstNullSymbolAreChargedToTheProgram)
{
    EXPECT_EQ(findObjectContaining(fake_.loader(), at(kNowhere)), nullptr);
    Probe unknown{"unknown", {}};
    Probe anonymous{"anonymous", {}};
    Probe named{"named", {}};
    Probe cached{"cached", {}};
    inFreshThread([&] {
        // A null symbol with no earlier object named is charged to the program, like the unknown
        // address after it.
        registerProbe(anonymous, nullptr);
        EXPECT_EQ(pending(program_), 1u);
        registerProbe(unknown, symbolAt(kNowhere));
        EXPECT_EQ(pending(program_), 2u);
        registerProbe(named, symbolAt(kInLibrary));
        registerProbe(cached, nullptr);  // charged to the last object named
        EXPECT_EQ(pending(library_), 2u);
        EXPECT_EQ(pending(program_), 2u);
        callThreadDtors(registry_);
    });
    // Newest first across objects: run order ignores which object each destructor was charged to.
    EXPECT_EQ(gEvents, (std::vector<std::string>{"cached", "named", "unknown", "anonymous"}));
    EXPECT_EQ(pending(program_), 0u);
    EXPECT_EQ(pending(library_), 0u);
    // The dlopen'd library was pinned for its two destructors and is no longer pinned afterwards.
    EXPECT_FALSE(fake_.loader().noDelete(library_));
}

TEST_F(DtorRegistryTest, OutOfMemoryRegistersNothingAndFails)
{
    struct Case {
        const char* name;
        int failingAllocation;
        int releases;  // what the failed registration gave back
    };
    // Failing allocation 1 loses the entry itself. Failing allocation 2 loses the count record,
    // after which the already-allocated entry is freed, so 1 release.
    const Case cases[] = {{"no entry", 1, 0}, {"no count record", 2, 1}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        gEvents.clear();
        gAllocations = gReleases = 0;
        gFailAllocation = c.failingAllocation;
        void* object = addLibrary(false);
        void* symbol = symbolAt(fake_.loader().mapStart(object) + 0x10);
        Probe lost{"lost", {}};
        Probe kept{"kept", {}};
        inFreshThread([&] {
            EXPECT_NE(registerThreadDtor(registry_, &runProbe, &lost, symbol), 0);
            EXPECT_EQ(gReleases, c.releases);
            // A failed registration leaves no count record behind and does not pin the object.
            EXPECT_EQ(findDtorCount(registry_, object), nullptr);
            EXPECT_FALSE(fake_.loader().noDelete(object));
            // The next allocations get higher numbers than the failing one, so this registration
            // succeeds.
            registerProbe(kept, symbol);  // the next allocations succeed
            callThreadDtors(registry_);
        });
        EXPECT_EQ(gEvents, (std::vector<std::string>{"kept"}));
        EXPECT_EQ(pending(object), 0u);
    }
}

TEST_F(DtorRegistryTest, DiagnosticsNameTheSymbolAndTheObject)
{
    setDiagEnabled(true);
    Probe probe{"probe", {}};
    ::testing::internal::CaptureStdout();
    inFreshThread([&] { callThreadDtors(registry_); });
    std::string idle = ::testing::internal::GetCapturedStdout();
    // A thread with nothing registered still prints its entry line.
    EXPECT_EQ(idle, "In __call_tls_dtors\n");

    ::testing::internal::CaptureStdout();
    inFreshThread([&] {
        registerProbe(probe, symbolAt(kInLibrary));
        callThreadDtors(registry_);
    });
    std::string output = ::testing::internal::GetCapturedStdout();
    char expected[128];
    std::snprintf(expected, sizeof expected, "In __cxa_thread_atexit_impl for symbol %p (%p)\n", symbolAt(kInLibrary),
                  library_);
    EXPECT_NE(output.find(expected), std::string::npos) << output;
    // Only the default namespace is in use in this fake.
    EXPECT_NE(output.find("  Value of GL(dl_nns) is 1\n"), std::string::npos) << output;
}

TEST_F(DtorRegistryTest, NothingIsPrintedWithoutDiagnostics)
{
    Probe probe{"probe", {}};
    ::testing::internal::CaptureStdout();
    inFreshThread([&] {
        // Even an unknown address prints nothing while diagnostics are off.
        registerProbe(probe, symbolAt(kNowhere));
        callThreadDtors(registry_);
    });
    EXPECT_EQ(::testing::internal::GetCapturedStdout(), "");
}

using DtorRegistryDeathTest = DtorRegistryTest;

TEST_F(DtorRegistryDeathTest, LostCountRecordAbortsWithItsMessage)
{
    // The threadsafe style re-runs the test in a fresh process, so the child does not inherit a
    // forked copy of the test's threads.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    Probe probe{"probe", {}};
    EXPECT_DEATH(
        {
            dup2(STDERR_FILENO, STDOUT_FILENO);
            registerProbe(probe, symbolAt(kInProgram));
            registry_.counts = nullptr;
            callThreadDtors(registry_);
        },
        "__call_tls_dtors: fatal error: cound not find current link map in link_map_tls_dtor_count_list");
}

// The address search over the namespaces' lists of loaded objects.
TEST(FindObjectContaining, MatchesMappedSegmentsOfTheNamespacesInUse)
{
    FakeLoader fake;
    void* program = fake.add(Object(0x400000, 0x500000));
    // The two PT_LOAD segments sit at 0x10000000 to 0x10001000 and 0x10080000 to 0x10082000. The
    // PT_DYNAMIC entry covers the gap and must not count as mapped.
    void* split = fake.add(Object(0x10000000, 0x10100000)
                               .withSegments(0x10000000, {{PT_LOAD, 0x0, 0x1000},
                                                          {PT_DYNAMIC, 0x1000, 0x7f000},  // not a loaded segment
                                                          {PT_LOAD, 0x80000, 0x2000}}));
    void* other = fake.add(Object(0x20000000, 0x20010000).inNamespace(1));
    // Listed in namespace 1 while its own namespace field says 0; it is still returned, with the
    // assertion line printed.
    void* stray = fake.add(Object(0x30000000, 0x30001000).inNamespace(1, 0));
    fake.add(Object(0x40000000, 0x40001000).inNamespace(2));  // beyond the namespaces in use
    // Only namespaces 0 and 1 are searched, so the object in namespace 2 is never found.
    fake.setNamespacesInUse(2);

    struct Case {
        std::uintptr_t address;
        void* expected;
        const char* printed;
    };
    const Case cases[] = {
        {0x400000, program, ""},
        {0x4fffff, program, ""},
        {0x500000, nullptr, ""},
        {0x10000800, split, ""},
        {0x10001800, nullptr, ""},  // inside the range, between the loaded segments
        {0x10080000, split, ""},
        {0x10081fff, split, ""},
        {0x10082000, nullptr, ""},
        {0x20000004, other, ""},
        {0x30000000, stray, "_dl_find_dso_for_object: assertion failed: ns != l->l_ns: (1 != 0)\n"},
        {0x40000000, nullptr, ""},
        {kNowhere, nullptr, ""},
    };
    // The assertion line is expected even with diagnostics off.
    setDiagEnabled(false);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.address);
        ::testing::internal::CaptureStdout();
        void* found = findObjectContaining(fake.loader(), at(c.address));
        EXPECT_EQ(::testing::internal::GetCapturedStdout(), c.printed);
        EXPECT_EQ(found, c.expected);
    }
}

}  // namespace
}  // namespace compatshim
