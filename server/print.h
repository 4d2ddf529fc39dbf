// Printing a received job on its output name (the job's Queue): the banner page, the control
// file as text, then the data, each through its own device writer.
#pragma once
#include "server/job.h"
#include "server/settings.h"

// Prints the job, or reports "Print request aborted." when it lacks its control file or its
// data. The banner follows `settings` (its template file, or the built-in page). Failures of
// each part are reported on the console; the following parts are still tried.
void PrintJob(const JobQueueEntry& Job, const ServerSettings& settings);
