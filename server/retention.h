// Printed jobs kept for a while: a printer whose section sets KeepPrinted= (server/printeroptions)
// keeps each job it printed, as the job store's printed job (server/jobstore MarkJobPrinted), for
// that long, so the reports list it as printed with its time and the administrator can print it
// again. A kept job goes when its time is up, or earlier when a job being received needs its
// room: printed jobs give way, the one printed longest ago first; a waiting job never does. A
// reprint is the administrator's (server/jobcontrol ReprintJobs).
#pragma once
#include <chrono>
#include <cstdint>
#include <string>
#include <vector>

#include "server/job.h"

// One printed job kept by its printer.
struct PrintedJob {
    std::string path;     // its file in the job queue folder
    unsigned number = 0;  // vant's job number
    std::string printer;  // the output name it was queued for (a pool's name for a pool's job)
    std::chrono::system_clock::time_point printedAt;
    std::chrono::seconds keep {0};  // how long its printer keeps it now
};

// Finishes the loaded job `Job`, printed, that was queued for output name `printer`: kept as a
// printed job when the printer keeps its printed jobs, else removed from the queue at once (also
// when it could not be kept).
void RetirePrintedJob(JobQueueEntry& Job, const std::string& printer);

// The printed jobs kept, the one printed longest ago first.
std::vector<PrintedJob> PrintedJobs();

// Removes the printed jobs whose time is up at `now` (a printer that keeps none now keeps none
// of those it kept before). Unless `always`, looks only when some printer keeps its printed jobs
// (the queue folder is not read each time for nothing). Returns how many went.
int RemoveExpiredPrintedJobs(bool always = true, std::chrono::system_clock::time_point now = std::chrono::system_clock::now());

// Makes room for `octets` more in the job queue folder `folder`: when removing the printed jobs
// would give that room (jobstore SpoolRoom), removes them, the one printed longest ago first,
// until it does; else removes none. Returns the room then.
uint64_t MakeRoomFor(const std::string& folder, uint64_t octets);

// How often the dispatcher removes the printed jobs whose time is up.
constexpr int kExpiryScanMs = 1000;
