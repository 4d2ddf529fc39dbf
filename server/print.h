// Printing a received job on its output name (the job's Queue): the banner page, the control
// file as text, then the data, each through its own open, write and close of the output.
#pragma once
#include "server/job.h"

// Prints the job, or reports "Print request aborted." when it lacks its control file or its
// data. Failures of each part are reported on the console; the following parts are still tried.
void PrintJob(JobQueueEntry* Job);
