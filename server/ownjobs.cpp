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
#include "server/pools.h"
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

// The keys of the places (DestinationKey) whose jobs may print on what `printer` names
// (OwnJobFor then says which do): the device itself and the pools it is a member of; else its
// CUPS queue's and the destinations of the spooler queue of that name.
std::vector<std::string> PlacesOf(const std::string& printer)
{
    std::vector<std::string> places {DestinationKey(printer)};
    if (IsDeviceName(printer)) {
        for (const std::string& pool : PoolsOf(printer))
            places.push_back(DestinationKey(pool));
    } else {
        places.push_back(DestinationKey(kCupsOutputPrefix + printer));
        char destinations[kDestinationsSize];
        if (qport(printer.c_str(), destinations, sizeof destinations) != nullptr)
            for (const std::string& destination : SettingWords(destinations))
                places.push_back(DestinationKey(destination));
    }
    std::sort(places.begin(), places.end());
    places.erase(std::unique(places.begin(), places.end()), places.end());
    return places;
}

// The jobs in files `paths` as a report shows them, each once: the printed jobs kept first, the
// one printed longest ago first, then the jobs in the queue in the order they were queued.
std::vector<OwnJob> ReportedJobs(std::vector<std::string> paths)
{
    auto earlier = [](const std::string& a, const std::string& b) {
        const bool printedA = QueuedJobState(a) == QueuedState::Printed, printedB = QueuedJobState(b) == QueuedState::Printed;
        if (printedA != printedB)
            return printedA;
        return printedA ? PrintedAt(a) < PrintedAt(b) : QueuedName(a) < QueuedName(b);
    };
    std::sort(paths.begin(), paths.end());
    paths.erase(std::unique(paths.begin(), paths.end()), paths.end());
    std::stable_sort(paths.begin(), paths.end(), earlier);
    std::vector<OwnJob> jobs;
    for (const std::string& path : paths)
        if (auto job = ViewOwnJob(path))
            jobs.push_back(std::move(*job));
    return jobs;
}

// The files of the jobs of the places `printer` names (PlacesOf), printed ones kept too when
// `printed`. Returns their paths.
std::vector<std::string> PathsOf(const std::string& printer, bool printed)
{
    std::vector<std::string> paths;
    for (const std::string& place : PlacesOf(printer))
        for (const QueuedJob& job : QueuedJobsOf(place))
            if (printed || job.state != QueuedState::Printed)
                paths.push_back(job.path);
    return paths;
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

std::vector<OwnJob> OwnJobsOf(const std::string& printer, bool printed)
{
    std::vector<OwnJob> jobs;
    for (OwnJob& job : ReportedJobs(PathsOf(printer, printed)))
        if (OwnJobFor(job, printer))
            jobs.push_back(std::move(job));
    return jobs;
}

std::optional<OwnJob> OwnJobNumbered(unsigned number, unsigned& rank)
{
    std::optional<QueuedJob> numbered = QueuedJobNumbered(number);
    if (!numbered)
        return std::nullopt;
    std::optional<OwnJob> job = ViewOwnJob(numbered->path);
    rank = static_cast<unsigned>(QueuedRank(*numbered));
    return job;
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
    // Only the printer's jobs and those numbered are read, not the whole queue's.
    const bool byNumberOnly = !tokens.empty() && std::all_of(tokens.begin(), tokens.end(), [](const std::string& token) {
        return OwnJobNumber(token).has_value();
    });
    std::vector<std::string> paths = byNumberOnly ? std::vector<std::string> {} : PathsOf(printer, true);
    for (const std::string& token : tokens)
        if (std::optional<unsigned> number = OwnJobNumber(token))
            if (std::optional<QueuedJob> job = QueuedJobNumbered(*number))
                paths.push_back(job->path);
    unsigned rank = 0;
    unsigned shown = 0;
    for (const OwnJob& job : ReportedJobs(std::move(paths))) {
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
