// Jobs that failed on their device: a job whose device could not be opened or written (or took
// no data for the writer's limit) stays in the job queue, marked failed on that device
// (NAME.failed.job), and the console says which job, which device and why. Before the next job
// for that device prints, and at most once a minute otherwise, the device's failed jobs print
// first, oldest first.
#pragma once
#include <string>

#include "server/job.h"
#include "server/print.h"
#include "server/settings.h"

// The ending of a failed job's file in the job queue.
constexpr const char* kFailedJobEnding = ".failed.job";

// Marks the queued job `Job` failed on its device as `outcome` says, with the console's line
// (the device's write limit from `settings`). Returns nothing.
void KeepFailedJob(JobQueueEntry& Job, const PrintOutcome& outcome, const ServerSettings& settings);

// The console's line about `Job` kept after `outcome` on `device`, whose writes give up after
// `stallMs`. Returns it.
std::string FailedJobReport(const JobQueueEntry& Job, const std::string& device, const PrintOutcome& outcome,
                            unsigned stallMs);

// Prints the failed jobs for device `device` queued before the job in `before` (a queued job's
// path; empty: every failed job), oldest first, each removed once printed; the caller holds the
// device. Returns true when none is left to print before that job (but those another process
// holds), false when one failed again (it stays, and the later ones wait).
bool PrintFailedJobsOf(const std::string& device, const std::string& before, const ServerSettings& settings);

// True when the job queue holds failed jobs.
bool FailedJobsWaiting();

// Prints the failed jobs of every device that nobody holds now, oldest first; after a job
// fails again, the device's later jobs wait for the next time. Returns the number printed.
int RetryFailedJobs(const ServerSettings& settings);
