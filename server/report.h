// The queue reports of the print server: queue state (short and long) and job removal.
#pragma once
#include "server/job.h"

// Answers the command line `cmdbuf` (code 0x03, 0x04 or 0x05 first, LF included) on `ns` with
// its report text. `Job` carries the queue name and the requesting user.
void SendReport(int ns, JobQueueEntry* Job, const char* cmdbuf);
