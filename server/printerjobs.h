// What the printers of every kind of destination share: the queued jobs of one destination, and
// how a job that failed there is kept and told on the console.
#pragma once
#include <chrono>
#include <string>
#include <vector>

#include "server/job.h"
#include "server/outcome.h"
#include "server/settings.h"

// The queued jobs, waiting and failed (not held), whose output leads to the destination whose
// key is `key` (DestinationKey), oldest first. Returns their paths.
std::vector<std::string> JobsOf(const std::string& key);
// The jobs the printer of the destination whose key is `key` is to print now, in the order it
// prints them (JobsOf, those put first first; server/printerstate): none while its printing is
// stopped. Returns their paths.
std::vector<std::string> JobsToPrint(const std::string& key);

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
