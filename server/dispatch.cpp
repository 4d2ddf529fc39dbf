// The printing policy: received jobs, the start-up pass, failed jobs first, the retry.
#include "server/dispatch.h"

#include <signal.h>

#include <cerrno>
#include <cstring>
#include <set>
#include <string>

#include "platform/devices.h"
#include "platform/process.h"
#include "platform/spoolfile.h"
#include "server/console.h"
#include "server/jobqueue.h"
#include "server/memory.h"
#include "server/print.h"
#include "socket/socket.h"

namespace {

// The reason a job is kept unprinted when its device's earlier job failed again before it.
constexpr const char* kEarlierJobFailed = "an earlier job for the device failed again";

// How printing one or more of a device's failed jobs went.
enum class FailedRun {
    Printed,      // printed, each removed from the queue (or none to print)
    FailedAgain,  // one failed again: it stays, and the later ones wait
    Stopped,      // the server's stop came between parts: the job stays failed, to print whole
};

// Why a part failed, in words.
std::string Reason(const PrintOutcome& outcome, unsigned stallMs)
{
    std::string part(outcome.label != nullptr ? outcome.label : "");
    while (!part.empty() && (part.back() == '\n' || part.back() == '!'))
        part.pop_back();
    if (outcome.error == 0)
        return part;
    if (outcome.error == ETIMEDOUT)
        return part + ": the device took no data for " + std::to_string((stallMs + 999) / 1000) + " s";
    const char* text = sock::socket_error_text(outcome.error);
    return part + ": " + (text != nullptr ? text : std::strerror(outcome.error));
}

// The console's line about `Job` kept after `outcome` on its device, whose writes give up after
// `stallMs`. Returns it.
std::string FailedJobReport(const JobQueueEntry& Job, const PrintOutcome& outcome, unsigned stallMs)
{
    const std::string name = QueuedName(Job.Queued.Path);
    return "vant: job " + (name.empty() ? "" : name + " ") + "from " + Job.User + "@" + Job.Host + " (" +
           (Job.FileName[0] != '\0' ? Job.FileName : "<untitled>") + ") failed on " + Job.Queue +
           (Job.Queued.Path.empty() ? " and is lost (the queue could not keep it): " : " and stays queued: ") +
           Reason(outcome, stallMs) + "\n";
}

// Marks the queued job `Job` failed on its device as `outcome` says, with the console's line
// (the device's write limit from `settings`).
void KeepFailedJob(JobQueueEntry& Job, const PrintOutcome& outcome, const ServerSettings& settings)
{
    MarkJobFailed(Job);
    if (std::string reason = Reason(outcome, settings.deviceStallMs); !Job.Queued.Path.empty())
        NoteFailedJobReason(Job.Queued.Path, reason.starts_with("vant: ") ? reason.substr(6) : reason);
    vant_log(LogPriority::Warning, "%s", FailedJobReport(Job, outcome, settings.deviceStallMs).c_str());
}

// Prints the loaded failed job `Job` on its device, which the caller holds: removed once
// printed, kept (and reported) when it failed again, kept as it was when stopped. Returns how
// it went.
FailedRun PrintFailedJob(JobQueueEntry& Job, const ServerSettings& settings)
{
    PrintOutcome outcome = PrintParts(Job, settings);
    if (JobWithdrawn(Job))
        return FailedRun::Printed;  // removed meanwhile: the device's later jobs need not wait for it
    if (outcome.stopped)
        return FailedRun::Stopped;
    if (outcome.Printed()) {
        DequeueJob(Job);
        return FailedRun::Printed;
    }
    KeepFailedJob(Job, outcome, settings);
    return FailedRun::FailedAgain;
}

// Prints the failed jobs for the device `device` (its DeviceKey) queued before the job in
// `before` (a queued job's path; empty: every failed job), oldest first; the caller holds the
// device. Returns Printed when none is left to print before that job (but those another process
// holds), else how the first that did not print went.
FailedRun PrintFailedJobsOf(const std::string& device, const std::string& before, const ServerSettings& settings)
{
    for (const std::string& path : FailedJobPaths()) {
        if (!before.empty() && QueuedName(path) >= QueuedName(before))
            break;  // queued after that job
        JobQueueEntry Job;
        if (!LoadQueuedJob(path, settings, Job))
            continue;  // another process prints it (or this one: the job being printed)
        if (DeviceKey(Job.Queue) != device)
            continue;
        if (FailedRun run = PrintFailedJob(Job, settings); run != FailedRun::Printed)
            return run;
    }
    return FailedRun::Printed;
}

}  // namespace

