// Failed jobs in the job queue.
#include "server/failed.h"

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <set>
#include <system_error>

#include "platform/devices.h"
#include "server/console.h"
#include "server/spool.h"
#include "socket/socket.h"

namespace {

// The job's name in the queue: its file's name without the endings.
std::string QueuedName(const std::string& path)
{
    std::string name = std::filesystem::path(path).filename().string();
    for (const char* ending : {kFailedJobEnding, kJobEnding})
        if (name.ends_with(ending))
            return name.substr(0, name.size() - std::strlen(ending));
    return name;
}

// True when printer names `a` and `b` lead to the same device.
bool SameDevice(const std::string& a, const std::string& b)
{
    auto pathA = DevicePath(a);
    auto pathB = DevicePath(b);
    return pathA ? pathB && *pathA == *pathB : a == b;
}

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

// Prints the loaded failed job `Job` on its device, which the caller holds: removed once
// printed, kept (and reported) otherwise. Returns true when it was printed.
bool PrintFailedJob(JobQueueEntry& Job, const ServerSettings& settings)
{
    PrintOutcome outcome = PrintParts(Job, settings);
    if (outcome.Printed()) {
        DequeueJob(Job);
        return true;
    }
    KeepFailedJob(Job, outcome, settings);
    return false;
}

}  // namespace

std::string FailedJobReport(const JobQueueEntry& Job, const std::string& device, const PrintOutcome& outcome,
                            unsigned stallMs)
{
    const std::string name = QueuedName(Job.Queued.Path);
    return "vant: job " + (name.empty() ? "" : name + " ") + "from " + Job.User + "@" + Job.Host + " (" +
           (Job.FileName[0] != '\0' ? Job.FileName : "<untitled>") + ") failed on " + device +
           (Job.Queued.Path.empty() ? " and is lost (the queue could not keep it): " : " and stays queued: ") +
           Reason(outcome, stallMs) + "\n";
}

void KeepFailedJob(JobQueueEntry& Job, const PrintOutcome& outcome, const ServerSettings& settings)
{
    if (!Job.Queued.Path.empty() && !Job.Queued.Path.ends_with(kFailedJobEnding)) {
        std::string failed = Job.Queued.Path.substr(0, Job.Queued.Path.size() - std::strlen(kJobEnding)) + kFailedJobEnding;
        std::error_code error;
        std::filesystem::rename(Job.Queued.Path, failed, error);
        if (!error)
            Job.Queued.Path = failed;
    }
    vant_log(LogPriority::Warning, "%s", FailedJobReport(Job, Job.Queue, outcome, settings.deviceStallMs).c_str());
}

bool PrintFailedJobsOf(const std::string& device, const std::string& before, const ServerSettings& settings)
{
    for (const std::string& path : QueuedJobPaths(JobQueueDirectory(), kFailedJobEnding)) {
        if (!before.empty() && QueuedName(path) >= QueuedName(before))
            break;  // queued after that job
        JobQueueEntry Job;
        if (!LoadQueuedJob(path, settings, Job))
            continue;  // another process prints it (or this one: the job being printed)
        if (!SameDevice(Job.Queue, device))
            continue;
        if (!PrintFailedJob(Job, settings))
            return false;
    }
    return true;
}

bool FailedJobsWaiting()
{
    return !QueuedJobPaths(JobQueueDirectory(), kFailedJobEnding).empty();
}

int RetryFailedJobs(const ServerSettings& settings)
{
    int printed = 0;
    std::set<std::string> broken;  // devices whose job failed again this time
    for (const std::string& path : QueuedJobPaths(JobQueueDirectory(), kFailedJobEnding)) {
        JobQueueEntry Job;
        if (!LoadQueuedJob(path, settings, Job))
            continue;
        auto device = DevicePath(Job.Queue);
        std::string key = device ? *device : std::string(Job.Queue);
        if (broken.count(key) != 0)
            continue;
        DeviceWriter holder(Job.Queue, DEV_BINARY, settings.deviceStallMs);
        if (holder.IsOpen() && !holder.HoldDevice(false))
            continue;  // a job prints there now, and prints the failed ones first
        if (PrintFailedJob(Job, settings))
            ++printed;
        else
            broken.insert(key);
    }
    return printed;
}
