// Directory search and path qualification: the kernel's find-first/find-next services over a
// directory read with fnmatch, and the fully qualified form of a path.
#pragma once
#include <cstdint>
#include <string>

#include "platform/os2types.h"

using HDIR = USHORT;
constexpr HDIR HDIR_SYSTEM = 1;  // the process's own search handle

// Attribute 0 of a search: normal files only (no hidden, system or directory entries).
constexpr USHORT FILE_NORMAL = 0;

// One found file: its size in octets (64-bit, so files of 4 GiB and more keep their size) and
// its name without directory.
struct FILEFINDBUF {
    uint64_t cbFile = 0;
    uint64_t cbFileAlloc = 0;
    USHORT attrFile = 0;
    std::string achName;
};

constexpr USHORT FIL_QUERYFULLNAME = 5;  // information level of DosQPathInfo

// Puts the absolute, lexically normalised form of `path` (relative paths from the current
// directory) into `fullpath`. Returns 0, or 123 when the name is empty or the level unknown.
USHORT DosQPathInfo(const char* path, USHORT level, std::string& fullpath);

// Starts a search for the regular files matching the last component of the absolute pattern
// `pattern` (fnmatch, case-sensitive; names beginning with "." only when the pattern's does),
// in name order. Fills `found` with the first one and `*count` with 1. Returns 0, 2 when nothing
// matches, 3 when the directory cannot be read.
USHORT DosFindFirst(const char* pattern, HDIR* handle, USHORT attribute, FILEFINDBUF* found,
                    USHORT* count);
// Fills `found` with the next match of the search on `handle`. Returns 0, or 18 when there is
// none (and `*count` is 0).
USHORT DosFindNext(HDIR handle, FILEFINDBUF* found, USHORT* count);
// Ends the search on `handle`. Returns 0.
USHORT DosFindClose(HDIR handle);
