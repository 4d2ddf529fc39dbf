// The stand-in spooler's data: queues from the profile, jobs as files under the spooler folder;
// and the store as a backend of the library's entry points.
#include "spooler/store.h"

#include <dirent.h>
#include <fcntl.h>
#include <strings.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <ctime>
#include <mutex>

#include "platform/fd.h"
#include "platform/profile.h"
#include "platform/trusted.h"
#include "spooler/jobfile.h"
#include "spooler/jobindex.h"
#include "spooler/pmspl.h"

namespace {

constexpr const char* kStateFile = "state";  // next=, sequence=, generation=
constexpr const char* kLockFile = ".lock";

// True when `a` and `b` are the same name, ignoring case.
bool Same(const std::string& a, const std::string& b)
{
    return strcasecmp(a.c_str(), b.c_str()) == 0;
}

// The folder of the job files.
std::string JobsDirectory()
{
    return SpoolDirectory() + "/jobs";
}

// The file of job `id` in `dir`.
std::string JobPath(const std::string& dir, USHORT id)
{
    return dir + "/" + std::to_string(id) + ".job";
}

// Holds the spooler's lock file while alive: exclusively for a change (the folder and the lock
// file are made when missing), shared for a reader that waits out a change under way (nothing
// is made: without a lock file no change was ever made there).
struct SpoolLock {
    enum class Mode { Change, Wait };
    UniqueFd fd;
    SpoolLock(const std::string& dir, Mode mode)
    {
        // The folder of the jobs and its files have the spooler directory's modes.
        if (mode == Mode::Change && !MakeDirectories(dir, ModesWithin(SpoolDirectory(), kStoreFolderMode).folder))
            return;
        const std::string path = dir + "/" + kLockFile;
        fd.Reset(mode == Mode::Change ? open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, ModesWithin(dir, kStoreFolderMode).file)
                                      : open(path.c_str(), O_RDONLY | O_CLOEXEC));
        if (fd.IsOpen() && flock(fd.Get(), mode == Mode::Change ? LOCK_EX : LOCK_SH) != 0)
            fd.Reset();
    }
    bool Held() const { return fd.IsOpen(); }
};

struct SpoolState {
    uint64_t next = 1;
    uint64_t sequence = 0;
    uint64_t generation = 0;
};

// The state in the text of a state file (defaults for what it lacks).
SpoolState ParseState(const std::optional<std::string>& text)
{
    SpoolState state;
    if (text) {
        state.next = NumberField(*text, "next", kSpoolMaxJobId).value_or(1);
        state.sequence = NumberField(*text, "sequence", UINT64_MAX / 10).value_or(0);
        state.generation = NumberField(*text, "generation", UINT64_MAX / 10).value_or(0);
    }
    return state;
}

// The state file of `dir` (defaults when it is missing).
SpoolState ReadState(const std::string& dir)
{
    return ParseState(ReadSmallFile(dir + "/" + kStateFile, kSpoolMaxJobFile));
}

// Records a change: the next readers read the jobs anew. Called with the lock held. Returns
// true when the state file was written.
bool WriteState(const std::string& dir, SpoolState state)
{
    state.generation++;
    return WriteWhole(dir, dir + "/" + kStateFile,
                      "next=" + std::to_string(state.next) + "\nsequence=" + std::to_string(state.sequence) +
                          "\ngeneration=" + std::to_string(state.generation) + "\n");
}

// One change of the jobs of folder `dir`, with the lock held while it lives: the state and the
// key before it; Commit records it.
struct Change {
    std::string dir;
    SpoolLock lock;
    SpoolState state;
    IndexKey before;
    explicit Change(std::string folder) : dir(std::move(folder)), lock(dir, SpoolLock::Mode::Change)
    {
        if (lock.Held()) {
            state = ReadState(dir);
            before = {state.generation, StampOf(dir)};
        }
    }
    bool Held() const { return lock.Held(); }
    // Records the change made, `change`: the next generation in the state file, then the
    // change in the folder's index under the key after it.
    void Commit(const JobChange& change)
    {
        uint64_t generation = WriteState(dir, state) ? state.generation + 1 : state.generation;
        RecordJobChange(dir, before, {generation, StampOf(dir)}, change);
    }
};

