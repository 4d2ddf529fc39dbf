// The machine's memory: physical pages, the memory limits of the process's control groups,
// RLIMIT_AS.
#include "platform/usablememory.h"

#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <fstream>
#include <sstream>

namespace {

constexpr size_t kLimitDigits = 20;  // a limit of more digits is no limit

// The number in file `path`; UINT64_MAX when it is missing, "max" or no plain number.
uint64_t ReadLimit(const std::string& path)
{
    std::ifstream file(path);
    std::string limit;
    if (!(file >> limit) || limit.empty() || limit.size() >= kLimitDigits ||
        limit.find_first_not_of("0123456789") != std::string::npos)
        return UINT64_MAX;
    return std::stoull(limit);
}

// The smallest limit in file `name` of folder `dir` and of the folders above it up to `top`.
uint64_t SmallestUpwards(const std::string& top, std::string dir, const std::string& name)
{
    uint64_t smallest = UINT64_MAX;
    for (;;) {
        smallest = std::min(smallest, ReadLimit(top + dir + "/" + name));
        size_t slash = dir.find_last_of('/');
        if (dir.empty() || slash == std::string::npos)
            return smallest;
        dir.erase(slash);
    }
}

}  // namespace

uint64_t CgroupMemoryLimit(const std::string& root, const std::string& selfcgroup)
{
    uint64_t smallest = UINT64_MAX;
    std::istringstream lines(selfcgroup);
    std::string line;
    while (std::getline(lines, line)) {
        // hierarchy-ID:controllers:path; the unified hierarchy has ID 0 and no controllers.
        size_t first = line.find(':');
        size_t second = first == std::string::npos ? first : line.find(':', first + 1);
        if (second == std::string::npos || line.find("/..", second) != std::string::npos)
            continue;
        std::string controllers = "," + line.substr(first + 1, second - first - 1) + ",";
        std::string path = line.substr(second + 1);
        if (!path.empty() && path.back() == '/')
            path.pop_back();
        if (line.compare(0, first, "0") == 0 && controllers == ",,")
            smallest = std::min(smallest, SmallestUpwards(root, path, "memory.max"));
        else if (controllers.find(",memory,") != std::string::npos)
            smallest = std::min(smallest, SmallestUpwards(root + "/memory", path, "memory.limit_in_bytes"));
    }
    return smallest;
}

uint64_t UsableMemory()
{
    long pages = sysconf(_SC_PHYS_PAGES);
    long pagesize = sysconf(_SC_PAGESIZE);
    uint64_t usable = pages > 0 && pagesize > 0 ? static_cast<uint64_t>(pages) * static_cast<uint64_t>(pagesize)
                                                : UINT64_C(1) << 30;
    std::ifstream self("/proc/self/cgroup");
    std::stringstream groups;
    groups << self.rdbuf();
    usable = std::min(usable, CgroupMemoryLimit("/sys/fs/cgroup", groups.str()));
    rlimit as {};
    if (getrlimit(RLIMIT_AS, &as) == 0 && as.rlim_cur != RLIM_INFINITY)
        usable = std::min<uint64_t>(usable, as.rlim_cur);
    return usable;
}
