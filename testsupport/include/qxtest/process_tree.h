#pragma once

// Processes read from /proc: a process's descendants, whether it still runs,
// its name and its memory; holding a process still.

#include <chrono>
#include <set>
#include <string>
#include <vector>

namespace qxtest {

// Direct children of `pid`, whichever of its threads started them.
std::vector<int> childrenOf(int pid);

// Every descendant of `pid`, depth first.
std::vector<int> descendantsOf(int pid);

std::string processName(int pid);

// The first direct child of `pid` named `name`, or 0.
int childNamed(int pid, const std::string& name);

bool processAlive(int pid);

// True when no thread of `pid` can run: every one is stopped (or gone).
bool processStopped(int pid);

// Sends SIGSTOP to `pid` and waits, at most `limit`, until every thread of
// it has stopped: kill() returns before they do, and until then a thread of
// the process can still act (answer a message it was waiting for). False
// when the signal could not be sent or the threads did not stop in time.
bool stopProcess(int pid, std::chrono::milliseconds limit);

// The process's resident set in kB (VmRSS), 0 when unknown.
long rssKb(int pid);

// The process's proportional set size in kB (smaps_rollup), 0 when unknown.
long pssKb(int pid);

// The descriptors open in this process now.
std::set<int> openDescriptors();

// What descriptor `fd` of this process refers to ("pipe:[123]", a path).
std::string descriptorTarget(int fd);

}  // namespace qxtest
