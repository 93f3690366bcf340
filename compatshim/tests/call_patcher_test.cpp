// The call rewriter on code pages of the test's own.
#include <gtest/gtest.h>
#include <sys/mman.h>

#include <cstdint>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>

#include "call_patcher.h"
#include "diag.h"

namespace compatshim {
namespace {

// Tests for the call rewriter, run on two anonymous pages that stand in for a library's text. Each
// test lays near calls into the pages, seals them read+execute, then calls patchCallSite or
// patchExitPaths and checks the bytes, the call targets, the page permissions and the captured
// output. A refused patch must leave the site's five bytes and the r-x permissions as they were.
// FakeExitPaths places exit's and pthread_create's calls at the kGlibc217 distances, so the offset
// arithmetic is checked against the real table.
constexpr std::size_t kPage = 4096;

// Two pages of "code": int3 everywhere, near calls where a test puts them,
// read+execute like a library's text once sealed.
class CodePages : public ::testing::Test {
protected:
    void SetUp() override
    {
        setDiagEnabled(false);
        // Mapped writable first, so the fill and the test calls can be written before seal() takes
        // write access away.
        void* memory = mmap(nullptr, 2 * kPage, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
        ASSERT_NE(memory, MAP_FAILED);
        base_ = static_cast<unsigned char*>(memory);
        // 0xCC (int3) everywhere means a site with no call placed reads as 0xCC, which the "not a
        // call" case relies on.
        std::memset(base_, 0xCC, 2 * kPage);
    }
    void TearDown() override
    {
        if (base_ != nullptr)
            munmap(base_, 2 * kPage);
    }

    unsigned char* at(std::size_t offset) { return base_ + offset; }

    // An E8 near call's rel32 counts from the end of its 5-byte instruction. For the exit site, a
    // call at 1042 to 752 stores 752 - 1047 = -295.
    void putCall(std::size_t offset, const void* target)
    {
        base_[offset] = 0xE8;
        // The cast truncates without a check; every target placed here is within the two pages.
        auto displacement = static_cast<std::int32_t>(reinterpret_cast<std::intptr_t>(target) -
                                                      reinterpret_cast<std::intptr_t>(base_ + offset + 5));
        std::memcpy(base_ + offset + 1, &displacement, sizeof displacement);
    }

    // From here on the test can no longer write the pages; only the patcher, by changing the
    // protection itself, can.
    void seal() { ASSERT_EQ(mprotect(base_, 2 * kPage, PROT_READ | PROT_EXEC), 0); }

    // The permissions of the mapping holding the address, as /proc/self/maps shows them.
    static std::string permissions(const void* address)
    {
        // Each maps line begins "from-to perms"; the hex manipulator stays set, so both bounds
        // parse as hex and `dash` absorbs the '-'.
        auto wanted = reinterpret_cast<std::uintptr_t>(address);
        std::ifstream maps("/proc/self/maps");
        for (std::string line; std::getline(maps, line);) {
            std::istringstream fields(line);
            std::uintptr_t from = 0;
            std::uintptr_t to = 0;
            char dash = 0;
            std::string perms;
            fields >> std::hex >> from >> dash >> to >> perms;
            // The mapping's end is exclusive. Only "rwx" is kept; the private/shared letter is
            // dropped.
            if (wanted >= from && wanted < to)
                return perms.substr(0, 3);
        }
        // No mapping holds the address.
        return "";
    }

    // The whole 5-byte instruction at the site, so a refused patch can be compared byte for byte.
    std::string bytes(std::size_t offset) const { return std::string(reinterpret_cast<char*>(base_ + offset), 5); }

    unsigned char* base_ = nullptr;
};

TEST_F(CodePages, NearCallIsPointedAtTheTargetAndThePageSealedAgain)
{
    putCall(100, at(500));
    seal();
    // Turned on only now, so the BEFORE/AFTER lines are captured.
    setDiagEnabled(true);
    ::testing::internal::CaptureStdout();
    // The site, the new target, and the target the site must currently call.
    PatchOutcome outcome = patchCallSite("probe_call", at(100), "probe_patch", at(3000), at(500));
    std::string output = ::testing::internal::GetCapturedStdout();

    EXPECT_EQ(outcome, PatchOutcome::Patched);
    EXPECT_EQ(at(100)[0], 0xE8);
    std::int32_t displacement = 0;
    std::memcpy(&displacement, at(101), sizeof displacement);
    EXPECT_EQ(displacement, 3000 - 105);
    EXPECT_EQ(nearCallTarget(at(100)), at(3000));
    // The patcher has to restore read+execute after writing.
    EXPECT_EQ(permissions(at(100)), "r-x");
    // 500 - 105 = 0x18b before, 3000 - 105 = 0xb4f after.
    EXPECT_NE(output.find("BEFORE: Contents of call to probe_call is: e8 8b 01 00 00\n"), std::string::npos) << output;
    EXPECT_NE(output.find("AFTER: Contents of call to probe_call is: e8 4f 0b 00 00\n"), std::string::npos) << output;
    EXPECT_NE(output.find("probe_patch is at "), std::string::npos) << output;
}

TEST_F(CodePages, AnythingButTheExpectedReachableCallIsLeftWithAMessage)
{
    struct Case {
        const char* name;
        std::size_t site;
        std::size_t currentTarget;  // 0: no call at the site
        std::intptr_t patchTarget;  // from the start of the pages
        PatchOutcome outcome;
        const char* message;
    };
    // These messages are expected even though SetUp turned diagnostics off.
    const char* kWrongCode = "compatshim: Didn't find correct code to patch\n";
    const Case cases[] = {
        {"not a call", 100, 0, 3000, PatchOutcome::NotExpectedCall, kWrongCode},
        {"a call to another function", 200, 700, 3000, PatchOutcome::NotExpectedCall, kWrongCode},
        {"target beyond 2 GiB", 300, 500, std::intptr_t{1} << 32, PatchOutcome::OutOfReach,
         "compatshim: patch target is out of reach of the call site, left unchanged\n"},
        {"call across the page end", kPage - 3, 500, 3000, PatchOutcome::CrossesPage,
         "compatshim: call site crosses a page boundary, left unchanged\n"},
    };
    // Every call is placed before sealing, because the test cannot write afterwards.
    for (const Case& c : cases) {
        if (c.currentTarget != 0)
            putCall(c.site, at(c.currentTarget));
    }
    seal();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::string before = bytes(c.site);
        ::testing::internal::CaptureStdout();
        // Built from base_ rather than at(), so that a target 4 GiB away (beyond any rel32) can be
        // formed.
        const void* target = reinterpret_cast<const void*>(reinterpret_cast<std::uintptr_t>(base_) + c.patchTarget);
        PatchOutcome outcome = patchCallSite("probe_call", at(c.site), "probe_patch", target, at(500));
        EXPECT_EQ(::testing::internal::GetCapturedStdout(), c.message);
        EXPECT_EQ(outcome, c.outcome);
        EXPECT_EQ(bytes(c.site), before);
        EXPECT_EQ(permissions(at(c.site)), "r-x");
    }
}

TEST_F(CodePages, ReachEndsAtTheSigned32BitDisplacement)
{
    struct Case {
        std::int64_t displacement;
        PatchOutcome outcome;
    };
    const Case cases[] = {
        {INT32_MAX, PatchOutcome::Patched},
        {std::int64_t{INT32_MAX} + 1, PatchOutcome::OutOfReach},
        {INT32_MIN, PatchOutcome::Patched},
        {std::int64_t{INT32_MIN} - 1, PatchOutcome::OutOfReach},
    };
    putCall(100, at(500));
    seal();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.displacement);
        // Measured from at(105), the end of the call at 100, so the rel32 comes out exactly as the
        // case's displacement. The target need not be mapped.
        const void* target = reinterpret_cast<const void*>(reinterpret_cast<std::uintptr_t>(at(105)) + c.displacement);
        ::testing::internal::CaptureStdout();
        // With null as the expected current target, each case is checked no matter what target the
        // previous case left at the site.
        EXPECT_EQ(patchCallSite("probe_call", at(100), "probe_patch", target, nullptr), c.outcome);
        ::testing::internal::GetCapturedStdout();
        if (c.outcome == PatchOutcome::Patched) {
            EXPECT_EQ(nearCallTarget(at(100)), target);
        }
    }
}

