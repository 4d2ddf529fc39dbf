// The printing policy: a received job into the queue, a printer for each device with jobs,
// the retries of failed devices.
#include "server/dispatch.h"

#include <fcntl.h>
#include <signal.h>

#include <algorithm>
#include <cctype>
#include <functional>
#include <optional>
#include <cerrno>
#include <chrono>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "platform/devices.h"
#include "platform/fd.h"
#include "platform/process.h"
#include "platform/spooldir.h"
#include "platform/spoolfile.h"
#include "server/children.h"
#include "server/counters.h"
#include "server/cupsprinter.h"
#include "server/destination.h"
#include "server/jobstore.h"
#include "server/messages.h"
#include "server/outofmemory.h"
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

// How often a printer that lingers looks again while its only jobs are a pool's that other
// members print (a job's end there is a change the queue's watch may not tell).
constexpr int kBusyPoolLookMs = 50;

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
            while (std::optional<QueuedJob> next = walk.Next()) {
                JobQueueEntry Job;
                if (!LoadQueuedJob(next->path, settings, Job))
                    continue;  // another process prints it
                if (DestinationKey(Job.Queue) != device) {
                    if (!TakesPoolJob(name, Job))
                        continue;  // moved to another printer meanwhile, or this member failed
                    TakeForMember(Job, name);
                }
                run.end = PrintQueuedJob(Job, hold, ownFile, settings);
                if (run.end != DeviceEnd::Done)
                    return run;
                ++run.printed;
                if (failureNoted) {
                    NoteMemberWorks(name);
                    failureNoted = false;
                }
            }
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

