// The queued jobs of a destination, and its failed jobs.
#include "server/printerjobs.h"

#include <sys/stat.h>

#include <cerrno>
#include <cstring>
#include <optional>

#include "platform/devices.h"
#include "server/counters.h"
#include "server/messages.h"
#include "server/destination.h"
#include "server/jobstore.h"
#include "server/printerstate.h"
#include "socket/socket.h"

namespace {

// Why a part failed, in words.
std::string Reason(const PrintOutcome& outcome, unsigned stallMs)
{
    // Words already given with the outcome win over its label and error number, which are only put
    // together when there are none.
    if (!outcome.reason.empty())
        return outcome.reason;
    // A null label becomes empty text, since a std::string must not be built from a null pointer.
    std::string part(outcome.label != nullptr ? outcome.label : "");
    // Trailing newlines and exclamation marks go, in whatever mix, so that ": " and the cause can
    // follow: "Cannot open!\n" would become "Cannot open".
    while (!part.empty() && (part.back() == '\n' || part.back() == '!'))
        part.pop_back();
    if (outcome.error == 0)
        return part;
    // The limit is rounded up to whole seconds, so 1500 ms reads as 2 s and 200 ms as 1 s instead
    // of 0.
    if (outcome.error == ETIMEDOUT)
        return part + ": the device took no data for " + std::to_string((stallMs + 999) / 1000) + " s";
    // A null text for the number from the socket side means that the device's wording is used.
    const char* text = sock::socket_error_text(outcome.error);
    return part + ": " + (text != nullptr ? text : DeviceErrorText(outcome.error));
}

}  // namespace

std::string PlainCause(const PrintOutcome& outcome, const std::string& printer, unsigned stallMs)
{
    const Destination destination = FindDestination(printer);
    const std::string& path = destination.target;
    // The error numbers below are worded for devices. Other kinds, failures without an error
    // number and those that carry their own reason keep the general wording.
    if (destination.kind != DestinationKind::Device || outcome.error == 0 || !outcome.reason.empty())
        return Reason(outcome, stallMs);
    const std::string name = "printer " + printer;
    struct stat info {};
    // When stat fails, `fifo` stays false, so ENXIO is then told as a device that is off or gone.
    const bool fifo = ::stat(path.c_str(), &info) == 0 && S_ISFIFO(info.st_mode);
    std::string words;
    switch (outcome.error) {
    case ETIMEDOUT:
        return name + " took no data for " + std::to_string((stallMs + 999) / 1000) + " s";
    case ENXIO:
        words = fifo ? " is not taking data: its FIFO has no reader" : " is not taking data: the device is off or gone";
        break;
    case ENODEV:
    case ENOENT:
        words = " is not there: " + path + " is missing";
        break;
    case EACCES:
    case EPERM:
        words = " may not be written by vant: " + path;
        break;
    case EPIPE:
        words = " stopped taking data: its reader went away";
        break;
    case ENOSPC:
        words = "'s file system is full";
        break;
    case EIO:
        words = " reported a fault";
        break;
    default:
        words = " could not be written";
        break;
    }
    // The system's text comes from the number kept in `outcome`, not from errno, which the stat
    // call above may have changed.
    return name + words + " (" + std::strerror(outcome.error) + ")";
}

std::vector<std::string> JobsOf(const std::string& key)
{
    std::vector<std::string> paths;
    for (const QueuedJob& job : QueuedJobsOf(key))
        if (job.state == QueuedState::Waiting || job.state == QueuedState::Failed)
            paths.push_back(job.path);
    return paths;
}

PlaceWalk::PlaceWalk(std::string key) : key_(std::move(key)) {}

std::optional<QueuedJob> PlaceWalk::Next()
{
    // Read again on each call, so a stop ends the walk at its next step, even with jobs left.
    const PrinterState state = ReadPrinterState(key_);
    if (state.stopped.on)
        return std::nullopt;
    for (unsigned number : state.first) {
        std::optional<QueuedJob> first = QueuedJobNumbered(number);
        // The order of the tests matters: insert comes last, so a job that is held or has moved
        // elsewhere is not recorded as taken and can still be given later. For one already given,
        // insert reports false and the walk goes on.
        if (first && first->place == key_ && first->state != QueuedState::Held && taken_.insert(QueuedName(first->path)).second)
            return first;
    }
    while (std::optional<QueuedJob> next = NextJobOf(key_, after_)) {
        // `after_` moves on even past a job that is then skipped, or the loop would ask for that
        // same job again. With jobs 5, 6, 7 and 8 to print and 7 put first, the walk gives 7, 5,
        // 6, 8.
        after_ = next->path;
        if (taken_.count(QueuedName(next->path)) == 0)  // not already taken up as one put first
            return next;
    }
    return std::nullopt;
}

std::string JobWords(const JobQueueEntry& Job)
{
    const unsigned number = QueuedJobNumber(Job.Queued.Path);
    // Number 0 stands for a job without one, and the words then begin at "from".
    return (number != 0 ? std::to_string(number) + " " : "") + "from " + Job.User + "@" + Job.Host + " (" +
           (Job.FileName[0] != '\0' ? Job.FileName : "<untitled>") + ")";
}

std::string FailedJobReport(const JobQueueEntry& Job, const PrintOutcome& outcome, unsigned stallMs)
{
    return "vant: job " + JobWords(Job) + " failed on " + Job.Queue +
           (Job.Queued.Path.empty() ? " and is lost (the queue could not keep it): " : " and stays queued: ") +
           PlainCause(outcome, Job.Queue, stallMs) + "\n";
}

void CountJobPrinted(const JobQueueEntry& Job, std::chrono::system_clock::time_point began)
{
    std::optional<std::chrono::milliseconds> waited;
    // A default time_point means that the queueing time is unknown. `waited` then stays empty, so
    // no wait counted from the clock's epoch gets into the counters.
    const auto queued = Job.Queued.Path.empty() ? std::chrono::system_clock::time_point() : QueuedTime(Job.Queued.Path);
    if (queued != std::chrono::system_clock::time_point())
        waited = std::chrono::duration_cast<std::chrono::milliseconds>(began - queued);
    CountPrinted(Job.Queue, Job.DataFile.Received, waited);
}

void KeepFailedJob(JobQueueEntry& Job, const PrintOutcome& outcome, const ServerSettings& settings)
{
    // Asked before MarkJobFailed, while the path still tells whether the job had failed earlier. A
    // job that is retried and fails again is thus counted once.
    if (!Job.Queued.Path.ends_with(kFailedJobEnding))
        CountFailed(Job.Queue);
    MarkJobFailed(Job);
    std::string reason = Reason(outcome, settings.deviceStallMs);
    // The prefix is 6 characters long. It belongs to console lines, not to a reason kept with the
    // job and the printer.
    if (reason.starts_with("vant: "))
        reason.erase(0, 6);
    // Without a path there is no queued job to note the reason for, but the printer's last error
    // and the console line are still written.
    if (!Job.Queued.Path.empty())
        NoteFailedJobReason(Job.Queued.Path, reason);
    NotePrinterError(DestinationKey(Job.Queue), reason);
    vant_log(LogPriority::Warning, "%s", FailedJobReport(Job, outcome, settings.deviceStallMs).c_str());
}
