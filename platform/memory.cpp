// The machine's memory: physical pages, the control group's memory.max, RLIMIT_AS.
#include "platform/memory.h"

#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <fstream>
#include <string>

// Starts from the physical memory and lets each limit only lower the figure; one that is
// unreadable or unlimited changes nothing.
uint64_t UsableMemory()
{
    long pages = sysconf(_SC_PHYS_PAGES);
    long pagesize = sysconf(_SC_PAGESIZE);
    // sysconf gives -1 for a value it cannot tell; 1 GiB is assumed then.
    uint64_t usable = pages > 0 && pagesize > 0 ? static_cast<uint64_t>(pages) * static_cast<uint64_t>(pagesize)
                                                : UINT64_C(1) << 30;
    std::ifstream cgroup("/sys/fs/cgroup/memory.max");
    std::string limit;
    // The word "max" (no limit) fails the digit test, and 19 digits always fit in 64 bits, so
    // stoull cannot throw.
    if (cgroup >> limit && !limit.empty() && limit.size() < 20 &&
        limit.find_first_not_of("0123456789") == std::string::npos)
        usable = std::min<uint64_t>(usable, std::stoull(limit));
    rlimit as {};
    if (getrlimit(RLIMIT_AS, &as) == 0 && as.rlim_cur != RLIM_INFINITY)
        usable = std::min<uint64_t>(usable, as.rlim_cur);
    return usable;
}
