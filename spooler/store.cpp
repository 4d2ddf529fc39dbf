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
#include <cctype>
#include <map>
#include <cerrno>
#include <cstdlib>
#include <ctime>
#include <time.h>
#include <mutex>

#include "spooler/pmspl.h"
#include "platform/profile.h"

namespace {

constexpr const char* kStateFile = "state";  // next=, sequence=, generation=
constexpr const char* kLockFile = ".lock";
constexpr mode_t kSpoolFolderMode = 0775;  // folders made for the jobs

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

// The whole of a small file, or nullopt when it cannot be read or exceeds `limit` octets.
std::optional<std::string> ReadSmallFile(const std::string& path, size_t limit)
{
    int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return std::nullopt;
    std::string text;
    char chunk[1024];
    for (;;) {
        ssize_t got = read(fd, chunk, sizeof chunk);
        if (got < 0 && errno == EINTR)
            continue;
        if (got <= 0 || text.size() + static_cast<size_t>(got) > limit) {
            close(fd);
            if (got == 0)
                return text;
            return std::nullopt;
        }
        text.append(chunk, static_cast<size_t>(got));
    }
}

// The value of `key` in "key=value" lines, or nullopt.
std::optional<std::string> Field(const std::string& text, const std::string& key)
{
    size_t at = 0;
    while (at < text.size()) {
        size_t end = text.find('\n', at);
        if (end == std::string::npos)
            end = text.size();
        if (text.compare(at, key.size(), key) == 0 && at + key.size() < end && text[at + key.size()] == '=')
            return text.substr(at + key.size() + 1, end - at - key.size() - 1);
        at = end + 1;
    }
    return std::nullopt;
}

// A decimal number field no larger than `max`, or nullopt.
std::optional<uint64_t> NumberField(const std::string& text, const std::string& key, uint64_t max)
{
    auto value = Field(text, key);
    if (!value || value->empty() || value->size() > 20)
        return std::nullopt;
    uint64_t number = 0;
    for (char c : *value) {
        if (c < '0' || c > '9')
            return std::nullopt;
        number = number * 10 + static_cast<uint64_t>(c - '0');
        if (number > max)
            return std::nullopt;
    }
    return number;
}

// The job a job file describes, or nullopt when a field is missing or out of range.
std::optional<SpoolJob> ParseJob(const std::string& text)
{
    SpoolJob job;
    auto id = NumberField(text, "id", kSpoolMaxJobId);
    auto size = NumberField(text, "size", 0xFFFFFFFFu);
    auto status = NumberField(text, "status", 0xFFFF);
    auto submitted = NumberField(text, "submitted", 0xFFFFFFFFu);
    auto sequence = NumberField(text, "sequence", UINT64_MAX / 10);
    auto queue = Field(text, "queue");
    if (!id || *id == 0 || !size || !status || !submitted || !sequence || !queue)
        return std::nullopt;
    job.id = static_cast<USHORT>(*id);
    job.queue = *queue;
    job.owner = Field(text, "owner").value_or("");
    job.document = Field(text, "document").value_or("");
    job.size = static_cast<ULONG>(*size);
    job.status = static_cast<USHORT>(*status);
    job.submitted = static_cast<ULONG>(*submitted);
    job.sequence = *sequence;
    return job;
}

// The text of a job file for `job`.
std::string FormatJob(const SpoolJob& job)
{
    return "id=" + std::to_string(job.id) + "\nqueue=" + job.queue + "\nowner=" + job.owner +
           "\ndocument=" + job.document + "\nsize=" + std::to_string(job.size) +
           "\nstatus=" + std::to_string(job.status) + "\nsubmitted=" + std::to_string(job.submitted) +
           "\nsequence=" + std::to_string(job.sequence) + "\n";
}

// Writes `text` to `path` through a temporary file in the same folder and a rename. Returns true
// when the file is in place.
bool WriteWhole(const std::string& dir, const std::string& path, const std::string& text)
{
    std::string temp = dir + "/.tmp." + std::to_string(getpid()) + "." + path.substr(dir.size() + 1);
    int fd = open(temp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0664);
    if (fd < 0)
        return false;
    bool ok = write(fd, text.data(), text.size()) == static_cast<ssize_t>(text.size());
    ok = close(fd) == 0 && ok;
    if (ok && rename(temp.c_str(), path.c_str()) == 0)
        return true;
    unlink(temp.c_str());
    return false;
}

// Holds the spooler's lock file (an exclusive flock) while alive.
struct SpoolLock {
    int fd = -1;
    explicit SpoolLock(const std::string& dir)
    {
        if (!MakeDirectories(dir, kSpoolFolderMode))
            return;
        fd = open((dir + "/" + kLockFile).c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0664);
        if (fd >= 0 && flock(fd, LOCK_EX) != 0) {
            close(fd);
            fd = -1;
        }
    }
    ~SpoolLock()
    {
        if (fd >= 0)
            close(fd);
    }
    SpoolLock(const SpoolLock&) = delete;
    SpoolLock& operator=(const SpoolLock&) = delete;
    bool Held() const { return fd >= 0; }
};

struct SpoolState {
    uint64_t next = 1;
    uint64_t sequence = 0;
    uint64_t generation = 0;
};

// The state file of `dir` (defaults when it is missing).
SpoolState ReadState(const std::string& dir)
{
    SpoolState state;
    if (auto text = ReadSmallFile(dir + "/" + kStateFile, kSpoolMaxJobFile)) {
        state.next = NumberField(*text, "next", kSpoolMaxJobId).value_or(1);
        state.sequence = NumberField(*text, "sequence", UINT64_MAX / 10).value_or(0);
        state.generation = NumberField(*text, "generation", UINT64_MAX / 10).value_or(0);
    }
    return state;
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

// A file's identity and last change, as stat tells them.
struct FileStamp {
    uint64_t inode = 0;
    int64_t size = -1;
    int64_t seconds = 0;
    int64_t nanoseconds = 0;
    bool operator==(const FileStamp&) const = default;
};

FileStamp StampOf(const std::string& path)
{
    FileStamp stamp;
    struct stat info {};
    if (stat(path.c_str(), &info) == 0)
        stamp = {info.st_ino, info.st_size, info.st_ctim.tv_sec, info.st_ctim.tv_nsec};
    return stamp;
}

// What a snapshot was read from: the folder, the generation of the changes made through the
// spooler, and the folder's own change time, size and identity (which also move when a job
// file is removed or renamed by hand).
struct SnapshotKey {
    std::string dir;
    uint64_t generation = 0;
    FileStamp folder;
    bool operator==(const SnapshotKey&) const = default;
};

// The key's text in the first line of the index file.
std::string KeyLine(const SnapshotKey& key)
{
    return "generation=" + std::to_string(key.generation) + " inode=" + std::to_string(key.folder.inode) +
           " size=" + std::to_string(key.folder.size) + " seconds=" + std::to_string(key.folder.seconds) +
           " nanoseconds=" + std::to_string(key.folder.nanoseconds) + "\n";
}

// A change less than this long before a stamp was taken may be followed by another within the
// same tick of the file system's clock, which the stamp would not show: such stamps are no
// proof that nothing changed.
constexpr int64_t kUnsettledNs = 100'000'000;

bool Settled(const FileStamp& stamp)
{
    timespec now {};
    clock_gettime(CLOCK_REALTIME, &now);
    return (now.tv_sec - stamp.seconds) * 1'000'000'000LL + (now.tv_nsec - stamp.nanoseconds) > kUnsettledNs;
}

// The last snapshot read, what it was read from, and the stamps of the folder and of its state
// file then: while both are unchanged and were settled, the snapshot holds without reading the
// state file again.
std::mutex CacheLock;
SpoolJobList Cached;
SnapshotKey CachedKey;
FileStamp CachedState;
bool CachedSettled = false;

// Builds the snapshot of `jobs` (in any order). Returns it.
SpoolJobList MakeSnapshot(std::vector<SpoolJob> jobs)
{
    auto snapshot = std::make_shared<SpoolSnapshot>();
    std::sort(jobs.begin(), jobs.end(), [](const SpoolJob& a, const SpoolJob& b) {
        return a.sequence != b.sequence ? a.sequence < b.sequence : a.id < b.id;
    });
    snapshot->jobs = std::move(jobs);
    snapshot->byId.assign(size_t {kSpoolMaxJobId} + 1, -1);
    std::map<std::string, USHORT> counts;  // jobs so far of each queue, by its name in capitals
    for (size_t i = 0; i < snapshot->jobs.size(); ++i) {
        std::string queue = snapshot->jobs[i].queue;
        for (char& c : queue)
            c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
        snapshot->positions.push_back(++counts[queue]);
        snapshot->byId[snapshot->jobs[i].id] = static_cast<int32_t>(i);
    }
    return snapshot;
}

// Reads every job file of `dir`. Returns the jobs.
std::vector<SpoolJob> ScanJobs(const std::string& dir)
{
    std::vector<SpoolJob> jobs;
    if (DIR* folder = opendir(dir.c_str())) {
        while (dirent* entry = readdir(folder)) {
            std::string name = entry->d_name;
            if (name.empty() || name[0] == '.' || name.size() < 5 || name.compare(name.size() - 4, 4, ".job") != 0)
                continue;
            // A job removed since the folder was listed is simply not there any more.
            auto text = ReadSmallFile(dir + "/" + name, kSpoolMaxJobFile);
            if (!text)
                continue;
            auto job = ParseJob(*text);
            if (job && name == std::to_string(job->id) + ".job")
                jobs.push_back(*job);
        }
        closedir(folder);
    }
    return jobs;
}

// The index of the job folder `dir`: every job's record, read by a scan of the folder, with the
// key of that scan in its first line, beside the folder (so that writing it changes nothing the
// key depends on). A process that starts finds the jobs there in one read instead of one per
// job file.
std::string IndexPath(const std::string& dir)
{
    return dir + ".index";
}

// A folder of fewer jobs is scanned as quickly as an index is read: it has none.
constexpr size_t kIndexedJobs = 100;
// The most octets an index may hold: a record of every identifier.
constexpr size_t kMaxIndexFile = (size_t {kSpoolMaxJobId} + 1) * (kSpoolMaxJobFile + 1);

// The jobs of the index of `key`'s folder when it was made under that very key, else nullopt.
std::optional<std::vector<SpoolJob>> ReadIndex(const SnapshotKey& key)
{
    auto text = ReadSmallFile(IndexPath(key.dir), kMaxIndexFile);
    std::string first = KeyLine(key);
    if (!text || text->compare(0, first.size(), first) != 0)
        return std::nullopt;
    std::vector<SpoolJob> jobs;
    // The records follow, each ending in an empty line.
    for (size_t at = first.size(); at < text->size();) {
        size_t end = text->find("\n\n", at);
        if (end == std::string::npos)
            return std::nullopt;
        auto job = ParseJob(text->substr(at, end + 1 - at));
        if (!job)
            return std::nullopt;
        jobs.push_back(*job);
        at = end + 2;
    }
    return jobs;
}

// Writes the index of `key`'s folder (a failure leaves the next reader to scan again).
void WriteIndex(const SnapshotKey& key, const std::vector<SpoolJob>& jobs)
{
    std::string text = KeyLine(key);
    for (const SpoolJob& job : jobs)
        text += FormatJob(job) + "\n";
    std::string path = IndexPath(key.dir);
    WriteWhole(path.substr(0, path.find_last_of('/')), path, text);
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
    const std::string dir = JobsDirectory();
    FileStamp folder = StampOf(dir);
    FileStamp stateFile = StampOf(dir + "/" + kStateFile);
    std::lock_guard<std::mutex> hold(CacheLock);
    if (Cached && CachedSettled && CachedKey.dir == dir && CachedKey.folder == folder && CachedState == stateFile)
        return Cached;
    // The key is taken before the folder is read: a change during the scan leaves the snapshot
    // under the older key, so the next call reads again.
    SnapshotKey key {dir, ReadState(dir).generation, folder};
    if (!Cached || !(CachedKey == key)) {
        auto jobs = ReadIndex(key);
        if (!jobs) {
            jobs = ScanJobs(dir);
            if (jobs->size() >= kIndexedJobs)
                WriteIndex(key, *jobs);
        }
        Cached = MakeSnapshot(std::move(*jobs));
        CachedKey = key;
    }
    CachedState = stateFile;
    CachedSettled = Settled(folder) && Settled(stateFile);
    return Cached;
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
    auto snapshot = SpoolJobs();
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
    std::string dir = JobsDirectory();
    SpoolLock lock(dir);
    if (!lock.Held())
        return NERR_SpoolerError;
    SpoolState state = ReadState(dir);
    uint64_t id = state.next == 0 ? 1 : state.next;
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
    job.sequence = ++state.sequence;
    if (job.submitted == 0)
        job.submitted = static_cast<ULONG>(std::time(nullptr));
    if (!WriteWhole(dir, JobPath(dir, job.id), FormatJob(job)))
        return NERR_SpoolerError;
    state.next = id == kSpoolMaxJobId ? 1 : id + 1;
    WriteState(dir, state);
    return NO_ERROR;
}

USHORT DeleteSpoolJob(USHORT id)
{
    std::string dir = JobsDirectory();
    SpoolLock lock(dir);
    if (!lock.Held())
        return NERR_SpoolerError;
    if (unlink(JobPath(dir, id).c_str()) != 0)
        return errno == ENOENT ? NERR_JobNotFound : NERR_SpoolerError;
    WriteState(dir, ReadState(dir));
    return NO_ERROR;
}

USHORT SetSpoolJobStatus(USHORT id, USHORT status)
{
    std::string dir = JobsDirectory();
    SpoolLock lock(dir);
    if (!lock.Held())
        return NERR_SpoolerError;
    auto text = ReadSmallFile(JobPath(dir, id), kSpoolMaxJobFile);
    if (!text)
        return NERR_JobNotFound;
    auto job = ParseJob(*text);
    if (!job)
        return NERR_SpoolerError;
    job->status = status;
    if (!WriteWhole(dir, JobPath(dir, id), FormatJob(*job)))
        return NERR_SpoolerError;
    WriteState(dir, ReadState(dir));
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
