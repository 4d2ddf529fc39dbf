// The printing policy: a received job into the queue, a printer for each device with jobs,
// the retries of failed devices.
#include "server/dispatch.h"

#include <fcntl.h>

#include <algorithm>
#include <cctype>
#include <functional>
#include <optional>
#include <cerrno>
#include <chrono>
#include <set>
#include <string>
#include <vector>

#include "platform/devices.h"
#include "platform/fd.h"
#include "platform/process.h"
#include "platform/spooldir.h"
#include "platform/spoolfile.h"
#include "server/counters.h"
#include "server/cupsprinter.h"
#include "server/destination.h"
#include "server/jobstore.h"
#include "server/messages.h"
#include "server/parse.h"
#include "server/print.h"
#include "server/pools.h"
#include "server/printerjobs.h"
#include "server/printerstate.h"
#include "server/retention.h"

namespace {

// Prints the loaded job `Job` on its device, which `hold` holds: on a device that is a regular
// file (`ownFile`: the hold is the device's, not a network destination's lock), first cut back to
// where an interrupted printing of it began (else that place noted); once printed, kept or removed
// as the printer it was queued for (its pool, for a pool's job) keeps its printed jobs
// (server/retention); when a part failed, marked failed (and reported), or a pool's job sent back
// to the pool; kept as it was when stopped. Returns how it ended.
DeviceEnd PrintQueuedJob(JobQueueEntry& Job, const DeviceHold& hold, bool ownFile, const ServerSettings& settings)
{
    const std::string pool = Job.Queued.Pool;
    if (Job.Queued.Path.ends_with(kFailedJobEnding))
        vant_log(LogPriority::Notice, "vant: retrying job %s on %s\n", JobWords(Job).c_str(), Job.Queue);
    if (auto size = ownFile ? hold.FileSize() : std::nullopt) {
        const auto& begun = Job.Queued.BegunAt;
        if (begun && *begun <= *size) {
            if (*begun < *size && !hold.CutBack(*begun))
                vant_perror("vant: Unable to cut back an interrupted job");
        } else {
            NoteJobBegun(Job, *size);
        }
    }
    const auto began = std::chrono::steady_clock::now();
    const auto begunAt = std::chrono::system_clock::now();
    PrintOutcome outcome = PrintParts(Job, settings, [&Job] { return StopRequested() || JobWithdrawn(Job); });
    if (JobWithdrawn(Job)) {
        Job.DataFile.Spool.CloseInBackground();  // nor for the freeing of its file
        return DeviceEnd::Done;  // removed meanwhile: the device's later jobs need not wait for it
    }
    if (outcome.stopped)
        return DeviceEnd::Stopped;
    if (outcome.Printed()) {
        const auto took = std::chrono::duration<double>(std::chrono::steady_clock::now() - began).count();
        vant_printf("Job %s printed on %s: %llu octets in %.1f s.\n", JobWords(Job).c_str(), Job.Queue,
                    static_cast<unsigned long long>(Job.DataFile.Received), took);
        CountJobPrinted(Job, begunAt);
        RetirePrintedJob(Job, pool.empty() ? std::string(Job.Queue) : pool);
        return DeviceEnd::Done;
    }
    if (!pool.empty())
        ReturnToPool(Job, outcome, settings,
                     [&settings](unsigned failures) { return RetryInterval(failures, settings); });
    else
        KeepFailedJob(Job, outcome, settings);
    return DeviceEnd::Failed;
}


// The folder of the network destinations' locks, in the spooler directory.
constexpr const char* kHoldFolder = "holds";
constexpr mode_t kHoldFolderMode = 0750;
constexpr mode_t kHoldFileMode = 0640;

// The path a printer holds for output name `name`: its device's; for a network destination a
// lock file of its own (made when missing), so that the printers of other vant processes (one
// per connection under inetd) leave its jobs to the one that holds it and they go in order; ""
// (nothing held) for a CUPS queue or no place.
std::string HeldPath(const std::string& name)
{
    const Destination destination = FindDestination(name);
    if (destination.kind == DestinationKind::Device)
        return destination.target;
    if (!IsNetworkKind(destination.kind))
        return "";
    std::string file;
    for (char c : destination.key)
        file += std::isalnum(static_cast<unsigned char>(c)) || c == '.' || c == '-' ? c : '_';
    const std::string folder = SpoolDirectory() + "/" + kHoldFolder;
    const std::string path = folder + "/" + file + "-" + std::to_string(std::hash<std::string> {}(destination.key)) + ".lock";
    if (MakeDirectories(folder, kHoldFolderMode))
        UniqueFd(::open(path.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC | O_NOFOLLOW, kHoldFileMode));
    return path;
}

// Prints job `next` of printer `name`'s walk (its place's key `device`) when it is still the
// printer's to print: loaded, and its own or one of its pools' it may take. Returns false when
// the run ends there (run.end says why); true when the walk goes on, run.printed counting a
// printed job.
bool PrintWalkedJob(const QueuedJob& next, const std::string& name, const std::string& device, const DeviceHold& hold,
                    bool ownFile, const ServerSettings& settings, bool& failureNoted, DeviceRun& run)
{
    JobQueueEntry Job;
    if (!LoadQueuedJob(next.path, settings, Job))
        return true;  // gone meanwhile, or another process prints it
    if (DestinationKey(Job.Queue) != device) {
        if (!TakesPoolJob(name, Job))
            return true;  // moved to another printer meanwhile, or this member failed
        TakeForMember(Job, name);
    }
    run.end = PrintQueuedJob(Job, hold, ownFile, settings);
    if (run.end != DeviceEnd::Done)
        return false;
    ++run.printed;
    if (failureNoted) {
        NoteMemberWorks(name);
        failureNoted = false;
    }
    return true;
}

}  // namespace

