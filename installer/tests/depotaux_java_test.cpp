// libdepotaux called from real Java code: the checks live in the Java class
// com.corvantis.installertest.DepotAuxChecks, which loads the library and
// calls its native methods; each answers "" or its failures.

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

#include "JailContainerLauncherProperties.h"
#include "installer_test_support.h"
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
        const std::string library = QX_DEPOTAUX_LIBRARY;
        ASSERT_EQ(callStatic(env, kChecks, "load", &library), "");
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
