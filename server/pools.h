// Pools: a printer name over several printers ([DEVICES] NAME=pool:A,B,..., server/destination).
// A pool's jobs wait in the job queue under the pool's name; the printer of each member takes
// them, with its own jobs, in the order they were queued, while the member is fit: no failure of
// it is noted, or its retry is due. So each job prints on a member that is free (no other job on
// it) and fit, the pool's first such members first; the number of printers that run is the
// dispatcher's business (server/dispatch), which jobs they take is decided here.
//
// A pool's job that fails on a member (it could not be opened, refused the job, or took no data
// for the writer's limit) goes back to the pool whole, waiting, for another member; the member is
// noted failed, in <spool>/pools/, with its count of failures in a row, why, and when it may be
// tried again, and it takes no pool's job until then. Its first job printed clears the note. The
// notes outlive the server, so a restart keeps what it knew of each member.
#pragma once
#include <chrono>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "server/job.h"
#include "server/outcome.h"
#include "server/printerjobs.h"
#include "server/settings.h"

// The failure noted for a member.
struct MemberFailure {
    unsigned failures = 0;  // in a row; 0: none noted
    std::chrono::system_clock::time_point retryAt;  // when it may be tried again
    std::string reason;
};

// The failure noted for the member whose destination key is `key` (DestinationKey).
MemberFailure MemberFailureOf(const std::string& key);

// True when printer `name` may take a pool's job now: no failure of it is noted, or its retry is
// due, and its printing is not stopped (server/printerstate).
bool MemberFit(const std::string& name);

// The pools (their output names) that printer `name` is a member of.
std::vector<std::string> PoolsOf(const std::string& name);

// The queued jobs printer `name` takes up, one at a time, in the order it prints them: those of
// its own destination (server/printerjobs PlaceWalk), then while it is fit those of every pool
// it is a member of (none of a stopped pool); each step asks afresh, so its own jobs queued
// meanwhile come before the pools'.
class PrinterWalk {
public:
    explicit PrinterWalk(const std::string& name);
    // The next job to print. Returns it, or nullopt when none is left.
    std::optional<QueuedJob> Next();
    // True when Next would give a job.
    bool More() const;

private:
    std::string name_;
    std::vector<PlaceWalk> places_;  // its own destination's, then each pool's
};

// The members of pool `pool` whose printers are to start for its `waiting` jobs: its fit members
// in the pool's order, leaving out those for which `printing` (given a member's destination key)
// says a printer runs already, as many as the jobs are more than those printers; none while the
// pool is stopped. Returns their output names.
std::vector<std::string> MembersToStart(const std::string& pool, size_t waiting,
                                        const std::function<bool(const std::string&)>& printing);

// True when printer `name` takes the loaded job `Job` as a member of the pool it is queued for:
// the pool's printing is not stopped and the member is fit.
bool TakesPoolJob(const std::string& name, const JobQueueEntry& Job);

// Takes the loaded job `Job` of a pool for member `member`: the member is noted beside the job
// (where the reports say it prints), Job.Queued.Pool names the pool and Job.Queue the member (so
// the job prints there, and a stall in its middle gives it up: server/parts); a printing begun
// earlier on another member is forgotten, so nothing of that member's device is cut back here.
void TakeForMember(JobQueueEntry& Job, const std::string& member);

// Sends the pool's job `Job` taken by a member (TakeForMember), which failed there as `outcome`
// says, back to its pool whole: waiting again, no member noted, with the console's line; the
// member is noted failed, to be tried again after `retryWait` of its failures in a row (and the
// failure counted and kept as its last error, as a failed job's is).
void ReturnToPool(JobQueueEntry& Job, const PrintOutcome& outcome, const ServerSettings& settings,
                  const std::function<std::chrono::milliseconds(unsigned)>& retryWait);

// Forgets the failures noted for printer `name` (a job printed on it).
void NoteMemberWorks(const std::string& name);
