// What the server prints when: the policy over the job store (server/jobstore) and the printer
// (server/print). A connection's worker only receives: a complete job is kept in the job queue
// (QueueReceivedJob) before its client hears of it, and the worker ends with its connection.
// Printing is a printer's: one process per device that has jobs, which holds the device
// (platform/devices DeviceHold, so no other job's output, of this or another vant, comes
// between a job's parts) and prints the device's jobs in the order they were queued. A device
// that takes no data holds its own printer and its own jobs only.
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
#include <map>
#include <memory>
#include <string>

#include "platform/folderwatch.h"
#include "platform/process.h"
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

// How long a device's printer stays after its last job for the next one: jobs that follow one
// another closely are printed by the printer already there, with no new process for each.
constexpr int kPrinterLingerMs = 2000;

// A device's printer process, for printer name `name`: prints the device's jobs as
// PrintDeviceJobs (waiting for the device), then, while jobs keep coming for the device within
// kPrinterLingerMs of its last one, those too. It ends when that time passes without one, when a
// job fails or the device's oldest job is a failed one (the dispatcher's retry takes it then),
// when another process holds the device, or at a stop. For a CUPS queue: RunCupsPrinter.
// Returns nothing.
void RunPrinter(const std::string& name, const ServerSettings& settings);

// The printing of a vant that serves one connection, after the connection (and of vant
// --retry): every device with queued jobs in turn, each left to a process that holds it, and
// unless `retryNow` a device whose oldest job failed less than ServerSettings::failedRetryMs ago
// left alone; temporary files of a server that was killed are removed first. Returns the number
// of jobs printed.
int PrintQueuedJobs(const ServerSettings& settings, bool retryNow = false);

// The wait before retrying a device after its `failures`-th failure in a row (from 1), as
// `settings` say: failedRetryMs doubled each time, at most failedRetryMaxMs.
std::chrono::milliseconds RetryInterval(unsigned failures, const ServerSettings& settings);

// The accept loop's dispatcher: a printer process (RunPrinter) for each device with queued jobs,
// started when jobs wait for the device, it has no printer and it is not waiting for a retry.
class Dispatcher {
public:
    // Removes the temporary files of a server that was killed, takes the places with queued jobs
    // from the queue's index and begins its check against the folder (StepCheck).
    Dispatcher();
    ~Dispatcher();
    // Takes back the printer whose end is `end` when it is one of the dispatcher's, with the
    // console's line when it ended unexpectedly (its job stays queued, and the queue's index is
    // checked); the next StartDuePrinters looks at its device at once. Returns true when it was
    // the dispatcher's.
    bool TakeEnd(const ChildEnd& end);
    // Looks at what changed in the job queue when a printer has ended, a job came, or
    // kQueueScanMs passed since the last look, and starts the printers that are due: the cost of
    // a look follows what changed, not what the queue holds.
    void StartDuePrinters(const ServerSettings& settings);
    // Checks the queue's index against the folder again, in steps (a process that changes the
    // queue was killed, so a job's file may have no row yet).
    void CheckQueueSoon();
    // Does the next step of the queue's check, if one is under way. Returns true while more is
    // left (the loop then looks again without waiting).
    bool StepCheck();
    // Stops every printer (each stops between parts, or in a wait for its device) and waits for
    // it, killing those still there at `deadline` (EndChildrenBy): their jobs stay queued.
    void Stop(std::chrono::steady_clock::time_point deadline);
    // The descriptor that becomes readable when a job comes into the queue (-1 when the queue
    // cannot be watched: then the looks every kQueueScanMs find it).
    int QueueWatch() const { return watch_.Fd(); }
    // Takes the queue's news; the next StartDuePrinters looks at once when a job came.
    void Woken() { due_ = watch_.Drain() || due_; }

private:
    struct Device {
        std::string name;    // a printer name that leads to the device
        pid_t printer = -1;  // its running printer
        unsigned failures = 0;  // its failures in a row, 0 while its oldest job has not failed
        bool retried = false;   // its printer ran since the last failure was seen
        bool due = false;       // jobs came or changed, or its printer ended, since its last look
        std::chrono::steady_clock::time_point retryAt;
    };
    // Makes the place whose key is `key` due for a look, `output` leading there.
    void Due(const std::string& key, const std::string& output);

    std::map<std::string, Device> devices_;  // by DestinationKey: the places with jobs or a printer
    QueueChanges changes_;                   // what the queue's index holds since the last look
    std::unique_ptr<QueueCheck> check_;      // the check of the index under way, if any
    std::chrono::steady_clock::time_point lastLook_;
    std::chrono::steady_clock::time_point lastExpiry_;  // the last removal of printed jobs whose time was up
    FolderWatch watch_;  // the job queue's folder
    bool due_ = false;   // a job came, or a printer ended, since the last look
};

// The longest the dispatcher goes without looking at the job queue while the loop runs.
constexpr int kQueueScanMs = 100;
