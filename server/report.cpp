// Placeholder of the queue reports until they are built: nothing is sent.
#include "server/report.h"

void SendReport(int ns, JobQueueEntry* Job, const char* cmdbuf)
{
    (void)ns;
    (void)Job;
    (void)cmdbuf;
}
