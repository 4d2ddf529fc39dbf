// The spooler's typed client: what the programs ask the spooler binding (common/dosprint), each
// question with its size call, its 2123 answer and its fetch written once, and every record read
// only inside what the spooler filled.
#pragma once
#include <cstddef>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "common/dosprint.h"

namespace spooler {

// A record of type `Record` as the spooler filled it: a copy of the record, and the buffer its
// text pointers lead into (kept with it, so the texts live as long as the record).
template <typename Record>
struct Filled {
    Record record {};
    std::vector<BYTE> buffer;
};

// How a two-call question ended.
enum class Answer {
    Filled,    // the size call said 2123 with room for the record, the fetch said 0
    Unknown,   // the size call said something else (no such queue or job, no spooler) or size 0
    TooSmall,  // the size call's size cannot hold the record
    Failed,    // the fetch said something else than 0
};

// Asks with the two calls: `call(buffer, size, &needed)` first without a buffer, expecting 2123
// and the size, then into a buffer of that size, expecting 0. Returns how it ended, the buffer
// in `filled` when it was filled.
template <typename Call>
Answer AskTwice(size_t minimum, Call call, std::vector<BYTE>& filled)
{
    USHORT needed = 0;
    if (call(nullptr, 0, &needed) != NERR_BufTooSmall || needed == 0)
        return Answer::Unknown;
    if (needed < minimum)
        return Answer::TooSmall;
    std::vector<BYTE> buffer(needed);
    USHORT size = needed;
    if (call(buffer.data(), size, &needed) != NO_ERROR)
        return Answer::Failed;
    filled = std::move(buffer);
    return Answer::Filled;
}

// True when the spooler answers a level-0 question about queue `name` with 0.
bool QueueExists(const std::string& name);
// The destinations of queue `name` (level 1; "" when it names none), or nullopt when there is
// no such queue or no spooler.
std::optional<std::string> QueueDestinations(const std::string& name);
// The names of the spooler's queues (level 0), in its order: as many as a 16-bit buffer size
// can describe. Returns nullopt when the enumeration failed.
std::optional<std::vector<std::string>> QueueNames();
// Queue `name` at level 3, or nullopt.
std::optional<Filled<_PRQINFO3>> QueueDetails(const std::string& name);
// The first queue, in the spooler's order, whose destinations equal `port` ignoring case.
// Returns its name, or nullopt when no queue prints there.
std::optional<std::string> QueueForPort(const std::string& port);
// The job identifiers of queue `name` (level 0), as many as a 16-bit buffer size can hold.
// Returns them, or nullopt when the size call did not say 234 or the fetch did not say 0.
std::optional<std::vector<USHORT>> QueueJobIds(const std::string& name);

// A queue's level-4 answer: its record and the job records that lie inside what was filled.
struct QueueWithJobs {
    Answer answer = Answer::Unknown;
    _PRQINFO3 queue {};
    std::vector<_PRJINFO2> jobs;
    std::vector<BYTE> buffer;  // what the texts of the records lead into
};
// Queue `name` with its jobs (level 4).
QueueWithJobs QueueAndJobs(const std::string& name);

// True when the size call for job `id` (level 2) says 2123: the spooler holds the job.
bool JobExists(USHORT id);
// Job `id` at level 2, or nullopt.
std::optional<Filled<_PRJINFO2>> JobDetails(USHORT id);
// Job `id` at level 3, or nullopt.
std::optional<Filled<_PRJINFO3>> JobFullDetails(USHORT id);
// Removes job `id`. Returns the spooler's result code.
USHORT RemoveJob(USHORT id);

}  // namespace spooler
