// Printing a received job on its output name (the job's Queue): the banner page, the control
// file as text, then the data, each through its own device writer; the job is kept in the job
// queue folder while it is printed.
#pragma once
#include "server/job.h"
#include "server/settings.h"

// How printing a job's parts went: the first part that failed and why.
struct PrintOutcome {
    const char* label = nullptr;  // that part's message; null when every part was printed
    int error = 0;                // its errno value
    bool Printed() const { return label == nullptr; }
    // Notes the failure of part `partLabel` with `partError`, unless an earlier part failed.
    void Note(const char* partLabel, int partError);
};
// The reason a job is kept unprinted when its device's earlier job failed again before it.
constexpr const char* kEarlierJobFailed = "an earlier job for the device failed again";

// Writes the job's parts (banner, control file, data) to its device, which the caller holds, or
// hands them to the CUPS queue its output name leads to (server/tocups). Returns how it went;
// each failure has been reported on the console.
PrintOutcome PrintParts(const JobQueueEntry& Job, const ServerSettings& settings);

// Prints the job, or reports "Print request aborted." when it lacks its control file or its
// data. A job not yet queued is entered in the job queue first ("vant: Unable to keep the job
// in the queue!" when that fails; it is printed all the same) and removed from it once
// printed. The device is held for the job's parts (platform/devices HoldDevice), and the jobs
// that failed on it before are printed first (server/failed). The banner follows `settings`
// (its template file, or the built-in page). Failures of each part are reported on the
// console; the following parts are still tried; a job with a failed part stays in the queue,
// marked failed on its device (KeepFailedJob).
void PrintJob(JobQueueEntry& Job, const ServerSettings& settings);
