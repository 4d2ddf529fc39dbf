// The server's queue reports: queue state, short (code 0x03) and long (0x04), and job removal
// (0x05), built from the spooler's queues and jobs and written to the client line by line.
#pragma once
#include "server/reportjobs.h"

struct JobQueueEntry;

// Answers the command line `cmdbuf` (code octet first, LF included, zero-terminated) of a
// status or removal request on the connected socket `ns`; the resolved queue (a queue's name,
// or the queue printing to a destination) goes to Job.Queue, a removal's agent to Job.User; a
// removal removes what `rights` allow (RemoveJobs). Other codes send nothing.
void SendReport(int ns, JobQueueEntry& Job, const char* cmdbuf, const RemovalRights& rights = {});