bool QueueReceivedJob(JobQueueEntry& Job)
{
    // A printer that holds every new job (a release station) has it kept held from the start.
    if (!EnqueueJob(Job, ReadPrinterState(DestinationKey(Job.Queue)).holdNew.on)) {
        const int error = errno;
        AnnounceReceivedJob(Job, 0);
        CountReceived(Job.Queue);
        errno = error;
        vant_perror("vant: Unable to keep the job in the queue!\n");
        return false;
    }
    AnnounceReceivedJob(Job, QueuedJobNumber(Job.Queued.Path));
    CountReceived(Job.Queue);
    Job.DataFile.Spool.Close();  // the printer's now
    return true;
}

void PrintReceivedJob(JobQueueEntry& Job, const ServerSettings& settings)
{
    DeviceHold hold(HeldPath(Job.Queue));
    const auto begunAt = std::chrono::system_clock::now();
    PrintOutcome outcome = PrintParts(Job, settings, [&Job] { return StopRequested() || JobWithdrawn(Job); });
    if (outcome.Printed())
        CountJobPrinted(Job, begunAt);
    if (!outcome.Printed() && !outcome.stopped) {
        CountFailed(Job.Queue);
        vant_log(LogPriority::Warning, "%s", FailedJobReport(Job, outcome, settings.deviceStallMs).c_str());
    }
}

DeviceRun PrintDeviceJobs(const std::string& name, const ServerSettings& settings, bool wait)
{
    DeviceRun run;
    if (FindDestination(name).kind == DestinationKind::Cups) {
        bool cupsDown = false;
        CupsLook look;
        do {
            look = LookAtCupsJobs(name, settings, cupsDown);
            run.printed += look.handed;
        } while (look.more && look.settled > 0);
        run.end = look.stopped ? DeviceEnd::Stopped : look.blocked ? DeviceEnd::Failed : DeviceEnd::Done;
        return run;
    }
    const std::string device = DestinationKey(name);
    PrinterWalk walk(name);  // the jobs this printer has taken up
    bool failureNoted = MemberFailureOf(device).failures != 0;
    for (;;) {
        {
            DeviceHold hold(HeldPath(name), wait);
            const bool ownFile = FindDestination(name).kind == DestinationKind::Device;
            if (hold.Busy()) {
                run.end = DeviceEnd::Busy;
                return run;
            }
            // Those put first, then the rest oldest first, each once, its own before its pools';
            // those queued meanwhile come after; none once printing is stopped (the job printed
            // last was finished).
            while (std::optional<QueuedJob> next = walk.Next())
                if (!PrintWalkedJob(*next, name, device, hold, ownFile, settings, failureNoted, run))
                    return run;
        }
        // Let go of: a job queued meanwhile, whose server found the device held, is this
        // printer's to print (unless another took the device in between).
        if (!walk.More()) {
            run.end = DeviceEnd::Done;
            return run;
        }
        wait = false;
    }
}

