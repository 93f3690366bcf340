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

// Holds new processes still from their first moments: every descendant of
// `root` whose name begins with `prefix` and that is not in `known` gets
// SIGSTOP as soon as it is seen, until at least one was (at most `limit`);
// then waits until each has stopped. The ones held, none when none came.
std::vector<int> holdNewDescendants(int root, const std::set<int>& known, const std::string& prefix,
                                    std::chrono::milliseconds limit);

// Whether none of `pids` runs any more.
bool noneAlive(const std::vector<int>& pids);

// The process's resident set in kB (VmRSS), 0 when unknown.
long rssKb(int pid);

// The process's proportional set size in kB (smaps_rollup), 0 when unknown.
long pssKb(int pid);

// The descriptors open in this process now.
std::set<int> openDescriptors();

// What descriptor `fd` of this process refers to ("pipe:[123]", a path).
std::string descriptorTarget(int fd);

}  // namespace qxtest