// Builds the snapshot of `jobs` (in any order).
SpoolJobList MakeSnapshot(std::vector<SpoolJob> jobs)
{
    auto snapshot = std::make_shared<SpoolSnapshot>();
    auto earlier = [](const SpoolJob& a, const SpoolJob& b) {
        return a.sequence != b.sequence ? a.sequence < b.sequence : a.id < b.id;
    };
    // An index holds its jobs in the order they were added, which is mostly this one.
    if (!std::is_sorted(jobs.begin(), jobs.end(), earlier))
        std::sort(jobs.begin(), jobs.end(), earlier);
    snapshot->jobs = std::move(jobs);
    snapshot->byId.assign(size_t {kSpoolMaxJobId} + 1, -1);
    snapshot->positions.reserve(snapshot->jobs.size());
    // The jobs so far of each queue; a spooler has few queues.
    std::vector<std::pair<const std::string*, USHORT>> counts;
    for (size_t i = 0; i < snapshot->jobs.size(); ++i) {
        const std::string& queue = snapshot->jobs[i].queue;
        auto count = std::find_if(counts.begin(), counts.end(), [&](const auto& seen) { return Same(*seen.first, queue); });
        if (count == counts.end())
            count = counts.insert(counts.end(), {&queue, USHORT {0}});
        snapshot->positions.push_back(++count->second);
        snapshot->byId[snapshot->jobs[i].id] = static_cast<int32_t>(i);
    }
    return snapshot;
}

// The key of folder `dir` as it is now: the folder's stamp first, then the generation of its
// state file (a change between the two leaves the older stamp, so the next look reads again);
// the state file stays open in `state`, its stamp then in `stateStamp`.
IndexKey CurrentKey(const std::string& dir, UniqueFd& state, FileStamp& stateStamp)
{
    IndexKey key;
    key.folder = StampOf(dir);
    state.Reset(open((dir + "/" + kStateFile).c_str(), O_RDONLY | O_CLOEXEC));
    stateStamp = state.IsOpen() ? StampOf(state.Get()) : FileStamp {};
    key.generation = ParseState(state.IsOpen() ? ReadSmallFile(state.Get(), kSpoolMaxJobFile) : std::nullopt).generation;
    return key;
}

// The last snapshot read, what it was read from, and what a job question checks it by: the
// folder as it was opened then, and the state file read then (each change through the store
// puts a new one in its place, so the one held loses its last link).
struct SnapshotCache {
    std::mutex lock;
    SpoolJobList jobs;
    std::optional<std::string> etc;  // ETC then: it alone names the profile that named the folder
    std::string dir;
    IndexKey key;
    bool settled = false;  // the folder's stamp of `key` is settled
    UniqueFd folder;
    UniqueFd state;
    FileStamp stateStamp;
};

SnapshotCache& Cache()
{
    static SnapshotCache cache;
    return cache;
}

// The jobs of folder `dir` under `key`: from its index, else, once a change under way has ended
// (`key` is then taken again), from the index or from the job files, whose index is then
// written for the next readers.
std::vector<SpoolJob> LoadJobs(const std::string& dir, IndexKey& key, UniqueFd& state, FileStamp& stateStamp)
{
    if (auto jobs = ReadJobIndex(dir, key))
        return std::move(*jobs);
    SpoolLock wait(dir, SpoolLock::Mode::Wait);
    key = CurrentKey(dir, state, stateStamp);
    if (auto jobs = ReadJobIndex(dir, key))
        return std::move(*jobs);
    std::vector<SpoolJob> jobs = ScanJobFolder(dir);
    if (key.folder.size >= 0)
        WriteJobIndex(dir, key, jobs);
    return jobs;
}

// True when the cached snapshot is still the jobs of its folder, by one look at a descriptor
// held: with the same ETC (which alone names the profile, and so the folder), the folder's
// stamp unchanged, or, while that stamp is too recent to show every later change, the state
// file read then still in place and unchanged (each change through the store puts a new one
// in its place; a change by hand shows in the folder's stamp once it has settled, and to the
// next queue question at once). Called with the cache's lock held.
bool StillCurrent(SnapshotCache& cache)
{
    const char* etc = FileVariable("ETC");
    if (!cache.jobs || (etc != nullptr ? cache.etc != etc : cache.etc.has_value()))
        return false;
    if (cache.settled || (cache.settled = Settled(cache.key.folder)))
        return cache.folder.IsOpen() && StampOf(cache.folder.Get()) == cache.key.folder;
    return cache.state.IsOpen() && StampOf(cache.state.Get()) == cache.stateStamp;
}