// A page that cannot be made writable is not read or touched at all.
TEST_F(CodePages, UnwritablePageIsLeftAloneWithAMessage)
{
    // With the second page gone, mprotect on the site fails before anything there could be read.
    ASSERT_EQ(munmap(base_ + kPage, kPage), 0);
    ::testing::internal::CaptureStdout();
    PatchOutcome outcome = patchCallSite("probe_call", at(kPage + 100), "probe_patch", at(kPage + 3000), nullptr);
    EXPECT_EQ(::testing::internal::GetCapturedStdout(), "compatshim: mprotect failed making page writable\n");
    EXPECT_EQ(outcome, PatchOutcome::NotWritable);
    // base_ is cleared so that TearDown does not unmap the range again.
    ASSERT_EQ(munmap(base_, kPage), 0);
    base_ = nullptr;
}

// The two exit paths of a fake C library laid out like the real one: exit's
// call of __run_exit_handlers, and the thread-exit call of
// __nptl_deallocate_tsd found from pthread_create.
class FakeExitPaths : public CodePages {
protected:
    // exit is on the first page and pthread_create on the second. That puts __run_exit_handlers at
    // 1024 - 272 = 752 and its call at 1024 + 18 = 1042, and __nptl_deallocate_tsd at 6144 - 1296
    // = 4848 with its call at 6144 - 626 = 5518.
    static constexpr std::size_t kExit = 1024;
    static constexpr std::size_t kPthreadCreate = kPage + 2048;

