// Which jobs a pool's members take, and the failures noted for each member.
#include "server/pools.h"

#include <strings.h>

#include <algorithm>
#include <cctype>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>

#include "platform/profile.h"
#include "platform/spooldir.h"
#include "server/counters.h"
#include "server/destination.h"
#include "server/jobstore.h"
#include "server/messages.h"
#include "server/printerjobs.h"
#include "server/printerstate.h"

namespace {

// The folder of the members' failure notes, in the spooler directory.
constexpr const char* kPoolFolder = "pools";
constexpr mode_t kPoolFolderMode = 0750;
// The longest failure note read.
constexpr size_t kMaxNoteLength = 2048;

// The file of the failure note of the member whose key is `key`: the key with every character
// that is no letter, digit, "." or "-" as "_", and its hash, so that two keys never share one.
std::string NotePath(const std::string& key)
{
    std::string file;
    for (char c : key)
        file += std::isalnum(static_cast<unsigned char>(c)) || c == '.' || c == '-' ? c : '_';
    return SpoolDirectory() + "/" + kPoolFolder + "/" + file + "-" + std::to_string(std::hash<std::string> {}(key)) +
           ".failed";
}

// The pools of the profile: each pool's output name with the destination keys of its members.
std::map<std::string, std::vector<std::string>> PoolTable()
{
    std::map<std::string, std::vector<std::string>> pools;
    // One reading of the profile for all its entries; only those written as pools are looked up,
    // so a site with thousands of printers pays for its pools, not for every entry.
    for (const ProfileLine& line : ProfileOutline()) {
        if (line.kind != ProfileLineKind::Entry || strcasecmp(line.app.c_str(), "DEVICES") != 0 ||
            strncasecmp(line.value.c_str(), kPoolPrefix, std::strlen(kPoolPrefix)) != 0)
            continue;
        const std::string& name = line.key;
        const Destination pool = FindDestination(name);
        if (pool.kind != DestinationKind::Pool)
            continue;
        std::vector<std::string>& keys = pools[name];
        for (const std::string& member : PoolMembers(pool))
            keys.push_back(DestinationKey(member));
    }
    return pools;
}

}  // namespace

MemberFailure MemberFailureOf(const std::string& key)
{
    MemberFailure failure;
    std::ifstream note(NotePath(key));
    long long retryAtMs = 0;
    if (!(note >> failure.failures >> retryAtMs)) {
        failure.failures = 0;
        return failure;
    }
    failure.retryAt = std::chrono::system_clock::time_point(std::chrono::milliseconds(retryAtMs));
    note.ignore(1);
    std::getline(note, failure.reason);
    failure.reason.resize(std::min(failure.reason.size(), kMaxNoteLength));
    return failure;
}

bool MemberFit(const std::string& name)
{
    const std::string key = DestinationKey(name);
    const MemberFailure failure = MemberFailureOf(key);
    return (failure.failures == 0 || std::chrono::system_clock::now() >= failure.retryAt) && !PrintingStopped(key);
}

std::vector<std::string> PoolsOf(const std::string& name)
{
    const std::string key = DestinationKey(name);
    std::vector<std::string> pools;
    for (const auto& [pool, keys] : PoolTable())
        if (std::find(keys.begin(), keys.end(), key) != keys.end())
            pools.push_back(pool);
    return pools;
}

PrinterWalk::PrinterWalk(const std::string& name) : name_(name)
{
    places_.emplace_back(DestinationKey(name));
    for (const std::string& pool : PoolsOf(name))
        places_.emplace_back(DestinationKey(pool));
}

std::optional<QueuedJob> PrinterWalk::Next()
{
    for (size_t place = 0; place < places_.size(); ++place) {
        if (place == 1 && !MemberFit(name_))
            break;  // the pools' jobs wait for a member that is fit
        if (std::optional<QueuedJob> next = places_[place].Next())
            return next;
    }
    return std::nullopt;
}

bool PrinterWalk::More() const
{
    PrinterWalk ahead = *this;
    return ahead.Next().has_value();
}

bool TakesPoolJob(const std::string& name, const JobQueueEntry& Job)
{
    const std::string pool = DestinationKey(Job.Queue);
    const std::vector<std::string> pools = PoolsOf(name);
    return std::any_of(pools.begin(), pools.end(), [&pool](const std::string& each) { return DestinationKey(each) == pool; }) &&
           !PrintingStopped(pool) && MemberFit(name);
}

std::vector<std::string> MembersToStart(const std::string& pool, size_t waiting,
                                        const std::function<bool(const std::string&)>& printing)
{
    std::vector<std::string> members;
    const Destination destination = FindDestination(pool);
    if (PrintingStopped(destination.key))
        return members;  // a stopped pool keeps its jobs waiting
    // A member whose printer runs takes the pool's jobs too: printers start only for the rest.
    const std::vector<std::string> all = PoolMembers(destination);
    const size_t running = static_cast<size_t>(
        std::count_if(all.begin(), all.end(), [&printing](const std::string& member) { return printing(DestinationKey(member)); }));
    for (const std::string& member : all) {
        if (members.size() + running >= waiting)
            break;
        if (!printing(DestinationKey(member)) && MemberFit(member))
            members.push_back(member);
    }
    return members;
}

void TakeForMember(JobQueueEntry& Job, const std::string& member)
{
    if (JobMember(Job.Queued.Path) != member)
        ForgetJobBegun(Job);
    NoteJobMember(Job.Queued.Path, member);
    Job.Queued.Pool = Job.Queue;
    CopyField(Job.Queue, member);
}

void ReturnToPool(JobQueueEntry& Job, const PrintOutcome& outcome, const ServerSettings& settings,
                  const std::function<std::chrono::milliseconds(unsigned)>& retryWait)
{
    const std::string member = Job.Queue;
    const std::string pool = Job.Queued.Pool;
    const std::string cause = PlainCause(outcome, member, settings.deviceStallMs);
    vant_log(LogPriority::Warning, "vant: job %s failed on %s and goes back to pool %s for another printer: %s\n",
             JobWords(Job).c_str(), member.c_str(), pool.c_str(), cause.c_str());
    CountFailed(member);
    NotePrinterError(DestinationKey(member), cause);  // the member's last error, as its status shows
    ForgetJobBegun(Job);
    NoteJobMember(Job.Queued.Path, "");
    CopyField(Job.Queue, pool);
    Job.Queued.Pool.clear();

    const std::string key = DestinationKey(member);
    const unsigned failures = MemberFailureOf(key).failures + 1;
    const auto retryAt = std::chrono::system_clock::now() + retryWait(failures);
    const std::string path = NotePath(key);
    if (!MakeDirectories(std::filesystem::path(path).parent_path().string(), kPoolFolderMode))
        return;
    const std::string temporary = path + ".new";
    {
        std::ofstream note(temporary, std::ios::trunc);
        note << failures << " "
             << std::chrono::duration_cast<std::chrono::milliseconds>(retryAt.time_since_epoch()).count() << "\n"
             << cause.substr(0, kMaxNoteLength) << "\n";
        if (!note.flush())
            return;
    }
    std::error_code error;
    std::filesystem::rename(temporary, path, error);
}

void NoteMemberWorks(const std::string& name)
{
    std::error_code error;
    std::filesystem::remove(NotePath(DestinationKey(name)), error);
}
