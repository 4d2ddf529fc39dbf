// The accept loop's dispatcher: turns for the destinations with jobs, in their order, and the
// retries of failed ones.
#include "server/dispatcher.h"

#include <algorithm>

#include "platform/spooldir.h"
#include "platform/spoolfile.h"
#include "server/destination.h"
#include "server/dispatch.h"
#include "server/jobstore.h"
#include "server/pools.h"
#include "server/printerstate.h"
#include "server/retention.h"

namespace {

using Clock = std::chrono::steady_clock;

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

Dispatcher::Dispatcher(const ServerSettings& settings) : pool_(settings), watch_(WatchedQueueDirectory())
{
    RemoveStaleTemporaries(JobQueueDirectory());
}

bool Dispatcher::TakeEnd(const ChildEnd& end)
{
    std::optional<std::string> key = pool_.TakeEnd(end);
    if (!key)
        return false;
    if (auto place = places_.find(*key); place != places_.end())
        place->second.printing = false;
    due_ = true;
    return true;
}

void Dispatcher::TakeTurnEnd(const std::string& key, const DeviceRun& run)
{
    due_ = true;
    auto place = places_.find(key);
    if (place == places_.end())
        return;
    place->second.printing = false;
    if (run.end == DeviceEnd::Busy)
        place->second.heldUntil = Clock::now() + std::chrono::milliseconds(kHeldDestinationLookMs);
}

std::vector<int> Dispatcher::Waited() const
{
    std::vector<int> fds = pool_.Waited();
    if (watch_.Fd() >= 0)
        fds.push_back(watch_.Fd());
    return fds;
}

void Dispatcher::Woken()
{
    due_ = watch_.Drain() || due_;
    for (const TurnEnd& end : pool_.TakeNews())
        TakeTurnEnd(end.key, end.run);
}

void Dispatcher::StartDuePrinters(const ServerSettings& settings)
{
    const auto now = Clock::now();
    pool_.Tidy(now);
    if (!due_ && now - lastLook_ < std::chrono::milliseconds(kQueueScanMs))
        return;
    lastLook_ = now;
    due_ = false;

    if (now - lastExpiry_ >= std::chrono::milliseconds(kExpiryScanMs)) {
        // Each second while a printer keeps its printed jobs; at the first look whatever the
        // profile says, so jobs kept by a printer that no longer keeps any go too.
        RemoveExpiredPrintedJobs(lastExpiry_ == Clock::time_point {});
        lastExpiry_ = now;
    }

    // Each destination's jobs, oldest first; the destinations in the order of their oldest job.
    std::map<std::string, std::vector<std::string>> jobs;
    std::vector<std::string> order;
    std::map<std::string, Known> known;
    std::map<std::string, size_t> poolJobs;  // the jobs waiting for each pool, by its output name
    std::map<std::string, std::string> names;  // the printer name each destination's turn is given under
    if (const unsigned long long moves = JobMoveCount(); moves != moves_) {
        moves_ = moves;
        known_.clear();  // a job moved: its output is not the one kept
    }
    for (const std::string& path : PrintableJobPaths()) {
        Known job;
        if (auto seen = known_.find(path); seen != known_.end()) {
            job = std::move(seen->second);
        } else {
            job.output = QueuedJobOutput(path);
            if (job.output.empty()) {
                JobQueueEntry none;
                LoadQueuedJob(path, settings, none);  // removes what is no queued job
                continue;
            }
            job.key = DestinationKey(job.output);
        }
        if (job.key.starts_with(kPoolPrefix)) {
            poolJobs[job.output] += 1;  // its members print it, never the pool itself
        } else {
            std::vector<std::string>& list = jobs[job.key];
            if (list.empty()) {
                order.push_back(job.key);
                names[job.key] = job.output;
            }
            list.push_back(path);
        }
        known.emplace(path, std::move(job));
    }
    known_ = std::move(known);
    // A pool's members that are to take its jobs: each with its own jobs and then the pools' it
    // may take now, leaving out those another member prints (a turn on them alone would pass
    // over them and come again at once).
    for (const auto& [pool, waiting] : poolJobs) {
        auto printing = [this](const std::string& key) {
            auto place = places_.find(key);
            return place != places_.end() && place->second.printing;
        };
        for (const std::string& member : MembersToStart(pool, waiting, printing)) {
            const std::string key = DestinationKey(member);
            std::vector<std::string> list = PrinterJobs(member);
            std::erase_if(list, [](const std::string& path) { return PrintingMarked(path); });
            if (list.empty())
                continue;
            if (jobs.count(key) == 0)
                order.push_back(key);
            jobs[key] = std::move(list);
            names[key] = member;
        }
    }
    // A printer whose printing is stopped keeps its jobs waiting: it gets no turn. The others'
    // jobs in the order they print (those put first, first).
    if (!jobs.empty())
        for (const auto& [key, state] : ReadPrinterStates()) {
            if (state.stopped.on)
                jobs.erase(key);
            else if (auto list = jobs.find(key); list != jobs.end())
                list->second = PrintingOrder(state, std::move(list->second));
        }
    std::erase_if(order, [&jobs](const std::string& key) { return jobs.count(key) == 0; });

    std::erase_if(places_, [&jobs](const auto& place) { return !place.second.printing && jobs.count(place.first) == 0; });
    for (const std::string& key : order) {
        Place& place = places_[key];
        if (place.printing || place.ready)
            continue;
        const std::string& oldest = jobs[key].front();
        place.name = names[key];
        if (!oldest.ends_with(kFailedJobEnding)) {
            place.failures = 0;
            place.retried = false;
        } else if (place.failures == 0 || place.retried) {
            // A failure seen now (of the turn that ended, or left by an earlier server).
            place.failures += 1;
            place.retried = false;
            place.retryAt = now + RetryInterval(place.failures, settings);
            continue;
        } else if (now < place.retryAt) {
            continue;
        }
        if (now < place.heldUntil)
            continue;
        place.ready = true;
        ready_.push_back(key);
    }

    while (!ready_.empty() && pool_.HasRoom()) {
        const std::string key = ready_.front();
        ready_.pop_front();
        auto place = places_.find(key);
        auto list = jobs.find(key);
        if (place == places_.end() || !place->second.ready)
            continue;
        place->second.ready = false;
        if (list == jobs.end())
            continue;
        Turn turn {place->second.name, {}};
        turn.jobs.assign(list->second.begin(), list->second.begin() + static_cast<long>(std::min(list->second.size(), kTurnJobs)));
        if (!pool_.Give(key, turn)) {
            place->second.ready = true;
            ready_.push_front(key);
            break;
        }
        place->second.printing = true;
        place->second.retried = place->second.failures != 0;
    }
}

void Dispatcher::Stop(std::chrono::steady_clock::time_point deadline)
{
    pool_.Stop(deadline);
    for (auto& [key, place] : places_)
        place.printing = false;
}