void PrintReceivedJob(JobQueueEntry& Job, const ServerSettings& settings)
{
    if (Job.ControlFile.Size == 0 || Job.DataFile.Size == 0 || Job.ControlFile.Chain.empty() ||
        Job.DataFile.Received == 0) {
        vant_log(LogPriority::Warning, "Print request aborted.\n");
        return;
    }
    if (Job.Queued.Path.empty() && !EnqueueJob(Job))
        vant_perror("vant: Unable to keep the job in the queue!\n");
    DeviceHold hold(Job.Queue);
    switch (PrintFailedJobsOf(DeviceKey(Job.Queue), Job.Queued.Path, settings)) {
    case FailedRun::Printed:
        break;
    case FailedRun::FailedAgain:  // while the device's failed jobs still fail, so would this
        KeepFailedJob(Job, PrintOutcome {kEarlierJobFailed, 0}, settings);
        return;
    case FailedRun::Stopped:
        return;  // the job stays queued, to be printed after them
    }
    if (JobWithdrawn(Job))
        return;  // removed while it waited for the device
    PrintOutcome outcome = PrintParts(Job, settings);
    if (JobWithdrawn(Job))
        return;  // removed while it printed: stopped between parts, and gone
    if (outcome.stopped)
        return;  // stopped between parts: the job stays queued, to be printed whole
    if (outcome.Printed())
        DequeueJob(Job);
    else
        KeepFailedJob(Job, outcome, settings);
}

int PrintQueuedJobs(const ServerSettings& settings)
{
    RemoveStaleTemporaries(JobQueueDirectory());
    int printed = 0;
    for (const std::string& path : WaitingJobPaths()) {
        JobQueueEntry Job;
        if (!LoadQueuedJob(path, settings, Job))
            continue;
        PrintReceivedJob(Job, settings);
        ++printed;
    }
    return printed;
}

int RetryFailedJobs(const ServerSettings& settings)
{
    int printed = 0;
    std::set<std::string> broken;  // the devices (their keys) whose job failed again this time
    for (const std::string& path : FailedJobPaths()) {
        JobQueueEntry Job;
        if (!LoadQueuedJob(path, settings, Job))
            continue;
        const std::string device = DeviceKey(Job.Queue);
        if (broken.count(device) != 0)
            continue;
        DeviceHold hold(Job.Queue, false);
        if (hold.Busy())
            continue;  // a job prints there now, and prints the failed ones first
        switch (PrintFailedJob(Job, settings)) {
        case FailedRun::Printed:
            ++printed;
            break;
        case FailedRun::FailedAgain:
            broken.insert(device);
            break;
        case FailedRun::Stopped:
            return printed;
        }
    }
    return printed;
}

void FailedJobRetry::Look(const ServerSettings& settings)
{
    if (pid_ > 0 && SignalChild(pid_, 0) != 0)
        pid_ = -1;  // reaped with the workers
    auto now = std::chrono::steady_clock::now();
    if (pid_ > 0 || now - last_ < std::chrono::milliseconds(settings.failedRetryMs))
        return;
    last_ = now;
    if (FailedJobPaths().empty())
        return;
    pid_ = StartChild([&settings] {
        EndWithParent();
        CatchWorkerSignals();
        SetStopEndsWorker(false);
        return RunWithinMemory([&settings] {
            RetryFailedJobs(settings);
            return 0;
        });
    });
}

void FailedJobRetry::Stop()
{
    if (pid_ <= 0)
        return;
    SignalChild(pid_, SIGTERM);
    WaitChild(pid_);
    pid_ = -1;
}