// `text` kept on one line: control characters become "?". Returns the copy.
std::string OneLine(const std::string& text)
{
    std::string line = text;
    for (char& c : line)
        if (static_cast<unsigned char>(c) < 0x20 || c == 0x7f)
            c = '?';
    return line;
}

}  // namespace

std::vector<SpoolQueue> SpoolQueues()
{
    std::vector<SpoolQueue> queues;
    for (const auto& name : ProfileKeys("PM_SPOOLER_QUEUE")) {
        if (name.empty() || name.size() > QNLEN)
            continue;
        if (std::any_of(queues.begin(), queues.end(), [&](const SpoolQueue& q) { return Same(q.name, name); }))
            continue;  // named twice: the first entry counts
        SpoolQueue queue;
        queue.name = name;
        std::string state = ProfileValue("PM_SPOOLER_QUEUE", name).value_or("");
        if (Same(state, "paused"))
            queue.fsStatus = PRQ_PAUSED;
        else if (Same(state, "pending"))
            queue.fsStatus = PRQ_PENDING;
        queues.push_back(queue);
    }
    for (const auto& printer : ProfileKeys("PM_SPOOLER_PRINTER")) {
        std::string value = ProfileValue("PM_SPOOLER_PRINTER", printer).value_or("");
        std::vector<std::string> fields;
        size_t at = 0;
        for (int i = 0; i < 3; ++i) {
            size_t end = value.find(';', at);
            fields.push_back(value.substr(at, end == std::string::npos ? std::string::npos : end - at));
            at = end == std::string::npos ? value.size() : end + 1;
        }
        for (auto& queue : queues) {
            if (!Same(queue.name, fields[2]))
                continue;
            if (queue.printers.empty())
                queue.driver = fields[1];
            else {
                queue.printers += ",";
                queue.destinations += ",";
            }
            queue.printers += printer;
            queue.destinations += fields[0];
        }
    }
    return queues;
}

std::optional<SpoolQueue> FindSpoolQueue(const std::string& name)
{
    for (auto& queue : SpoolQueues())
        if (Same(queue.name, name))
            return queue;
    return std::nullopt;
}

