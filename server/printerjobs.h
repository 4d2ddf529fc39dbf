// What the printers of every kind of destination share: the queued jobs of one destination, and
// how a job that failed there is kept and told on the console.
#pragma once
#include <chrono>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "server/job.h"
#include "server/jobstore.h"
#include "server/outcome.h"
#include "server/settings.h"

// The queued jobs, waiting and failed (neither held nor printed), whose output leads to the
// destination whose key is `key` (DestinationKey), oldest first. Returns their paths.
std::vector<std::string> JobsOf(const std::string& key);
// The jobs of one place a printer takes up, one at a time, in the order it prints them: those
// of the place's jobs put first (server/printerstate) that are still there, then its jobs to
// print oldest first, each once; none while its printing is stopped. Each step reads the place's
// state and the queue's index afresh, so a job put first, queued, held or moved meanwhile counts,
// at the same cost whatever the queue holds.
class PlaceWalk {
public:
    // A walk over the jobs of the place whose key is `key` (DestinationKey).
    explicit PlaceWalk(std::string key);
    // The next job to print. Returns it, or nullopt when none is left.
    std::optional<QueuedJob> Next();

private:
    std::string key_;
    std::string after_;             // the last job taken up in queue order
    std::set<std::string> taken_;   // the names of the jobs taken up so far as put first
};
// Where the job in `Job` is as its device's console lines name it: "100001 from USER@HOST
// (FILE)", by the job number users see in its reports.
std::string JobWords(const JobQueueEntry& Job);

// Why `outcome` failed on printer `printer`, whose writes give up after `stallMs`, in plain
// words beside the system's text ("printer LPT2 is not taking data: its FIFO has no reader (No
// such device or address)"). Returns it.
std::string PlainCause(const PrintOutcome& outcome, const std::string& printer, unsigned stallMs);

// The console's line about `Job` kept after `outcome` on its device, whose writes give up after
// `stallMs`: a device's failure in plain words beside the system's text. Returns it.
std::string FailedJobReport(const JobQueueEntry& Job, const PrintOutcome& outcome, unsigned stallMs);

// Counts the job `Job` printed on its output (or handed to CUPS), its printing begun at `began`:
// its data's octets, and how long it waited in the queue before (none for a job never queued).
void CountJobPrinted(const JobQueueEntry& Job, std::chrono::system_clock::time_point began);

// Marks the queued job `Job` failed on its device as `outcome` says, with the console's line
// (the device's write limit from `settings`), and keeps the reason as its printer's last error;
// a job that had not failed before is counted failed.
void KeepFailedJob(JobQueueEntry& Job, const PrintOutcome& outcome, const ServerSettings& settings);
