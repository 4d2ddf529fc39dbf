// The printer of a CUPS queue: hands the queue's jobs to cupsd in the order they were queued and
// keeps each until cupsd has done with it (server/handover), asking after the jobs cupsd has
// every kCupsAskMs (less often while nothing changes there). A cupsd that does not answer is no failure of the job: the jobs wait, the
// printer stays and tries again every kCupsAskMs, so they go on at most that long after cupsd
// is back, whatever back-off a broken device would wait out. A queue that refuses a job fails
// it as a device does: it stays marked failed, the later ones wait, and it is tried again after
// ServerSettings::failedRetryMs (then as the dispatcher's back-off says, once nothing else of
// the queue is left to watch).
//
// At most kMaxHandedJobs jobs of one queue are handed over and not yet done with: cupsd then
// still has the record of each when it ends (it forgets finished jobs only beyond its MaxJobs,
// 500 unless set lower), so none is taken for lost and handed over again.
#pragma once
#include <cstddef>
#include <string>

#include "server/settings.h"

// How often the printer asks after the jobs cupsd has, and tries a cupsd that did not answer;
// while nothing changes there, twice as long each time, up to kCupsQuietAskMs.
constexpr int kCupsAskMs = 500;
constexpr int kCupsQuietAskMs = 4000;
// The most jobs of one queue handed over and not yet done with in cupsd.
constexpr size_t kMaxHandedJobs = 50;
// How long the printer stays after the queue's last job for the next one.
constexpr int kCupsLingerMs = 2000;

// How one look at a CUPS queue's jobs went.
struct CupsLook {
    int handed = 0;         // jobs handed over by this look
    int settled = 0;        // jobs cupsd has done with, removed from the queue
    bool pending = false;   // jobs are left: waiting, failed or held by cupsd
    bool more = false;      // a job could be handed over at once (the look stopped at the window)
    bool noAnswer = false;  // cupsd did not answer
    bool blocked = false;   // a failed job holds the later ones back
    bool watching = false;  // cupsd has jobs of the queue that it has not done with
    bool stopped = false;   // the server's stop came
};

// One look at the jobs of the CUPS queue that output name `name` leads to: each job cupsd has
// asked after and settled, kept or handed over again as NextHandOverStep says; waiting jobs
// handed over up to the window. `cupsDown` is whether cupsd was not answering before: the console
// says when that changes. Returns how it went.
CupsLook LookAtCupsJobs(const std::string& name, const ServerSettings& settings, bool& cupsDown);

// A CUPS queue's printer process, for output name `name`: looks at its jobs (LookAtCupsJobs)
// until none is left for kCupsLingerMs, a stop comes, or only failed jobs are left to wait
// for their retry. Returns nothing.
void RunCupsPrinter(const std::string& name, const ServerSettings& settings);
