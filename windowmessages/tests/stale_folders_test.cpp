// Clean-up of the temporary folders of ended processes.

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <string>

#include "qxtest/temp_dir.h"
#include "stale_folders.h"

namespace {

bool exists(const std::string& path)
{
    struct stat st;
    return ::lstat(path.c_str(), &st) == 0;
}

// The id of a process that has ended (and was reaped).
long endedPid()
{
    const pid_t child = ::fork();
    if (child == 0)
        ::_exit(0);
    int status = 0;
    ::waitpid(child, &status, 0);
    return static_cast<long>(child);
}

class StaleFolders : public ::testing::Test {
protected:
    void SetUp() override
    {
        dir_ = qxtest::makeTempDir("qx-stale-test-");
        ASSERT_FALSE(dir_.empty());
    }
    void TearDown() override { qxtest::removeTree(dir_); }
    std::string path(const std::string& name) const { return dir_ + "/" + name; }
    void makeFolder(const std::string& name) const
    {
        ASSERT_EQ(::mkdir(path(name).c_str(), 0700), 0);
        ASSERT_EQ(::mkdir(path(name + "/sub").c_str(), 0700), 0);
        std::ofstream(path(name + "/sub/file")) << "data";
    }
    std::string dir_;
};

TEST_F(StaleFolders, OnlyFoldersOfEndedProcessesWithThePrefixAreRemoved)
{
    const std::string dead = std::to_string(endedPid());
    const std::string live = std::to_string(static_cast<long>(::getpid()));
    makeFolder("cache-" + dead + "-abc");
    makeFolder("cache-" + live + "-abc");
    makeFolder("other-" + dead + "-abc");
    makeFolder("cache-" + dead);            // no "-" after the id
    makeFolder("cache-x" + dead + "-abc");  // no id right after the prefix
    ASSERT_EQ(::mkdir(path("outside").c_str(), 0700), 0);
    ASSERT_EQ(::symlink(path("outside").c_str(), path("cache-" + dead + "-link").c_str()), 0);

    EXPECT_EQ(cefclient_utils::removeStaleOwnedFolders(dir_, "cache-"), 2u);
    EXPECT_FALSE(exists(path("cache-" + dead + "-abc")));
    EXPECT_FALSE(exists(path("cache-" + dead + "-link")));
    EXPECT_TRUE(exists(path("outside"))) << "a link is never followed";
    EXPECT_TRUE(exists(path("cache-" + live + "-abc")));
    EXPECT_TRUE(exists(path("other-" + dead + "-abc")));
    EXPECT_TRUE(exists(path("cache-" + dead)));
    EXPECT_TRUE(exists(path("cache-x" + dead + "-abc")));
}

// A host that ended without cleaning up (quick_exit, a signal) and that its
// parent has not reaped yet: its folder is taken by the next start all the
// same.
TEST_F(StaleFolders, AFolderOfAnEndedButUnreapedProcessIsRemoved)
{
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0)
        ::_exit(0);
    // Ended (a zombie) once waitid sees it, which does not reap it.
    siginfo_t info{};
    ASSERT_EQ(::waitid(P_PID, static_cast<id_t>(child), &info, WEXITED | WNOWAIT), 0);
    const std::string name = "cache-" + std::to_string(static_cast<long>(child)) + "-abc";
    makeFolder(name);
    EXPECT_EQ(cefclient_utils::removeStaleOwnedFolders(dir_, "cache-"), 1u);
    EXPECT_FALSE(exists(path(name)));
    ::waitpid(child, nullptr, 0);
}

TEST_F(StaleFolders, OwnPrefixNamesThisProcessAndMissingFoldersAreNoError)
{
    EXPECT_EQ(cefclient_utils::ownedFolderPrefix("veskar-cache-"),
              "veskar-cache-" + std::to_string(static_cast<long>(::getpid())) + "-");
    EXPECT_EQ(cefclient_utils::removeStaleOwnedFolders("/nonexistent/qx-folder", "cache-"), 0u);
    EXPECT_EQ(cefclient_utils::removeStaleOwnedFolders(dir_, ""), 0u);
}

TEST(OwnedFolder, FreshUnpredictableOwnerOnlyAndNamedAfterThisProcess)
{
    const qxtest::TempDir temp("qx-owned-test-");
    const std::string base = temp.path();
    const std::string a = cefclient_utils::makeOwnedFolder(base, "veskar-cache-");
    const std::string b = cefclient_utils::makeOwnedFolder(base + "/", "veskar-cache-");
    ASSERT_FALSE(a.empty());
    ASSERT_FALSE(b.empty());
    EXPECT_NE(a, b);
    EXPECT_EQ(a.rfind(base + "/veskar-cache-", 0), 0u);
    for (const std::string& dir : {a, b}) {
        EXPECT_EQ(dir.rfind(base + "/" + cefclient_utils::ownedFolderPrefix("veskar-cache-"), 0), 0u) << dir;
        struct stat st;
        ASSERT_EQ(::lstat(dir.c_str(), &st), 0);
        EXPECT_TRUE(S_ISDIR(st.st_mode));
        EXPECT_EQ(st.st_mode & 0777, 0700u);
        EXPECT_EQ(st.st_uid, ::getuid());
        ::rmdir(dir.c_str());
    }
    EXPECT_TRUE(cefclient_utils::makeOwnedFolder("/nonexistent-folder-for-test", "x").empty());
    EXPECT_TRUE(cefclient_utils::makeOwnedFolder("", "x").empty());
}

// A folder asked to go at exit goes with the process that asked, never with
// a child forked from it that exits (it inherits the request).
TEST_F(StaleFolders, AFolderToRemoveAtExitGoesOnlyWithTheProcessThatAsked)
{
    makeFolder("parents");
    cefclient_utils::removeWhenThisProcessExits(path("parents"));
    const auto exitedChild = [&](bool asksItself) {
        const pid_t child = ::fork();
        if (child == 0) {
            if (asksItself) {
                ::mkdir(path("childs").c_str(), 0700);
                cefclient_utils::removeWhenThisProcessExits(path("childs"));
            }
            std::exit(0);
        }
        int status = -1;
        ::waitpid(child, &status, 0);
        return status;
    };
    EXPECT_EQ(exitedChild(false), 0);
    EXPECT_TRUE(exists(path("parents")));
    EXPECT_EQ(exitedChild(true), 0);
    EXPECT_TRUE(exists(path("parents")));
    EXPECT_FALSE(exists(path("childs")));
}

}  // namespace
