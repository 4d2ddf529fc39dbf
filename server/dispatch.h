// What the server prints when: the policy over the job store (server/jobqueue) and the printer
// (server/print). Its entry points are the events that lead to printing: a job was received,
// the server starts, the interval of the failed jobs' retry has passed.
//
// A job's parts go to its device as one piece (the device held, platform/devices DeviceHold), so
// no other job's output (of another worker, or of another vant) comes between them. A job whose
// device could not be opened or written (or took no data for the writer's limit) stays in the
// job queue, marked failed on that device, and the console says which job, which device and
// why. Before the next job for that device prints, and at most once in ServerSettings::
// failedRetryMs otherwise, the device's failed jobs print first, oldest first; while one of
// them still fails, so would the later ones, which wait. A stop of the server between parts
// leaves the job as it was in the queue (waiting or failed), to be printed whole later.
#pragma once
#include <sys/types.h>

#include <chrono>

#include "server/job.h"
#include "server/settings.h"

// A job was received: prints it, or reports "Print request aborted." when it lacks its control
// file or its data. A job not yet queued is entered in the job queue first ("vant: Unable to
// keep the job in the queue!" when that fails; it is printed all the same) and removed from it
// once printed. The device is held for the job's parts, and the jobs that failed on it before
// are printed first. The banner follows `settings` (its template file, or the built-in page).
// Failures of each part are reported on the console; the following parts are still tried; a
// job with a failed part stays in the queue, marked failed on its device.
void PrintReceivedJob(JobQueueEntry& Job, const ServerSettings& settings);

// The server starts: prints every job waiting in the job queue folder, oldest first, and
// removes each once printed (a job marked failed waits for its device's next job, or for the
// retry); a job another running server holds is left to it, a file that is no queued job is
// removed, and so are the temporary files of a server that was killed. Returns the number of
// jobs printed.
int PrintQueuedJobs(const ServerSettings& settings);

// The retry: prints the failed jobs of every device that nobody holds now, oldest first; after
// a job fails again, the device's later jobs wait for the next time; a stop ends the pass.
// Returns the number printed.
int RetryFailedJobs(const ServerSettings& settings);

// The retry of the failed jobs at most once in each interval (ServerSettings::failedRetryMs),
// by a child process of its own, for the loop that serves the connections.
class FailedJobRetry {
public:
    // Starts the retry when its interval has passed, none runs and failed jobs wait; notes the
    // end of one that ran (its child is reaped with the workers).
    void Look(const ServerSettings& settings);
    // Ends a retry that runs (it stops between parts) and waits for it.
    void Stop();

private:
    pid_t pid_ = -1;
    std::chrono::steady_clock::time_point last_ = std::chrono::steady_clock::now();
};
