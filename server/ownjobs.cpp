// vant's own jobs in the queue reports.
#include "server/ownjobs.h"

#include <strings.h>

#include <algorithm>
#include <ctime>

#include "platform/spoolfile.h"
#include "server/access.h"
#include "server/destination.h"
#include "server/handover.h"
#include "server/ipptext.h"
#include "spooler/cups.h"
#include "server/jobstore.h"
#include "server/printerstate.h"
#include "server/messages.h"
#include "server/reporttable.h"
#include "server/retention.h"
#include "server/tocups.h"
#include "spooler/cups.h"

namespace {

// The lines of the table of vant's jobs: the job table's columns with the owner's after the
// number, the time it was queued, and a status column that holds a failure's reason (cut to 40
// characters).
constexpr Column kOwnJobColumns[] = {{"JobID", 6}, {"Owner", 8}, {"File Name", 15}, {"Rank", 6},
                                     {"Size", 8},  {"Time", 19}, {"Status", 12, 40}};
constexpr TableLayout kOwnJobTable {kOwnJobColumns, "\t", "\r\n"};

// The job in file `path` as a report shows it, or nullopt when it is no job (any more).
std::optional<OwnJob> ViewOwnJob(const std::string& path)
{
    JobQueueEntry Job;
    if (!PeekQueuedJob(path, Job))
        return std::nullopt;
    OwnJob job;
    job.path = path;
    job.number = QueuedJobNumber(path);
    // What the job's client wrote reaches other users' terminals: no control character passes.
    job.owner = ConsoleText(Job.User);
    job.file = ConsoleText(Job.FileName[0] != '\0' ? Job.FileName : Job.DataFile.Name);
    job.device = Job.Queue;
    job.size = Job.DataFile.Received;
    job.queued = std::chrono::system_clock::to_time_t(QueuedTime(path));
    HandOverNote note;
    if (job.device.starts_with(kCupsOutputPrefix))
        note = ReadHandOver(path);
    if (note.stage == HandOverStage::Handed) {
        job.state = OwnJob::State::InCups;
        job.cupsJob = note.job.number;
        job.cupsUser = IppUser(Job.User);
    } else if (path.ends_with(kPrintedJobEnding)) {
        job.state = OwnJob::State::Printed;
        job.printedAt = PrintedAt(path);
    } else if (PrintingMarked(path)) {
        job.state = OwnJob::State::Printing;
    } else if (path.ends_with(kHeldJobEnding)) {
        job.state = OwnJob::State::Held;
    } else if (path.ends_with(kFailedJobEnding)) {
        job.state = OwnJob::State::Failed;
        job.reason = FailedJobReason(path);
    }
    if (job.state == OwnJob::State::Printing || job.state == OwnJob::State::Printed)
        job.member = ConsoleText(JobMember(path));
    return job;
}

// `time` as the reports show it: local time, "YYYY-MM-DD HH:MM:SS".
std::string LocalTimeText(std::chrono::system_clock::time_point time)
{
    const std::time_t seconds = std::chrono::system_clock::to_time_t(time);
    std::tm local {};
    char text[32] = {};
    if (::localtime_r(&seconds, &local) != nullptr)
        std::strftime(text, sizeof text, "%Y-%m-%d %H:%M:%S", &local);
    return text;
}

}  // namespace

std::optional<unsigned> OwnJobNumber(const std::string& token)
{
    std::optional<unsigned long> number = DecimalToken(token, 6);
    if (!number || *number < kFirstOwnJobNumber || *number > kLastOwnJobNumber)
        return std::nullopt;
    return static_cast<unsigned>(*number);
}

std::vector<OwnJob> OwnJobs(bool printed)
{
    std::vector<OwnJob> jobs;
    for (const PrintedJob& kept : printed ? PrintedJobs() : std::vector<PrintedJob> {})
        if (auto job = ViewOwnJob(kept.path))
            jobs.push_back(std::move(*job));
    for (const std::string& path : AllJobPaths())
        if (auto job = ViewOwnJob(path))
            jobs.push_back(std::move(*job));
    return jobs;
}

