// The job queue on disk: where a job's data is received, how much room a job may take, and the
// queue folder <spool>/queue/ that keeps every complete job until it has been printed, so that
// a job acknowledged to its client survives the end of the server.
//
// A queued job is two files under one name that orders them, the time of queueing in
// nanoseconds (20 digits) and the process id: NAME.c, the control record (the job's output name
// and a line feed, then its control files), and NAME.d, its data. The record is named first
// and removed last, and locked (flock) by the process that prints the job.
#pragma once
#include <cstdint>
#include <string>

#include "server/job.h"
#include "server/settings.h"

// A job may take the free space of the spool's filesystem less this margin: a hundredth of the
// filesystem's size, at least 1 MiB.
constexpr uint64_t kMinSpoolMargin = 1 << 20;
constexpr uint64_t kSpoolMarginDivisor = 100;

// The job queue folder, <spool>/queue, without a trailing "/".
std::string JobQueueDirectory();

// The octets a job may still add to the job queue folder's filesystem: its free space less
// the margin, made when missing. Returns 0 when there is no room or no folder.
uint64_t SpoolRoom();

// Names the files of the complete job `Job` in the queue folder (its control record first,
// locked) and notes the place in Job.Queued. Returns true, or false with errno set (the job
// is then printed from its open files all the same, and nothing of it stays in the folder).
bool EnqueueJob(JobQueueEntry& Job);

// Removes the queued job's files from the queue folder (data first, the record last) and
// releases the record's lock. Does nothing for a job not queued. Returns nothing.
void DequeueJob(JobQueueEntry& Job);

// Prints every job found in the queue folder, oldest first, and removes each once printed; a
// job another running server holds is left to it, and a record without its data (the server
// ended while queueing or removing) is removed. Returns the number of jobs printed.
int PrintQueuedJobs(const ServerSettings& settings);
