// The records the spooler's backends answer with: queues, jobs, and all jobs as read at one
// moment. The library's entry points pack them into the caller's buffer.
#pragma once
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "platform/os2types.h"

constexpr USHORT kSpoolMaxJobId = 65535;       // identifiers run 1..65535, unique across queues

struct SpoolQueue {
    std::string name;
    USHORT fsStatus = 0;
    std::string printers;
    std::string driver;
    std::string destinations;
};

struct SpoolJob {
    USHORT id = 0;
    std::string queue;
    std::string owner;
    std::string document;
    ULONG size = 0;
    USHORT status = 0;
    ULONG submitted = 0;     // seconds since 1970
    uint64_t sequence = 0;   // order of submission, across queues
};

// All jobs as read at one moment; never changed once made.
struct SpoolSnapshot {
    std::vector<SpoolJob> jobs;      // in submission order
    std::vector<USHORT> positions;   // of each job in its queue (1 = first)
    std::vector<int32_t> byId;       // index into jobs of each identifier, -1 for none
};
using SpoolJobList = std::shared_ptr<const SpoolSnapshot>;
