// The machine's memory, as far as a program may plan with it.
#pragma once
#include <cstdint>
#include <string>

// The memory this process may count on: the smallest of the physical memory, the limit of its
// control group (and of the groups above it) and the address-space limit, in octets.
uint64_t UsableMemory();

// The smallest memory limit of the control groups that `selfcgroup` (the text of
// /proc/self/cgroup) names, and of the groups above them, read under `root` (/sys/fs/cgroup):
// memory.max for the unified hierarchy, memory/.../memory.limit_in_bytes for the older one.
// Returns the limit, or UINT64_MAX when no group sets one.
uint64_t CgroupMemoryLimit(const std::string& root, const std::string& selfcgroup);