void RunPrinter(const std::string& name, const ServerSettings& settings)
{
    if (FindDestination(name).kind == DestinationKind::Cups) {
        RunCupsPrinter(name, settings);
        return;
    }
    FolderWatch watch(JobQueueDirectory());  // before the first look, so no job comes unseen
    bool wait = true;
    while (PrintDeviceJobs(name, settings, wait).end == DeviceEnd::Done && watch.Fd() >= 0) {
        wait = false;  // a holder met from now on prints what comes
        const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(kPrinterLingerMs);
        for (;;) {
            if (StopRequested())
                return;
            watch.Drain();  // what came so far, the look below sees
            // The dispatcher's retry takes a failed job; a pool's job another member prints is
            // not this printer's to take.
            PrinterWalk ahead(name);
            std::optional<QueuedJob> job = ahead.Next();
            if (job && job->state == QueuedState::Failed)
                return;
            const bool any = job.has_value();
            while (job && PrintingMarked(job->path))
                job = ahead.Next();
            if (job)
                break;
            auto left = std::chrono::duration_cast<std::chrono::milliseconds>(until - std::chrono::steady_clock::now());
            if (left.count() <= 0)
                return;
            const long long look = !any ? left.count() + 1 : std::min<long long>(left.count() + 1, kBusyPoolLookMs);
            WaitForReadable({watch.Fd()}, static_cast<int>(look));
        }
    }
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

namespace {

constexpr mode_t kQueueFolderMode = 0750;  // the job queue's folder, readable by the server's group

// The job queue's folder, made when missing so that it can be watched from the start (0750, as
// the spool files make it). Returns its path.
std::string WatchedQueueDirectory()
{
    const std::string dir = JobQueueDirectory();
    MakeDirectories(dir, kQueueFolderMode);
    return dir;
}

}  // namespace

Dispatcher::Dispatcher() : watch_(WatchedQueueDirectory())
{
    RemoveStaleTemporaries(JobQueueDirectory());
    check_ = std::make_unique<QueueCheck>();  // the folder is the truth: the index is checked meanwhile
    for (const QueuedCount& count : QueuedCounts())
        Due(count.place, count.output);
}

Dispatcher::~Dispatcher() = default;

void Dispatcher::Due(const std::string& key, const std::string& output)
{
    Device& device = devices_[key];
    if (device.name.empty())
        device.name = output;
    device.due = true;
}

bool Dispatcher::TakeEnd(const ChildEnd& end)
{
    for (auto& [key, device] : devices_) {
        if (device.printer != end.pid)
            continue;
        device.printer = -1;
        device.due = true;
        due_ = true;
        if (std::string report = LostChildReport(Role::Printer, end, device.name); !report.empty()) {
            vant_log(LogPriority::Error, "%s", report.c_str());
            CheckQueueSoon();
        }
        return true;
    }
    return false;
}

void Dispatcher::CheckQueueSoon()
{
    if (!check_)
        check_ = std::make_unique<QueueCheck>();
}

bool Dispatcher::StepCheck()
{
    if (check_ && !check_->Step())
        check_.reset();
    return check_ != nullptr;
}

void Dispatcher::StartDuePrinters(const ServerSettings& settings)
{
    const auto now = std::chrono::steady_clock::now();
    if (!due_ && now - lastLook_ < std::chrono::milliseconds(kQueueScanMs))
        return;
    lastLook_ = now;
    due_ = false;
    if (!check_ && QueueCheckWanted())
        CheckQueueSoon();

    if (now - lastExpiry_ >= std::chrono::milliseconds(kExpiryScanMs)) {
        // Each second while a printer keeps its printed jobs; at the first look whatever the
        // profile says, so jobs kept by a printer that no longer keeps any go too.
        RemoveExpiredPrintedJobs(lastExpiry_ == std::chrono::steady_clock::time_point {});
        lastExpiry_ = now;
    }

    // What changed since the last look makes its places due; each due place's oldest job not
    // held, and whether it failed, decides; a printer whose printing is stopped gets no printer.
    for (const auto& [key, output] : changes_.Since())
        Due(key, output);
    std::vector<std::pair<std::string, std::string>> starts;  // place, output name
    std::vector<std::pair<std::string, uint64_t>> pools;      // a pool's output name, its jobs to print
    for (auto it = devices_.begin(); it != devices_.end();) {
        Device& device = it->second;
        const bool retryDue = device.failures != 0 && !device.retried && now >= device.retryAt;
        if (device.printer > 0 || (!device.due && !retryDue)) {
            ++it;
            continue;
        }
        device.due = false;
        std::optional<QueuedJob> oldest = NextJobOf(it->first);
        if (!oldest) {
            it = devices_.erase(it);  // nothing left for it
            continue;
        }
        device.name = oldest->output;
        if (it->first.starts_with(kPoolPrefix)) {
            // Its members print it, never the pool itself; looked at again each time, as they
            // come and go.
            device.due = true;
            pools.emplace_back(oldest->output, PrintableJobsOf(it->first));
            ++it;
            continue;
        }
        if (PrintingStopped(it->first)) {
            device.due = true;  // its jobs wait; looked at again until its printing is started
            ++it;
            continue;
        }
        const bool failed = oldest->state == QueuedState::Failed;
        if (!failed) {
            device.failures = 0;
            device.retried = false;
        } else if (device.failures == 0 || device.retried) {
            // A failure seen now (of the printer that ended, or left by an earlier server).
            device.failures += 1;
            device.retried = false;
            device.retryAt = now + RetryInterval(device.failures, settings);
            ++it;
            continue;
        } else if (now < device.retryAt) {
            ++it;
            continue;
        }
        device.retried = device.failures != 0;
        starts.emplace_back(it->first, device.name);
        ++it;
    }
    // A pool's members that are to take its jobs, unless a job of their own failed.
    for (const auto& [pool, waiting] : pools) {
        auto printing = [this, &starts](const std::string& key) {
            auto device = devices_.find(key);
            return (device != devices_.end() && device->second.printer > 0) ||
                   std::any_of(starts.begin(), starts.end(), [&key](const auto& start) { return start.first == key; });
        };
        for (const std::string& member : MembersToStart(pool, static_cast<size_t>(waiting), printing)) {
            Device& device = devices_[DestinationKey(member)];
            if (device.failures != 0)
                continue;  // its own failed job waits for its retry
            if (device.name.empty())
                device.name = member;
            starts.emplace_back(DestinationKey(member), member);
        }
    }
    for (const auto& [key, name] : starts) {
        Device& device = devices_[key];
        device.printer = StartChild(RoleOf(Role::Printer).child, [&settings, name] {
            return RunWithinMemory([&] {
                RunPrinter(name, settings);
                return 0;
            });
        });
        if (device.printer < 0)
            vant_perror("vant: no printer for a device");
    }
}

void Dispatcher::Stop(std::chrono::steady_clock::time_point deadline)
{
    std::vector<pid_t> stopped;
    for (auto& [key, device] : devices_) {
        if (device.printer > 0) {
            SignalChild(device.printer, SIGTERM);
            stopped.push_back(device.printer);
        }
        device.printer = -1;
    }
    EndChildrenBy(stopped, deadline);
}
