// Removal of file and folder trees that never follows a symbolic link.

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include "qxtest/temp_dir.h"
#include "remove_tree.h"

namespace {

using cefclient_utils::removeTreeNoFollow;

// lstat looks at a link itself, not its target, so a dangling link still counts as present and a
// removed link counts as gone even while its target stays.
bool exists(const std::string& path)
{
    struct stat st;
    return ::lstat(path.c_str(), &st) == 0;
}

// The temporary stream is destroyed at the end of the statement, so the file is closed and written
// before the next step runs.
void touch(const std::string& path)
{
    std::ofstream(path) << "data";
}

// A scratch folder holding "tree" (what a case removes) and "outside" with a
// file that must survive every case.
class RemoveTree : public ::testing::Test {
protected:
    // An ASSERT failure here stops the test before any case runs. "outside/precious" is the file
    // every case checks afterwards.
    void SetUp() override
    {
        // Made by the helper but removed by the code under test.
        base_ = qxtest::makeTempDir("qx-remove-tree-");
        ASSERT_FALSE(base_.empty());
        ASSERT_EQ(::mkdir(at("outside").c_str(), 0700), 0);
        touch(at("outside/precious"));
    }
    // The mode of "tree/locked" is restored first, because an unprivileged process cannot list a
    // mode-0 folder. chmod on a missing path simply fails and is ignored.
    void TearDown() override
    {
        ::chmod(at("tree/locked").c_str(), 0700);
        std::string error;
        EXPECT_TRUE(removeTreeNoFollow(base_, &error)) << error;
        EXPECT_FALSE(exists(base_));
    }
    std::string base_;

public:
    std::string at(const std::string& name) const { return base_ + "/" + name; }
};

struct Case {
    const char* name;
    // Builds the layout and returns the path to remove.
    std::function<std::string(const RemoveTree&)> make;
    // Also decides whether the error text must be empty, as the loop checks that both agree.
    bool removed;                   // the call's answer
    std::vector<std::string> gone;  // relative to the scratch folder
    std::vector<std::string> kept;
};

TEST_F(RemoveTree, EachLayoutIsRemovedWithoutFollowingLinks)
{
    // As root, the mode-0 folder can still be listed, so the whole tree goes and the call
    // succeeds. Otherwise only "tree/file" goes, "tree" and "tree/locked" stay, and the call
    // reports failure.
    const bool root = ::geteuid() == 0;  // root reads a folder whatever its mode
    const std::vector<Case> cases = {
        {"plain file",
         [](const RemoveTree& t) {
             touch(t.at("tree"));
             return t.at("tree");
         },
         true,
         {"tree"},
         {}},
        {"nested tree",
         [](const RemoveTree& t) {
             ::mkdir(t.at("tree").c_str(), 0700);
             ::mkdir(t.at("tree/a").c_str(), 0700);
             ::mkdir(t.at("tree/a/b").c_str(), 0700);
             touch(t.at("tree/top"));
             touch(t.at("tree/a/b/deep"));
             ::mkdir(t.at("tree/empty").c_str(), 0700);
             return t.at("tree");
         },
         true,
         {"tree"},
         {}},
        {"link to an outside folder inside the tree",
         [](const RemoveTree& t) {
             ::mkdir(t.at("tree").c_str(), 0700);
             ::mkdir(t.at("tree/sub").c_str(), 0700);
             ::symlink(t.at("outside").c_str(), t.at("tree/sub/link").c_str());
             ::symlink(t.at("outside/precious").c_str(), t.at("tree/filelink").c_str());
             return t.at("tree");
         },
         true,
         {"tree"},
         {"outside", "outside/precious"}},
        {"top path is a link to a folder",
         [](const RemoveTree& t) {
             ::symlink(t.at("outside").c_str(), t.at("tree").c_str());
             return t.at("tree");
         },
         true,
         {"tree"},
         {"outside", "outside/precious"}},
        {"top path is a link written with a trailing slash",
         [](const RemoveTree& t) {
             ::symlink(t.at("outside").c_str(), t.at("tree").c_str());
             // With a trailing slash, path lookup resolves the link to the folder it points at.
             // The case expects only the link itself to go.
             return t.at("tree") + "/";
         },
         true,
         {"tree"},
         {"outside", "outside/precious"}},
        {"dangling link",
         [](const RemoveTree& t) {
             ::symlink(t.at("nowhere").c_str(), t.at("tree").c_str());
             return t.at("tree");
         },
         true,
         {"tree"},
         {}},
        {"missing path", [](const RemoveTree& t) { return t.at("tree/not/there"); }, true, {"tree"}, {}},
        {"unreadable subfolder",
         [](const RemoveTree& t) {
             ::mkdir(t.at("tree").c_str(), 0700);
             touch(t.at("tree/file"));
             ::mkdir(t.at("tree/locked").c_str(), 0700);
             touch(t.at("tree/locked/inside"));
             ::chmod(t.at("tree/locked").c_str(), 0);
             return t.at("tree");
         },
         root, root ? std::vector<std::string>{"tree"} : std::vector<std::string>{"tree/file"},
         root ? std::vector<std::string>{} : std::vector<std::string>{"tree", "tree/locked"}},
        {"empty path", [](const RemoveTree&) { return std::string(); }, false, {}, {"outside"}},
        {"dot-dot as the last part",
         [](const RemoveTree& t) { return t.at("outside/.."); },
         false,
         {},
         {"outside", "outside/precious"}},
    };
    // All cases share one scratch folder, so each must end with "tree" gone before the next one
    // builds its layout.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string path = c.make(*this);
        std::string error;
        EXPECT_EQ(removeTreeNoFollow(path, &error), c.removed) << error;
        // A success must leave the error empty, and a failure must fill it.
        EXPECT_EQ(error.empty(), c.removed) << error;
        for (const auto& name : c.gone)
            EXPECT_FALSE(exists(at(name))) << name;
        for (const auto& name : c.kept)
            EXPECT_TRUE(exists(at(name))) << name;
        EXPECT_TRUE(exists(at("outside/precious")));
        // The next case starts from a scratch folder without "tree".
        ::chmod(at("tree/locked").c_str(), 0700);
        // No error argument is passed here. A missing "tree" counts as removed, as the "missing
        // path" case shows, so this holds even for cases that made no tree.
        ASSERT_TRUE(removeTreeNoFollow(at("tree")));
    }
}