bool OwnJobFor(const OwnJob& job, const std::string& printer)
{
    if (IsDeviceName(printer)) {
        const std::string key = DestinationKey(printer);
        return DestinationKey(job.device) == key || (!job.member.empty() && DestinationKey(job.member) == key);
    }
    if (FindDestination(printer).kind == DestinationKind::Pool)
        return DestinationKey(job.device) == DestinationKey(printer);
    // A job kept for a CUPS queue is that queue's, also while cupsd (which knows the queue) is down.
    if (DestinationKey(job.device) == DestinationKey(kCupsOutputPrefix + printer))
        return true;
    char destinations[kDestinationsSize];
    if (qport(printer.c_str(), destinations, sizeof destinations) == nullptr)
        return false;
    const std::vector<std::string> words = SettingWords(destinations);
    return std::any_of(words.begin(), words.end(),
                       [&job](const std::string& destination) { return DestinationKey(job.device) == DestinationKey(destination); });
}

std::string OwnJobStatus(const OwnJob& job)
{
    const std::string on = job.member.empty() ? "" : " on " + job.member;
    switch (job.state) {
    case OwnJob::State::Printing:
        return "Printing" + on;
    case OwnJob::State::Printed:
        return "Printed at " + LocalTimeText(job.printedAt) + on;
    case OwnJob::State::Failed:
        return "Failed: " + job.reason;
    case OwnJob::State::InCups:
        return "In CUPS as job " + std::to_string(job.cupsJob);
    case OwnJob::State::Held:
        return "Held";
    case OwnJob::State::Queued:
        break;
    }
    return "Queued";
}

void SendOwnJobs(ReportSender& report, const std::string& printer, const std::vector<std::string>& tokens)
{
    // A job listed by number is shown whatever it prints on; one of a user listed by name, or
    // any when nothing is listed, when it prints on `printer`.
    auto listed = [&tokens](const OwnJob& job, bool forPrinter) {
        if (tokens.empty())
            return forPrinter;
        return std::any_of(tokens.begin(), tokens.end(), [&](const std::string& token) {
            return OwnJobNumber(token) == job.number ||
                   (forPrinter && strcasecmp(token.substr(0, token.find('\r')).c_str(), job.owner.c_str()) == 0);
        });
    };
    unsigned rank = 0;
    unsigned shown = 0;
    for (const OwnJob& job : OwnJobs(true)) {
        if (!listed(job, OwnJobFor(job, printer)))
            continue;
        if (shown++ == 0)
            report.Send("\r\n" + TableHeading(kOwnJobTable));
        // A printed job has done its turn: the ranks count those still to print.
        const std::string place = job.state == OwnJob::State::Printed ? "done" : std::to_string(++rank);
        report.Send(TableLine(kOwnJobTable, {std::to_string(job.number), job.owner, job.file, place,
                                             std::to_string(job.size), StateTime(job.queued), OwnJobStatus(job)}));
    }
}

void SendPrinterStates(ReportSender& report, const std::string& printer)
{
    const std::vector<std::string> keys = PrinterKeys(printer);
    for (const std::string& key : keys) {
        const PrinterState state = ReadPrinterState(key);
        const std::string words = PrinterStateWords(state);
        if (!words.empty())
            report.Send("\r\nPrinter " + ConsoleText(keys.size() == 1 || state.name.empty() ? printer : state.name) +
                        ": " + ConsoleText(words) + "\r\n");
    }
}

bool RemoveOwnJob(const OwnJob& job)
{
    // A job handed to CUPS is cancelled there too, or cupsd would still print it.
    const HandOverNote note = job.device.starts_with(kCupsOutputPrefix) ? ReadHandOver(job.path) : HandOverNote {};
    if (!RemoveQueuedJob(job.path))
        return false;
    if (note.stage != HandOverStage::None)
        CancelCupsJob(job.cupsUser, note.job.number);
    return true;
}
