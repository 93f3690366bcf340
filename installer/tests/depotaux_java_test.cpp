// libdepotaux called from real Java code: the checks live in the Java class
// com.corvantis.installertest.DepotAuxChecks, which loads the library from the
// installation root as installer code does (by name, through the launcher's
// java.library.path) and calls its native methods; each answers "" or its
// failures.

#include <gtest/gtest.h>

#include <pwd.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <string>

#include "JailContainerLauncherProperties.h"
#include "installer_test_support.h"
#include "qxtest/child_process.h"
#include "qxtest/temp_dir.h"

namespace {

using namespace installer_test;

constexpr char kChecks[] = "com/corvantis/installertest/DepotAuxChecks";

class DepotAuxEnvironment : public ::testing::Environment {
public:
    void SetUp() override
    {
        const JailContainerLauncherProperties properties(
            JailContainerLauncherProperties::StartLocation{""}, kRoot, "en_US",
            JailContainerDisplayProperties::DEFAULT_HEADLESS_PROPERTIES, {});
        env = startJavaVM(kRoot, kRoot + "/" + kTestJar, properties);
        ASSERT_EQ(callStatic(env, kChecks, "loadLibrary"), "");
    }
    static JNIEnv* env;
};
JNIEnv* DepotAuxEnvironment::env = nullptr;

[[maybe_unused]] auto* const g_environment = ::testing::AddGlobalTestEnvironment(new DepotAuxEnvironment);

class DepotAux : public ::testing::Test {
protected:
    void SetUp() override
    {
        folder_ = qxtest::makeTempDir("qxdepotaux-");
        ASSERT_FALSE(folder_.empty());
    }
    // Some checks lock folders; the removal opens them up.
    void TearDown() override { qxtest::removeTree(folder_); }

    std::string check(const char* name, bool withFolder = false)
    {
        return callStatic(DepotAuxEnvironment::env, kChecks, name, withFolder ? &folder_ : nullptr);
    }

    std::string folder_;
};

TEST_F(DepotAux, Permissions)
{
    EXPECT_EQ(check("permissions", true), "");
}

TEST_F(DepotAux, SymbolicLinks)
{
    EXPECT_EQ(check("symlinks", true), "");
}

TEST_F(DepotAux, MalformedUtf16IsRefusedNeverReplaced)
{
    EXPECT_EQ(check("malformedNames", true), "");
}

// Permissions do not stop root: run as root, the case runs again as nobody.
TEST_F(DepotAux, AFailedReplacementKeepsTheOldFile)
{
    if (::geteuid() != 0) {
        EXPECT_EQ(check("failedReplacement", true), "");
        return;
    }
    passwd entry{};
    passwd* found = nullptr;
    char buffer[1024];
    ASSERT_EQ(::getpwnam_r("nobody", &entry, buffer, sizeof buffer, &found), 0);
    ASSERT_NE(found, nullptr) << "no user nobody to run the case as";
    char self[4096] = {};
    ASSERT_GT(::readlink("/proc/self/exe", self, sizeof self - 1), 0);
    qxtest::ChildProcess child;
    std::string error;
    ASSERT_TRUE(child.start(
        {"/usr/bin/setpriv", "--reuid=" + std::to_string(entry.pw_uid), "--regid=" + std::to_string(entry.pw_gid),
         "--clear-groups", self, "--gtest_filter=DepotAux.AFailedReplacementKeepsTheOldFile", "--gtest_color=no"},
        &error))
        << error;
    const int status = child.wait(std::chrono::seconds(120));
    std::string output;
    for (std::string line = child.readLine(std::chrono::seconds(1)); !line.empty();
         line = child.readLine(std::chrono::seconds(1)))
        output += line + "\n";
    EXPECT_EQ(status, 0) << output;
    EXPECT_NE(output.find("[       OK ] DepotAux.AFailedReplacementKeepsTheOldFile"), std::string::npos) << output;
}

TEST_F(DepotAux, UserNameAndValidity)
{
    EXPECT_EQ(check("users"), "");
}

TEST_F(DepotAux, FoldersAndHighContrast)
{
    EXPECT_EQ(check("folders"), "");
}

TEST_F(DepotAux, NullArgumentsRaiseNullPointerException)
{
    EXPECT_EQ(check("nullArguments"), "");
}

}  // namespace
