// A host that exits with exit(0) while another of its threads makes and
// closes windows leaves no browser cache folder behind.

#include <dirent.h>
#include <stdlib.h>

#include <fstream>
#include <string>
#include <vector>

#include "backend_test_support.h"
#include "qxtest/child_process.h"
#include "qxtest/env_guard.h"
#include "qxtest/sanitizer.h"

namespace {

// The names in `folder` that start with `prefix`.
std::vector<std::string> entriesStarting(const std::string& folder, const std::string& prefix)
{
    std::vector<std::string> found;
    if (DIR* dir = ::opendir(folder.c_str())) {
        while (const dirent* entry = ::readdir(dir)) {
            const std::string name = entry->d_name;
            if (name.compare(0, prefix.size(), prefix) == 0)
                found.push_back(name);
        }
        ::closedir(dir);
    }
    return found;
}

TEST(ExitCache, AnExitBesideAThreadThatOpensAndClosesWindowsLeavesNoCacheFolder)
{
    // A temporary folder of this test's own, where the probes make theirs.
    qxtest::TempDir temp("qxbackend-churn-tmp-");
    qxtest::EnvGuard tempDir("TMPDIR", temp.path() + "/");

    for (int run = 0; run < 12; ++run) {
        const int delayMs = 100 + 50 * run;
        SCOPED_TRACE("exit after " + std::to_string(delayMs) + " ms");
        qxtest::TempDir childDir("qxbackend-churn-");
        // The browser process outlives its last window until it is stopped:
        // letting it go takes the probe's thread a while.
        std::ofstream(childDir.path() + "/script") << "ignore-close\n";
        qxtest::ChildProcess probe({QX_CHURN_PROBE, childDir.path(), std::to_string(delayMs)});
        const pid_t pid = probe.pid();
        EXPECT_EQ(probe.readLineStarting("exiting"), "exiting");
        const int status = probe.wait(qxtest::kWaitLimit);
        // A sanitizer may report what the other thread does while the exit
        // destroys static objects; the probe must end all the same.
        if (QX_SANITIZER_RUNTIME)
            EXPECT_NE(status, -1);
        else
            EXPECT_EQ(status, 0);
        const std::string prefix = "qxwebwindow-cache-" + std::to_string(pid) + "-";
        EXPECT_EQ(entriesStarting(temp.path(), prefix), std::vector<std::string>{});
    }
}

}  // namespace