SpoolJobList SpoolJobs()
{
    SnapshotCache& cache = Cache();
    std::lock_guard<std::mutex> hold(cache.lock);
    const char* etc = FileVariable("ETC");
    std::string dir = JobsDirectory();
    UniqueFd state;
    FileStamp stateStamp;
    IndexKey key = CurrentKey(dir, state, stateStamp);
    if (!cache.jobs || cache.dir != dir || !(cache.key == key))
        cache.jobs = MakeSnapshot(LoadJobs(dir, key, state, stateStamp));
    if (!cache.folder.IsOpen() || cache.dir != dir || !(StampOf(cache.folder.Get()) == key.folder)) {
        cache.folder.Reset(open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
        if (cache.folder.IsOpen() && !(StampOf(cache.folder.Get()) == key.folder))
            cache.folder.Reset();  // changed since its stamp was taken: the next question looks again
    }
    cache.etc = etc != nullptr ? std::optional<std::string>(etc) : std::nullopt;
    cache.dir = std::move(dir);
    cache.key = key;
    cache.settled = false;
    cache.state = std::move(state);
    cache.stateStamp = stateStamp;
    return cache.jobs;
}

bool SpoolJobsReadable()
{
    DIR* folder = opendir(JobsDirectory().c_str());
    if (folder == nullptr)
        return errno == ENOENT;
    closedir(folder);
    return true;
}

std::optional<SpoolJob> FindSpoolJob(USHORT id, USHORT* position)
{
    SpoolJobList snapshot;
    {
        SnapshotCache& cache = Cache();
        std::lock_guard<std::mutex> hold(cache.lock);
        if (StillCurrent(cache))
            snapshot = cache.jobs;
    }
    if (!snapshot)
        snapshot = SpoolJobs();
    int32_t at = snapshot->byId.empty() ? -1 : snapshot->byId[id];
    if (at < 0)
        return std::nullopt;
    if (position != nullptr)
        *position = snapshot->positions[static_cast<size_t>(at)];
    return snapshot->jobs[static_cast<size_t>(at)];
}

USHORT AddSpoolJob(SpoolJob& job)
{
    if (job.owner.size() > kSpoolMaxText || job.document.size() > kSpoolMaxText)
        return ERROR_INVALID_PARAMETER;
    auto queue = FindSpoolQueue(job.queue);
    if (!queue)
        return NERR_QNotFound;
    Change change(JobsDirectory());
    if (!change.Held())
        return NERR_SpoolerError;
    const std::string& dir = change.dir;
    uint64_t id = change.state.next == 0 ? 1 : change.state.next;
    struct stat info {};
    for (int tried = 0;; ++tried) {
        if (tried == kSpoolMaxJobId)
            return NERR_SpoolerError;  // every identifier is taken
        if (stat(JobPath(dir, static_cast<USHORT>(id)).c_str(), &info) != 0)
            break;
        id = id == kSpoolMaxJobId ? 1 : id + 1;
    }
    job.id = static_cast<USHORT>(id);
    job.queue = queue->name;
    job.owner = OneLine(job.owner);
    job.document = OneLine(job.document);
    job.sequence = ++change.state.sequence;
    if (job.submitted == 0)
        job.submitted = static_cast<ULONG>(std::time(nullptr));
    if (!WriteWhole(dir, JobPath(dir, job.id), FormatJob(job)))
        return NERR_SpoolerError;
    change.state.next = id == kSpoolMaxJobId ? 1 : id + 1;
    change.Commit({JobChange::Kind::Added, job});
    return NO_ERROR;
}

USHORT DeleteSpoolJob(USHORT id)
{
    Change change(JobsDirectory());
    if (!change.Held())
        return NERR_SpoolerError;
    if (unlink(JobPath(change.dir, id).c_str()) != 0)
        return errno == ENOENT ? NERR_JobNotFound : NERR_SpoolerError;
    SpoolJob removed;
    removed.id = id;
    change.Commit({JobChange::Kind::Removed, removed});
    return NO_ERROR;
}

USHORT SetSpoolJobStatus(USHORT id, USHORT status)
{
    Change change(JobsDirectory());
    if (!change.Held())
        return NERR_SpoolerError;
    auto text = ReadSmallFile(JobPath(change.dir, id), kSpoolMaxJobFile);
    if (!text)
        return NERR_JobNotFound;
    auto job = ParseJob(*text);
    if (!job)
        return NERR_SpoolerError;
    if (job->id != id)
        return NERR_JobNotFound;  // a file under another job's name is no job, as its readers see it
    job->status = status;
    if (!WriteWhole(change.dir, JobPath(change.dir, id), FormatJob(*job)))
        return NERR_SpoolerError;
    change.Commit({JobChange::Kind::Changed, *job});
    return NO_ERROR;
}

USHORT PauseSpoolJob(USHORT id, bool pause)
{
    auto job = FindSpoolJob(id);
    if (!job)
        return NERR_JobNotFound;
    USHORT state = job->status & PRJ_QSTATUS;
    USHORT from = pause ? PRJ_QS_QUEUED : PRJ_QS_PAUSED;
    USHORT to = pause ? PRJ_QS_PAUSED : PRJ_QS_QUEUED;
    if (state == to)
        return NO_ERROR;
    if (state != from)
        return ERROR_ACCESS_DENIED;
    return SetSpoolJobStatus(id, static_cast<USHORT>((job->status & ~PRJ_QSTATUS) | to));
}

namespace {

struct StoreBackend final : SpoolBackend {
    std::vector<SpoolQueue> Queues() override { return SpoolQueues(); }
    std::optional<SpoolQueue> FindQueue(const std::string& name) override { return FindSpoolQueue(name); }
    SpoolJobList Jobs() override { return SpoolJobs(); }
    std::optional<SpoolJob> FindJob(USHORT id, USHORT* position) override { return FindSpoolJob(id, position); }
    USHORT AddJob(SpoolJob& job) override { return AddSpoolJob(job); }
    USHORT DeleteJob(USHORT id) override { return DeleteSpoolJob(id); }
    USHORT PauseJob(USHORT id, bool pause) override { return PauseSpoolJob(id, pause); }
};

}  // namespace

SpoolBackend& StoreSpoolBackend()
{
    static StoreBackend store;
    return store;
}
