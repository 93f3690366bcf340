/*
 * Tells whether a new window still has descriptors to spare. It counts the process's open
 * descriptors in /proc/self/fd and compares the free ones under the soft RLIMIT_NOFILE limit with
 * a reserve. An unlimited limit or an unreadable listing yields an empty text, so the check
 * refuses nothing when it cannot measure.
 */
#include "descriptor_headroom.h"

#include <dirent.h>
#include <sys/resource.h>

namespace browserapp {
namespace {

// The descriptors open now, or -1 when they cannot be counted.
long openDescriptors()
{
    DIR* dir = ::opendir("/proc/self/fd");
    if (dir == nullptr)
        return -1;
    long count = 0;
    // Names starting with '.' are skipped, which drops the "." and ".." entries.
    while (const dirent* entry = ::readdir(dir))
        if (entry->d_name[0] != '.')
            ++count;
    ::closedir(dir);
    // The open directory stream holds a descriptor of its own that appears in the listing; 5
    // counted entries mean 4 others are open.
    return count - 1;  // the listing's own
}

}  // namespace

std::string descriptorShortage(long reserve)
{
    rlimit limit{};
    if (::getrlimit(RLIMIT_NOFILE, &limit) != 0 || limit.rlim_cur == RLIM_INFINITY)
        return std::string();
    const long open = openDescriptors();
    if (open < 0)
        return std::string();
    const long max = static_cast<long>(limit.rlim_cur);
    // For example, a limit of 1024 with 1010 open leaves 14 free, fewer than 16, so the text is
    // returned.
    if (max - open >= reserve)
        return std::string();
    return std::to_string(open) + " of the process's " + std::to_string(max) +
           " descriptors are open (its limit of open files, RLIMIT_NOFILE); a window needs about " +
           std::to_string(reserve) + " free";
}

}  // namespace browserapp