// Runs `removal` as an unprivileged user (a forked child when this is root,
// who could read any folder) and returns its exit code.
int asUnprivilegedUser(const std::function<int()>& removal)
{
    // When not root, the removal runs in this process, so a mode-0 folder already blocks it.
    if (::geteuid() != 0)
        return removal();
    constexpr uid_t kNobody = 65534;
    const pid_t child = ::fork();
    if (child == 0) {
        // The group is dropped before the user, because after setuid the process may no longer
        // change its group. Exit code 100 marks that switching failed, which the test turns into a
        // skip.
        if (::setgid(kNobody) != 0 || ::setuid(kNobody) != 0)
            ::_exit(100);
        ::_exit(removal());
    }
    int status = 0;
    ::waitpid(child, &status, 0);
    // 101 stands for a child that did not exit normally, such as one killed by a signal.
    return WIFEXITED(status) ? WEXITSTATUS(status) : 101;
}

TEST_F(RemoveTree, AnUnreadableFolderStaysAndTheErrorNamesIt)
{
    ASSERT_EQ(::mkdir(at("tree").c_str(), 0700), 0);
    touch(at("tree/file"));
    ASSERT_EQ(::mkdir(at("tree/locked").c_str(), 0700), 0);
    touch(at("tree/locked/inside"));
    if (::geteuid() == 0) {
        // The unprivileged user owns the tree and may pass through the base.
        for (const char* name : {"", "/tree", "/tree/file", "/tree/locked", "/tree/locked/inside"})
            ASSERT_EQ(::lchown((base_ + name).c_str(), 65534, 65534), 0) << name;
    }
    ASSERT_EQ(::chmod(at("tree/locked").c_str(), 0), 0);
    // The error must be exactly the locked folder's path followed by the text for a permission
    // failure.
    const std::string expected = at("tree/locked") + ": Permission denied";
    // In the forked child the captured references point into the child's own copy of memory, so
    // the result comes back only through the exit code 0, 1 or 2.
    const int code = asUnprivilegedUser([&] {
        std::string error;
        if (removeTreeNoFollow(at("tree"), &error))
            return 1;
        return error == expected ? 0 : 2;
    });
    if (code == 100)
        GTEST_SKIP() << "cannot become another user here";
    EXPECT_EQ(code, 0) << "1: reported as removed, 2: the error does not name the folder";
    EXPECT_TRUE(exists(at("tree/locked/inside")));
    EXPECT_FALSE(exists(at("tree/file"))) << "removal goes on past the failure";
}

TEST_F(RemoveTree, AnEntryOfAnOpenFolderIsRemovedByName)
{
    ASSERT_EQ(::mkdir(at("tree").c_str(), 0700), 0);
    ASSERT_EQ(::symlink(at("outside").c_str(), at("tree/link").c_str()), 0);
    // O_DIRECTORY makes the open fail if base_ is not a folder. O_CLOEXEC keeps the descriptor out
    // of any child process.
    const int fd = ::open(base_.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    ASSERT_GE(fd, 0);
    // The name is taken relative to the open folder. "tree" holds a link to "outside", which must
    // go as a link without its target being touched.
    EXPECT_TRUE(cefclient_utils::removeTreeNoFollowAt(fd, "tree"));
    std::string error;
    // A name with more than one part is expected to be refused with an error, and the file stays.
    EXPECT_FALSE(cefclient_utils::removeTreeNoFollowAt(fd, "outside/precious", &error));
    EXPECT_FALSE(error.empty());
    ::close(fd);
    EXPECT_FALSE(exists(at("tree")));
    EXPECT_TRUE(exists(at("outside/precious")));
}

}  // namespace
