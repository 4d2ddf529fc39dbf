// The accept loop's dispatcher: turns for the destinations with jobs, in their order, and the
// retries of failed ones.
#include "server/dispatcher.h"

#include <algorithm>

#include "platform/spooldir.h"
#include "platform/spoolfile.h"
#include "server/children.h"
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
    check_ = std::make_unique<QueueCheck>();  // the folder is the truth: the index is checked meanwhile
    for (const QueuedCount& count : QueuedCounts())
        Due(count.place, count.output);
}

Dispatcher::~Dispatcher() = default;

void Dispatcher::Due(const std::string& key, const std::string& output)
{
    Place& place = places_[key];
    if (place.name.empty())
        place.name = output;
    place.due = true;
}

bool Dispatcher::TakeEnd(const ChildEnd& end)
{
    std::optional<std::string> key = pool_.TakeEnd(end);
    if (!key)
        return false;
    if (auto place = places_.find(*key); place != places_.end()) {
        place->second.printing = false;
        place->second.due = true;
    }
    if (!LostChildReport(Role::Printer, end).empty())
        CheckQueueSoon();  // killed between a change of a job's file and its row, it may be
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
    place->second.due = true;
    if (run.end == DeviceEnd::Busy)
        place->second.heldUntil = Clock::now() + std::chrono::milliseconds(kHeldDestinationLookMs);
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
    if (!check_ && QueueCheckWanted())
        CheckQueueSoon();

    if (now - lastExpiry_ >= std::chrono::milliseconds(kExpiryScanMs)) {
        // Each second while a printer keeps its printed jobs; at the first look whatever the
        // profile says, so jobs kept by a printer that no longer keeps any go too.
        RemoveExpiredPrintedJobs(lastExpiry_ == Clock::time_point {});
        lastExpiry_ = now;
    }

    // What changed since the last look makes its destinations due; each due one's oldest job to
    // print, and whether it failed, decides; one whose printing is stopped gets no turn.
    for (const auto& [key, output] : changes_.Since())
        Due(key, output);
    std::vector<std::pair<std::string, uint64_t>> pools;  // a pool's output name, its jobs to print
    for (auto it = places_.begin(); it != places_.end();) {
        const std::string& key = it->first;
        Place& place = it->second;
        const bool retryDue = place.failures != 0 && !place.retried && now >= place.retryAt;
        if (place.printing || place.ready || (!place.due && !retryDue)) {
            ++it;
            continue;
        }
        place.due = false;
        std::optional<QueuedJob> oldest = NextJobOf(key);
        if (!oldest) {
            it = places_.erase(it);  // nothing left for it
            continue;
        }
        place.name = oldest->output;
        ++it;
        if (key.starts_with(kPoolPrefix)) {
            // Its members print it, never the pool itself; looked at again each time, as they
            // come and go.
            place.due = true;
            pools.emplace_back(oldest->output, PrintableJobsOf(key));
            continue;
        }
        if (PrintingStopped(key) || now < place.heldUntil) {
            place.due = true;  // its jobs wait: looked at again until it may print
            continue;
        }
        if (oldest->state != QueuedState::Failed) {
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
        place.ready = true;
        ready_.push_back(key);
    }
    // A pool's members that are to take its jobs, unless a job of their own failed.
    for (const auto& [pool, waiting] : pools) {
        auto printing = [this](const std::string& key) {
            auto place = places_.find(key);
            return place != places_.end() && (place->second.printing || place->second.ready);
        };
        for (const std::string& member : MembersToStart(pool, static_cast<size_t>(waiting), printing)) {
            Place& place = places_[DestinationKey(member)];
            if (place.failures != 0)
                continue;  // its own failed job waits for its retry
            place.name = member;  // its turn walks its own jobs, then its pools'
            place.due = false;
            place.ready = true;
            ready_.push_back(DestinationKey(member));
        }
    }

    while (!ready_.empty() && pool_.HasRoom()) {
        const std::string key = ready_.front();
        ready_.pop_front();
        auto place = places_.find(key);
        if (place == places_.end() || !place->second.ready)
            continue;
        place->second.ready = false;
        if (!pool_.Give(key, place->second.name)) {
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
