// What the server prints when: the policy over the job store (server/jobstore) and the printer
// (server/print). A connection's worker only receives: a complete job is kept in the job queue
// (QueueReceivedJob) before its client hears of it, and the worker ends with its connection.
// Printing is a printer's: a process that holds the device (platform/devices DeviceHold, so no
// other job's output, of this or another vant, comes between a job's parts) and prints the
// device's jobs in the order they were queued, in turns of a few jobs each where the accept
// loop's dispatcher (server/dispatcher) hands the devices to its printers (server/printerpool).
//
// A job whose device could not be opened or written (or took no data for the writer's limit)
// stays in the job queue, marked failed, and the console says which job, which device and why;
// the device's later jobs wait behind it. The device is tried again later, first after
// ServerSettings::failedRetryMs, then after twice as long each time it fails again, up to
// ServerSettings::failedRetryMaxMs; new jobs for it do not bring the retry forward. On a device
// that is a regular file, a job whose printing was interrupted (the server killed, say) is cut
// back to where it began before it prints again, so the file holds it once. A stop of the
// server between parts leaves the job as it was in the queue, to be printed whole later.
#pragma once
#include <sys/types.h>

#include <chrono>
#include <cstddef>
#include <string>
#include <vector>

#include "server/job.h"
#include "server/jobstore.h"
#include "server/settings.h"

// Keeps the complete job `Job` in the job queue for its device's printer (its files are closed
// then, so a printer can take it). Returns true; false after "vant: Unable to keep the job in
// the queue!" with the reason, when the caller is to print it itself once its client is gone.
bool QueueReceivedJob(JobQueueEntry& Job);

// Prints the complete job `Job` that the queue could not keep, on its device held meanwhile;
// a failed part is reported, and the job is then lost ("... and is lost (the queue could not
// keep it): ..."). The banner follows `settings`.
void PrintReceivedJob(JobQueueEntry& Job, const ServerSettings& settings);

// How a printer's run on one device ended.
enum class DeviceEnd {
    Done,     // every job of the device was printed (or another process holds it)
    Failed,   // a job failed: it stays marked failed, the later ones wait
    Busy,     // another process holds the device (a run that does not wait for it)
    Stopped,  // the server's stop came between parts
};
struct DeviceRun {
    DeviceEnd end = DeviceEnd::Done;
    int printed = 0;  // jobs printed and removed from the queue
};

// The printer of the device that printer name `name` leads to: holds the device (waiting for
// another holder when `wait`, else leaving the device to it) and prints its queued jobs, waiting
// and failed, oldest first, each removed once printed; after a job fails the later ones wait. A
// failed job's retry is said on the console ("vant: retrying job NAME from USER@HOST (FILE) on
// DEVICE"). Jobs queued while it printed are printed too, after it let go of the device, unless
// another process took it meanwhile. For a CUPS queue: one look at its jobs (server/cupsprinter
// LookAtCupsJobs), again while it made room in the queue's window. Returns how it ended.
DeviceRun PrintDeviceJobs(const std::string& name, const ServerSettings& settings, bool wait);

// The longest a printer's turn goes on taking further jobs (server/printerpool): once a job
// ends past this time from the turn's start, the turn ends and the destination waits behind the
// others that have jobs. A turn also takes up at most kTurnJobs jobs.
constexpr int kTurnMs = 500;
constexpr size_t kTurnJobs = 256;

// One turn of a printer on the destination that printer name `name` leads to: holds it, unless
// another process does (then Busy at once, nothing printed), and prints its jobs in the order it
// prints them (server/pools PrinterWalk: those put first, then the rest oldest first, then the
// jobs of the pools it is a member of while it is fit), each removed once printed (or kept as
// printed), until none is left, one fails, the server's stop comes, printing is stopped on it,
// kTurnJobs jobs were taken up, or a job ends kTurnMs after the turn began; a job held by another
// process or moved to another printer meanwhile is passed over. For a CUPS queue: its printer
// (server/cupsprinter RunCupsPrinter) until it is done. Returns how it ended.
DeviceRun PrintTurn(const std::string& name, const ServerSettings& settings);

// The printing of a vant that serves one connection, after the connection (and of vant
// --retry): every device with queued jobs in turn, each left to a process that holds it, and
// unless `retryNow` a device whose oldest job failed less than ServerSettings::failedRetryMs ago
// left alone; temporary files of a server that was killed are removed first. Returns the number
// of jobs printed.
int PrintQueuedJobs(const ServerSettings& settings, bool retryNow = false);

// The wait before retrying a device after its `failures`-th failure in a row (from 1), as
// `settings` say: failedRetryMs doubled each time, at most failedRetryMaxMs.
std::chrono::milliseconds RetryInterval(unsigned failures, const ServerSettings& settings);
