// Printing a received job on its output name (the job's Queue): the banner page, the control
// file as text, then the data, each through its own device writer; the job is kept in the job
// queue folder while it is printed.
#pragma once
#include "server/job.h"
#include "server/settings.h"

// Prints the job, or reports "Print request aborted." when it lacks its control file or its
// data. A job not yet queued is entered in the job queue first ("vant: Unable to keep the job
// in the queue!" when that fails; it is printed all the same) and removed from it once
// printed. The banner follows `settings` (its template file, or the built-in page). Failures
// of each part are reported on the console; the following parts are still tried.
void PrintJob(JobQueueEntry& Job, const ServerSettings& settings);