    void SetUp() override
    {
        CodePages::SetUp();
        // The original calls, each aimed at the entry its distance gives, as the patcher expects
        // to find them.
        putCall(kExit + kGlibc217.runExitHandlersCall, at(kExit - kGlibc217.runExitHandlersEntry));
        putCall(kPthreadCreate - kGlibc217.deallocateTsdCall, at(kPthreadCreate - kGlibc217.deallocateTsdEntry));
    }
    const void* exitCallTarget() { return nearCallTarget(at(kExit + kGlibc217.runExitHandlersCall)); }
    const void* threadExitCallTarget() { return nearCallTarget(at(kPthreadCreate - kGlibc217.deallocateTsdCall)); }
};

TEST_F(FakeExitPaths, BothCallsReachThePatchesWhichForwardToTheOriginals)
{
    seal();
    ExitPaths paths;
    setDiagEnabled(true);
    ::testing::internal::CaptureStdout();
    // at(10) and at(20) are only addresses to aim at; nothing is executed.
    patchExitPaths(kGlibc217, at(kExit), at(kPthreadCreate), at(10), at(20), paths);
    std::string output = ::testing::internal::GetCapturedStdout();
    EXPECT_EQ(exitCallTarget(), at(10));
    EXPECT_EQ(threadExitCallTarget(), at(20));
    // The original targets are kept so the patches can forward to them.
    EXPECT_EQ(paths.runExitHandlers, at(kExit - 272));
    EXPECT_EQ(paths.deallocateTsd, at(kPthreadCreate - 1296));
    char line[128];
    std::snprintf(line, sizeof line, "__run_exit_handlers computed to be at %p\n", static_cast<void*>(at(kExit - 272)));
    EXPECT_NE(output.find(line), std::string::npos) << output;
    std::snprintf(line, sizeof line, "call to __nptl_deallocate_tsd_call is at %p\n",
                  static_cast<void*>(at(kPthreadCreate - 626)));
    EXPECT_NE(output.find(line), std::string::npos) << output;
    // No refusal message may appear when both sites match.
    EXPECT_EQ(output.find("compatshim:"), std::string::npos) << output;
}

TEST_F(FakeExitPaths, WithoutTheThreadLibraryOnlyExitIsPatched)
{
    seal();
    ExitPaths paths;
    setDiagEnabled(true);
    ::testing::internal::CaptureStdout();
    // A null pthread_create stands for a process without the thread library; only the thread-exit
    // side is skipped.
    patchExitPaths(kGlibc217, at(kExit), nullptr, at(10), at(20), paths);
    std::string output = ::testing::internal::GetCapturedStdout();
    EXPECT_EQ(exitCallTarget(), at(10));
    EXPECT_EQ(threadExitCallTarget(), at(kPthreadCreate - 1296));
    EXPECT_EQ(paths.deallocateTsd, nullptr);
    EXPECT_NE(output.find("Cant' find pthread_create--perhaps libpthread.so is not loaded (not needed)\n"),
              std::string::npos)
        << output;
}

TEST_F(FakeExitPaths, AnExitBuiltDifferentlyIsLeftAlone)
{
    // The call now reaches 724 instead of the expected 752, so the exit side must be refused.
    putCall(kExit + kGlibc217.runExitHandlersCall, at(kExit - 300));  // some other release's exit
    seal();
    ExitPaths paths;
    ::testing::internal::CaptureStdout();
    patchExitPaths(kGlibc217, at(kExit), at(kPthreadCreate), at(10), at(20), paths);
    EXPECT_EQ(::testing::internal::GetCapturedStdout(), "compatshim: Didn't find correct code to patch\n");
    EXPECT_EQ(exitCallTarget(), at(kExit - 300));
    EXPECT_EQ(paths.runExitHandlers, nullptr);
    // The thread-exit side is patched regardless of the exit side failing.
    EXPECT_EQ(threadExitCallTarget(), at(20));
}

}  // namespace
}  // namespace compatshim