DeviceRun PrintTurn(const std::string& name, const ServerSettings& settings)
{
    DeviceRun run;
    const Destination destination = FindDestination(name);
    if (destination.kind == DestinationKind::Cups) {
        RunCupsPrinter(name, settings);
        run.end = StopRequested() ? DeviceEnd::Stopped : DeviceEnd::Done;
        return run;
    }
    DeviceHold hold(HeldPath(name), false);
    if (hold.Busy()) {
        run.end = DeviceEnd::Busy;
        return run;
    }
    const bool ownFile = destination.kind == DestinationKind::Device;
    const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(kTurnMs);
    const std::string device = destination.key;
    bool failureNoted = MemberFailureOf(device).failures != 0;
    // Those put first, then the rest oldest first, each once, its own before its pools'; none
    // once printing is stopped (the job printed last was finished).
    PrinterWalk walk(name);
    for (size_t taken = 0; taken < kTurnJobs; ++taken) {
        if (StopRequested()) {
            run.end = DeviceEnd::Stopped;
            return run;
        }
        std::optional<QueuedJob> next = walk.Next();
        if (!next)
            break;
        if (!PrintWalkedJob(*next, name, device, hold, ownFile, settings, failureNoted, run))
            return run;
        if (std::chrono::steady_clock::now() >= until)
            break;
    }
    return run;
}

int PrintQueuedJobs(const ServerSettings& settings, bool retryNow)
{
    RemoveStaleTemporaries(JobQueueDirectory());
    if (QueueCheckWanted())
        CheckQueue();
    RemoveExpiredPrintedJobs();
    int printed = 0;
    std::set<std::string> done;  // the places taken care of
    for (const QueuedCount& count : QueuedCounts()) {
        if (!done.insert(count.place).second)
            continue;
        std::optional<QueuedJob> oldest = NextJobOf(count.place);
        if (!oldest)
            continue;
        const Destination destination = FindDestination(oldest->output);
        if (destination.kind == DestinationKind::Pool) {
            // The pool's members in turn, each printing the pool's jobs until it fails; a retry
            // asked for now tries the members noted failed too.
            for (const std::string& member : PoolMembers(destination)) {
                if (retryNow)
                    NoteMemberWorks(member);
                if (!done.insert(DestinationKey(member)).second || !MemberFit(member))
                    continue;
                DeviceRun run = PrintDeviceJobs(member, settings, false);
                printed += run.printed;
                if (run.end == DeviceEnd::Stopped)
                    return printed;
            }
            continue;
        }
        if (!retryNow && oldest->state == QueuedState::Failed &&
            SinceFailed(oldest->path) < std::chrono::milliseconds(settings.failedRetryMs))
            continue;  // its oldest job failed a moment ago: the device waits for its retry
        DeviceRun run = PrintDeviceJobs(oldest->output, settings, false);
        printed += run.printed;
        if (run.end == DeviceEnd::Stopped)
            break;
    }
    return printed;
}

std::chrono::milliseconds RetryInterval(unsigned failures, const ServerSettings& settings)
{
    uint64_t interval = settings.failedRetryMs;
    for (unsigned i = 1; i < failures && interval < settings.failedRetryMaxMs; ++i)
        interval *= 2;
    return std::chrono::milliseconds(std::min<uint64_t>(interval, settings.failedRetryMaxMs));
}
