// The job queue folder.
#include "server/jobstore.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <cstdlib>
#include <filesystem>
#include <initializer_list>
#include <map>
#include <optional>
#include <utility>
#include <set>
#include <string>
#include <system_error>
#include <tuple>
#include <vector>

#include "platform/fd.h"
#include "platform/spooldir.h"
#include "server/destination.h"
#include "server/parse.h"
#include "server/queueindex.h"

namespace {

// The trailer of a queued job: the octets of its data, of its control files and of its output
// name, in 20, 20 and 4 digits; where its printing began on a regular-file device (B and the
// device's size then in 20 digits, or W and zeros while it has not begun); and a mark.
constexpr const char* kTrailerFormat = "\n%020llu %020llu %04u %c%020llu vantjob\n";
constexpr size_t kTrailerSize = 1 + 20 + 1 + 20 + 1 + 4 + 1 + 1 + 20 + 9;
constexpr size_t kBegunField = 1 + 20 + 1 + 20 + 1 + 4 + 1;  // where the B or W stands in the trailer
constexpr char kBegun = 'B';
constexpr char kNotBegun = 'W';
// The trailer of a job queued by a vant that noted no beginning (read, never written): the three
// sizes and the mark.
constexpr size_t kOldTrailerSize = 1 + 20 + 1 + 20 + 1 + 4 + 9;
constexpr size_t kMaxQueueName = 9999;
// The ending of the file beside the job queue folder (<spool>/queue.number) that holds the last
// job number given, of the file beside a failed job that says why it failed, and of the file
// beside a job handed to CUPS that says where it is there (of each, at most kMaxReasonLength
// octets are read).
constexpr const char* kNumberEnding = ".number";
constexpr const char* kReasonEnding = ".reason";
constexpr const char* kHandOverEnding = ".cups";
constexpr const char* kMemberEnding = ".member";
constexpr size_t kMaxReasonLength = 1024;
// The file beside a job being moved: its data's and control files' sizes, then the new output
// name.
constexpr const char* kMoveEnding = ".move";

// The path `path` without its job ending (that of its state, kQueuedStates).
std::string WithoutEnding(const std::string& path)
{
    for (const QueuedStateEnding& known : kQueuedStates)
        if (path.ends_with(known.ending))
            return path.substr(0, path.size() - std::strlen(known.ending));
    return path;
}

// True when `name` (a path or a file's name) is a queued job's file, in any state.
bool IsJobFile(std::string_view name)
{
    return std::any_of(std::begin(kQueuedStates), std::end(kQueuedStates),
                       [name](const QueuedStateEnding& known) { return name.ends_with(known.ending); });
}

// The ending of the file beside the job queue folder whose presence asks for a check of the
// queue's index (a change could not be kept in it).
constexpr const char* kCheckWantedEnding = ".index-stale";
// The files or rows of the queue one step of its check goes through.
constexpr size_t kCheckStep = 500;

// Every state a job of the folder may be in, and those of the jobs in the queue (not printed).
constexpr std::initializer_list<QueuedState> kEveryState = {QueuedState::Waiting, QueuedState::Failed, QueuedState::Held,
                                                            QueuedState::Printed};
constexpr std::initializer_list<QueuedState> kInQueue = {QueuedState::Waiting, QueuedState::Failed, QueuedState::Held};

// The folder of the queued job's file `path`.
std::string FolderOf(const std::string& path)
{
    return std::filesystem::path(path).parent_path().string();
}

// Asks for a check of the index of job queue folder `folder`: a change could not be kept there.
void WantCheck(const std::string& folder)
{
    UniqueFd(::open((folder + kCheckWantedEnding).c_str(), O_WRONLY | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0640));
}

// The queued job of the index's row `job` in `folder`.
QueuedJob FromIndex(const std::string& folder, const IndexedJob& job)
{
    const auto state = static_cast<QueuedState>(job.state);
    for (const QueuedStateEnding& known : kQueuedStates)
        if (known.state == state)
            return QueuedJob {folder + "/" + job.name + known.ending, job.number, job.output, job.place, state};
    return QueuedJob {folder + "/" + job.name + kJobEnding, job.number, job.output, job.place, QueuedState::Waiting};
}

// The index's row for the queued job in file `path` printing on `output`.
IndexedJob ToIndex(const std::string& path, const std::string& output)
{
    return IndexedJob {QueuedName(path), QueuedJobNumber(path), output, DestinationKey(output),
                       static_cast<int>(QueuedJobState(path))};
}

void RemoveFile(const std::string& path)
{
    std::error_code ignored;
    std::filesystem::remove(path, ignored);
}

// The sizes a queued job's trailer gives.
struct Trailer {
    unsigned long long data = 0;
    unsigned long long control = 0;
    unsigned queue = 0;
    char begun = kNotBegun;
    unsigned long long begunAt = 0;
    size_t length = kTrailerSize;  // the trailer's own octets
};

// The trailer for `sizes`. Returns its text.
std::string TrailerText(const Trailer& sizes)
{
    char text[kTrailerSize + 1];
    std::snprintf(text, sizeof text, kTrailerFormat, sizes.data, sizes.control, sizes.queue, sizes.begun,
                  sizes.begunAt);
    return std::string(text, kTrailerSize);
}

// Reads the trailer at the end of `file`, of either form. Returns true when it is one and its
// sizes add up to the file's size.
bool ReadTrailer(const SpoolFile& file, Trailer& sizes)
{
    for (size_t length : {kTrailerSize, kOldTrailerSize}) {
        std::string text;
        if (file.Size() < length || !file.ReadAt(file.Size() - length, length, text))
            continue;
        char mark[8] = {};
        Trailer read;
        read.length = length;
        bool parsed = length == kTrailerSize
                          ? std::sscanf(text.c_str(), "\n%20llu %20llu %4u %c%20llu %7s\n", &read.data, &read.control,
                                        &read.queue, &read.begun, &read.begunAt, mark) == 6
                          : std::sscanf(text.c_str(), "\n%20llu %20llu %4u %7s\n", &read.data, &read.control,
                                        &read.queue, mark) == 4;
        if (parsed && std::string_view(mark) == "vantjob" && read.control <= kMaxControlFileBytes &&
            read.queue <= kMaxQueueName && (read.begun == kBegun || read.begun == kNotBegun) && read.data > 0 &&
            read.data + read.control + read.queue + length == file.Size()) {
            sizes = read;
            return true;
        }
    }
    return false;
}

// True while `path` still names the open file `file` (it was not renamed or removed meanwhile).
bool StillNamed(const std::string& path, const SpoolFile& file)
{
    std::error_code error;
    return std::filesystem::equivalent(path, "/proc/self/fd/" + std::to_string(file.Fd()), error) && !error;
}

// The files of the queued jobs in folder `folder` whose state is one of `kinds`, in the order
// they were queued. Returns their paths.
std::vector<std::string> QueuedJobPaths(std::initializer_list<QueuedState> kinds,
                                        const std::string& folder = JobQueueDirectory())
{
    std::vector<std::string> paths;
    std::error_code error;
    for (const auto& entry : std::filesystem::directory_iterator(folder, error)) {
        const std::string path = entry.path().string();
        if (IsJobFile(path) && std::find(kinds.begin(), kinds.end(), QueuedJobState(path)) != kinds.end())
            paths.push_back(path);
    }
    std::sort(paths.begin(), paths.end());
    return paths;
}

// The queued jobs of the folder's files, each file opened for its output name: what the index
// answers, where it cannot be used. Returns them, oldest first.
std::vector<QueuedJob> JobsInFolder()
{
    std::vector<QueuedJob> jobs;
    std::map<std::string, std::string> keys;  // by output name: the profile is read once for each
    for (const std::string& path : QueuedJobPaths(kEveryState)) {
        const std::string output = QueuedJobOutput(path);
        if (output.empty())
            continue;
        const std::string& key = keys.try_emplace(output, DestinationKey(output)).first->second;
        jobs.push_back(QueuedJob {path, QueuedJobNumber(path), output, key, QueuedJobState(path)});
    }
    return jobs;
}

// The files of the queued jobs whose state is one of `states`, in the order they were queued.
// Returns their paths.
std::vector<std::string> JobPathsIn(std::initializer_list<QueuedState> states)
{
    const std::string folder = JobQueueDirectory();
    std::vector<std::string> paths;
    for (QueuedState state : states) {
        std::optional<std::vector<IndexedJob>> rows = IndexedJobs(folder, {"", "", SIZE_MAX, static_cast<int>(state)});
        if (!rows)
            return QueuedJobPaths(states, folder);
        for (const IndexedJob& row : *rows)
            paths.push_back(FromIndex(folder, row).path);
    }
    std::sort(paths.begin(), paths.end(),
              [](const std::string& a, const std::string& b) { return QueuedName(a) < QueuedName(b); });
    return paths;
}

// The file of the job named as `path` names it, in whatever state it is now, with the index
// brought in line: the row dropped when the file is gone, its state taken from the file
// otherwise. Returns the file's path, or "" when the job is gone.
std::string Reconcile(const std::string& path)
{
    const std::string folder = FolderOf(path);
    for (const QueuedStateEnding& known : kQueuedStates) {
        const std::string candidate = QueuedStatePath(path, known.state);
        if (::access(candidate.c_str(), F_OK) == 0) {
            if (!IndexJobState(folder, QueuedName(path), static_cast<int>(known.state)))
                WantCheck(folder);
            return candidate;
        }
    }
    UnindexJob(folder, QueuedName(path));
    return "";
}

// Reads the queued job of the open `file`, named `path`, into `Job` (with Flags from
// `settings`), which then owns the file. Returns false when it is no queued job.
bool ReadQueuedJob(const std::string& path, SpoolFile file, const ServerSettings& settings, JobQueueEntry& Job)
{
    Trailer sizes;
    std::string control;
    std::string queue;
    if (!ReadTrailer(file, sizes) || !file.ReadAt(sizes.data, sizes.control, control) ||
        !file.ReadAt(sizes.data + sizes.control, sizes.queue, queue))
        return false;
    Job = NewJob(settings);
    CopyField(Job.Queue, queue);
    Job.ControlFile.Chain.Append(control);
    Job.ControlFile.Size = control.size();
    Job.DataFile.Size = sizes.data;
    Job.DataFile.Received = sizes.data;
    Job.DataFile.Spool = std::move(file);
    Job.Queued.Path = path;
    if (sizes.begun == kBegun)
        Job.Queued.BegunAt = sizes.begunAt;
    ParseControlFile(Job);
    return true;
}

// The file beside the queued job in `path` whose name ends in `ending`.
std::string BesidePath(const std::string& path, const char* ending)
{
    return std::filesystem::path(path).parent_path().string() + "/" + QueuedName(path) + ending;
}

// Writes `text` whole into the file beside the queued job in `path` that ends in `ending`
// (through a temporary name, so that a reader sees the old text or the new one). Returns true.
bool WriteBeside(const std::string& path, const char* ending, const std::string& text)
{
    const std::string target = BesidePath(path, ending);
    const std::string temporary = target + ".new";
    std::FILE* file = std::fopen(temporary.c_str(), "w");
    if (file == nullptr)
        return false;
    bool written = std::fputs(text.c_str(), file) >= 0;
    written = std::fclose(file) == 0 && written;
    std::error_code error;
    if (written)
        std::filesystem::rename(temporary, target, error);
    if (!written || error)
        RemoveFile(temporary);
    return written && !error;
}

// The text of the file beside the queued job in `path` that ends in `ending`, at most
// kMaxReasonLength octets of it; "" when there is none.
std::string ReadBeside(const std::string& path, const char* ending)
{
    std::string text;
    if (std::FILE* file = std::fopen(BesidePath(path, ending).c_str(), "r")) {
        char chunk[256];
        for (size_t got; (got = std::fread(chunk, 1, sizeof chunk, file)) > 0 && text.size() < kMaxReasonLength;)
            text.append(chunk, got);
        std::fclose(file);
    }
    return text.substr(0, kMaxReasonLength);
}

// The number file beside the job queue folder `folder`, locked: whoever holds it gives a job its
// number, its name and its row in the queue's index, so the names are given in the order the jobs
// come to be in the queue and a printer past one job's place never meets an older job after it.
// Returns it (not open when the file cannot be used).
UniqueFd LockQueueEnd(const std::string& folder)
{
    UniqueFd fd(::open((folder + kNumberEnding).c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0644));
    if (fd.IsOpen() && ::flock(fd.Get(), LOCK_EX) != 0)
        return UniqueFd();
    return fd;
}

// The next free job number for a job queued in `folder`, kept in its number file `fd`, locked
// (LockQueueEnd); 0 when the file cannot be used.
unsigned NextJobNumber(const std::string& folder, const UniqueFd& fd)
{
    if (!fd.IsOpen())
        return 0;
    char text[16] = {};
    ssize_t got = ::pread(fd.Get(), text, sizeof text - 1, 0);
    unsigned last = got > 0 ? static_cast<unsigned>(std::strtoul(text, nullptr, 10)) : 0;
    // A number is free when the index has no job of it; where the index cannot be used, when no
    // file of the folder has it.
    std::optional<std::set<unsigned>> listed;
    auto used = [&](unsigned candidate) {
        if (!listed)
            if (std::optional<bool> indexed = IndexedNumberInUse(folder, candidate))
                return *indexed;
        if (!listed) {
            listed.emplace();
            for (const std::string& path : QueuedJobPaths(kEveryState, folder))
                listed->insert(QueuedJobNumber(path));
        }
        return listed->count(candidate) != 0;
    };
    const unsigned span = kLastOwnJobNumber - kFirstOwnJobNumber + 1;
    unsigned number = 0;
    for (unsigned step = 1; step <= span && number == 0; ++step) {
        unsigned candidate = kFirstOwnJobNumber + (last - std::min(last, kFirstOwnJobNumber) + step) % span;
        if (!used(candidate))
            number = candidate;
    }
    int length = std::snprintf(text, sizeof text, "%u\n", number);
    if (number == 0 || ::pwrite(fd.Get(), text, static_cast<size_t>(length), 0) != length ||
        ::ftruncate(fd.Get(), length) != 0)
        return 0;
    return number;
}

// Writes the output name `output` and a new trailer (not begun) behind the data and control
// files that `sizes` give in the open job file `fd`, cutting what followed. Returns true, or
// false with errno set.
bool RewriteTail(int fd, const Trailer& sizes, const std::string& output)
{
    const std::string tail = output + TrailerText(Trailer {sizes.data, sizes.control, static_cast<unsigned>(output.size())});
    const uint64_t at = sizes.data + sizes.control;
    for (size_t done = 0; done < tail.size();) {
        ssize_t wrote = ::pwrite(fd, tail.data() + done, tail.size() - done, static_cast<off_t>(at + done));
        if (wrote < 0 && errno == EINTR)
            continue;
        if (wrote <= 0)
            return false;
        done += static_cast<size_t>(wrote);
    }
    return ::ftruncate(fd, static_cast<off_t>(at + tail.size())) == 0;
}

// Finishes a move of the job in file `path` that the end of a process cut short, as the note
// beside it says (a job whose printer holds it is left for later). Returns nothing.
void FinishMove(const std::string& path)
{
    const std::string note = ReadBeside(path, kMoveEnding);
    if (note.empty())
        return;
    SpoolFile file = SpoolFile::OpenNamed(path);
    if (!file.IsOpen() || !file.Lock() || !StillNamed(path, file))
        return;
    Trailer sizes;
    char output[kMaxQueueName + 1] = {};
    if (std::sscanf(note.c_str(), "%llu %llu %9999[^\n]", &sizes.data, &sizes.control, output) == 3 &&
        sizes.data + sizes.control <= file.Size() && RewriteTail(file.Fd(), sizes, output)) {
        RemoveFile(BesidePath(path, kMoveEnding));
        if (!IndexJob(FolderOf(path), ToIndex(path, output)))
            WantCheck(FolderOf(path));
    }
}

// Puts the queued job in file `path` in state `state` (SetQueuedJobState). Returns Done when it
// is in that state now, Gone when it is gone or could not be renamed.
JobChange ChangeState(const std::string& path, QueuedState state)
{
    const std::string now = SetQueuedJobState(path, state);
    return !now.empty() && QueuedJobState(now) == state ? JobChange::Done : JobChange::Gone;
}

// Opens the queued job in file `path` with its lock, for a change of its state. Returns the
// file (check IsOpen()) and how the change can go: Done when it may be made.
std::pair<SpoolFile, JobChange> TakeForChange(const std::string& path)
{
    SpoolFile file = SpoolFile::OpenNamed(path);
    if (!file.IsOpen())
        return {SpoolFile(), JobChange::Gone};
    if (!file.Lock())
        return {SpoolFile(), JobChange::Busy};
    if (!StillNamed(path, file))
        return {SpoolFile(), JobChange::Gone};
    if (!ReadBeside(path, kHandOverEnding).empty())
        return {SpoolFile(), JobChange::Busy};  // cupsd has it, or is being handed it
    return {std::move(file), JobChange::Done};
}

}  // namespace

bool LoadQueuedJob(const std::string& path, const ServerSettings& settings, JobQueueEntry& Job)
{
    FinishMove(path);
    SpoolFile file = SpoolFile::OpenNamed(path);
    if (!file.IsOpen() && errno == ENOENT) {
        Reconcile(path);  // gone, or in another state: the index follows the folder
        return false;
    }
    if (!file.IsOpen() || !file.Lock() || !StillNamed(path, file))
        return false;
    if (!ReadQueuedJob(path, std::move(file), settings, Job)) {
        RemoveFile(path);
        return false;
    }
    return true;
}

std::string QueuedJobOutput(const std::string& path)
{
    SpoolFile file = SpoolFile::OpenNamed(path);
    Trailer sizes;
    std::string queue;
    if (!file.IsOpen() || !ReadTrailer(file, sizes) || !file.ReadAt(sizes.data + sizes.control, sizes.queue, queue))
        return "";
    return queue;
}

namespace {

// Writes the beginning field of the loaded job's trailer: `mark` and `deviceSize`. Returns true.
bool WriteBegun(JobQueueEntry& Job, char mark, uint64_t deviceSize)
{
    SpoolFile& file = Job.DataFile.Spool;
    char field[1 + 20 + 1];
    std::snprintf(field, sizeof field, "%c%020llu", mark, static_cast<unsigned long long>(deviceSize));
    Trailer sizes;
    return !Job.Queued.Path.empty() && ReadTrailer(file, sizes) && sizes.length == kTrailerSize &&
           file.WriteAt(file.Size() - kTrailerSize + kBegunField, std::string_view(field, sizeof field - 1));
}

// The time of the last change of the file `path`, or nullopt when it is gone.
std::optional<std::chrono::system_clock::time_point> ChangedAt(const std::string& path)
{
    struct stat file {};
    if (::stat(path.c_str(), &file) != 0)
        return std::nullopt;
    return std::chrono::system_clock::time_point(std::chrono::duration_cast<std::chrono::system_clock::duration>(
        std::chrono::seconds(file.st_mtim.tv_sec) + std::chrono::nanoseconds(file.st_mtim.tv_nsec)));
}

}  // namespace

bool NoteJobBegun(JobQueueEntry& Job, uint64_t deviceSize)
{
    if (!WriteBegun(Job, kBegun, deviceSize))
        return false;
    Job.Queued.BegunAt = deviceSize;
    return true;
}

bool ForgetJobBegun(JobQueueEntry& Job)
{
    if (Job.Queued.BegunAt && !WriteBegun(Job, kNotBegun, 0))
        return false;
    Job.Queued.BegunAt.reset();
    return true;
}

bool MarkJobPrinted(JobQueueEntry& Job)
{
    const std::string path = Job.Queued.Path;
    if (path.empty())
        return true;
    if (!ForgetJobBegun(Job))
        return false;
    ::futimens(Job.DataFile.Spool.Fd(), nullptr);  // the time it was printed
    const std::string printed = SetQueuedJobState(path, QueuedState::Printed);
    if (printed.empty() || QueuedJobState(printed) != QueuedState::Printed) {
        errno = printed.empty() ? ENOENT : EIO;
        return false;
    }
    RemoveFile(BesidePath(path, kReasonEnding));
    Job.Queued.Path = printed;
    return true;
}

std::vector<std::string> PrintedJobPaths()
{
    return JobPathsIn({QueuedState::Printed});
}

std::chrono::system_clock::time_point PrintedAt(const std::string& path)
{
    return ChangedAt(path).value_or(std::chrono::system_clock::time_point {});
}

std::string RequeuePrintedJob(const std::string& path)
{
    if (!path.ends_with(kPrintedJobEnding)) {
        errno = EINVAL;
        return "";
    }
    const unsigned number = QueuedJobNumber(path);
    const UniqueFd end = LockQueueEnd(FolderOf(path));  // at the queue's end, as a job queued now
    const std::string waiting = std::filesystem::path(path).parent_path().string() + "/" + OrderedSpoolName() +
                                (number != 0 ? "." + std::to_string(number) : std::string()) + kJobEnding;
    RemoveFile(BesidePath(path, kMemberEnding));  // a pool's job goes to whichever member is free
    std::error_code error;
    std::filesystem::rename(path, waiting, error);
    if (error) {
        errno = error.value();
        return "";
    }
    // A new name at the queue's end: its row goes with it.
    const std::string folder = FolderOf(path);
    UnindexJob(folder, QueuedName(path));
    if (!IndexJob(folder, ToIndex(waiting, QueuedJobOutput(waiting))))
        WantCheck(folder);
    return waiting;
}

bool NoteJobMember(const std::string& path, const std::string& member)
{
    if (!member.empty())
        return WriteBeside(path, kMemberEnding, member);
    std::error_code error;
    std::filesystem::remove(BesidePath(path, kMemberEnding), error);
    return !error;
}

std::string JobMember(const std::string& path)
{
    return ReadBeside(path, kMemberEnding);
}

bool PeekQueuedJob(const std::string& path, JobQueueEntry& Job)
{
    SpoolFile file = SpoolFile::OpenNamed(path);
    return file.IsOpen() && ReadQueuedJob(path, std::move(file), ServerSettings {}, Job);
}

unsigned QueuedJobNumber(const std::string& path)
{
    const std::string name = QueuedName(path);
    size_t dot = name.rfind('.');
    if (dot == std::string::npos || dot + 1 == name.size() ||
        name.find_first_not_of("0123456789", dot + 1) != std::string::npos || name.size() - dot > 7)
        return 0;
    return static_cast<unsigned>(std::stoul(name.substr(dot + 1)));
}

void NoteFailedJobReason(const std::string& path, const std::string& reason)
{
    WriteBeside(path, kReasonEnding, reason);
}

std::string FailedJobReason(const std::string& path)
{
    return ReadBeside(path, kReasonEnding);
}

bool NoteHandOver(const std::string& path, const std::string& note)
{
    if (!note.empty())
        return WriteBeside(path, kHandOverEnding, note);
    std::error_code error;
    std::filesystem::remove(BesidePath(path, kHandOverEnding), error);
    return !error;
}

std::string HandOverNoteText(const std::string& path)
{
    return ReadBeside(path, kHandOverEnding);
}

bool RemoveQueuedJob(const std::string& path)
{
    std::error_code error;
    bool removed = std::filesystem::remove(path, error);
    for (const char* ending : {kReasonEnding, kHandOverEnding, kMoveEnding, kMemberEnding})
        RemoveFile(BesidePath(path, ending));
    if (removed)
        UnindexJob(FolderOf(path), QueuedName(path));
    else if (!error)
        Reconcile(path);  // not there under this name: gone, or in another state now
    return removed;
}

bool JobWithdrawn(const JobQueueEntry& Job)
{
    return !Job.Queued.Path.empty() && !StillNamed(Job.Queued.Path, Job.DataFile.Spool);
}

std::string JobQueueDirectory()
{
    return SpoolDirectory() + "/queue";
}

uint64_t SpoolRoom(const std::string& folder)
{
    FilesystemSpace space = SpaceOf(folder);
    uint64_t margin = std::max(kMinSpoolMargin, space.size / kSpoolMarginDivisor);
    return space.free > margin ? space.free - margin : 0;
}

std::string JobQueueProblem(const std::string& folder)
{
    SpaceOf(folder);  // makes the folder when it is missing
    struct stat info {};
    if (::stat(folder.c_str(), &info) == 0 && !S_ISDIR(info.st_mode))
        return "is no folder";
    if (::access(folder.c_str(), W_OK | X_OK) == 0)
        return "";
    return errno == ENOENT ? "is missing" : std::string("cannot be written: ") + std::strerror(errno);
}

bool EnqueueJob(JobQueueEntry& Job, bool held)
{
    if (Job.Queued.Folder.empty())
        Job.Queued.Folder = JobQueueDirectory();
    SpoolFile& file = Job.DataFile.Spool;
    const std::string control = Job.ControlFile.Chain.Flatten();
    const std::string queue = Job.Queue;
    const std::string trailer =
        TrailerText(Trailer {Job.DataFile.Received, control.size(), static_cast<unsigned>(queue.size())});
    if (file.Size() != Job.DataFile.Received || !file.Append(control + queue + trailer) || !file.Lock())
        return false;
    const UniqueFd end = LockQueueEnd(Job.Queued.Folder);
    const unsigned number = NextJobNumber(Job.Queued.Folder, end);
    const std::string path = Job.Queued.Folder + "/" + OrderedSpoolName() +
                             (number != 0 ? "." + std::to_string(number) : std::string()) +
                             (held ? kHeldJobEnding : kJobEnding);
    if (!file.LinkAs(path))
        return false;
    Job.Queued.Path = path;
    // Whole and named, the job is any printer's to take from now on: the lock goes before its
    // row comes, so a printer that finds the row never finds the job still held (and passes it
    // for a later one). A row never names a file that is not yet there. The file's close, after
    // this, is what the queue's watchers wake on.
    ::flock(file.Fd(), LOCK_UN);
    if (!IndexJob(Job.Queued.Folder, ToIndex(path, queue)))
        WantCheck(Job.Queued.Folder);
    return true;
}

void DequeueJob(JobQueueEntry& Job)
{
    if (Job.Queued.Path.empty())
        return;
    RemoveQueuedJob(Job.Queued.Path);
    Job.Queued.Path.clear();
    Job.DataFile.Spool.CloseInBackground();  // freeing a large job's file never holds up the next job
}

QueuedState QueuedJobState(const std::string& path)
{
    for (const QueuedStateEnding& known : kQueuedStates)
        if (path.ends_with(known.ending))
            return known.state;
    return QueuedState::Waiting;
}

std::string QueuedStatePath(const std::string& path, QueuedState state)
{
    const std::string base = FolderOf(path) + "/" + QueuedName(path);
    for (const QueuedStateEnding& known : kQueuedStates)
        if (known.state == state)
            return base + known.ending;
    return base + kJobEnding;
}

std::string SetQueuedJobState(const std::string& path, QueuedState state)
{
    const std::string now = QueuedStatePath(path, state);
    if (now != path) {
        std::error_code error;
        std::filesystem::rename(path, now, error);
        if (error)
            return Reconcile(path);
    }
    if (!IndexJobState(FolderOf(now), QueuedName(now), static_cast<int>(state)))
        WantCheck(FolderOf(now));
    return now;
}

void MarkJobFailed(JobQueueEntry& Job)
{
    if (Job.Queued.Path.empty())
        return;
    ::futimens(Job.DataFile.Spool.Fd(), nullptr);  // the time of this failure
    if (std::string failed = SetQueuedJobState(Job.Queued.Path, QueuedState::Failed); !failed.empty())
        Job.Queued.Path = failed;
}

void ClearJobFailure(JobQueueEntry& Job)
{
    const std::string& path = Job.Queued.Path;
    if (QueuedJobState(path) != QueuedState::Failed)
        return;
    RemoveFile(BesidePath(path, kReasonEnding));
    if (std::string waiting = SetQueuedJobState(path, QueuedState::Waiting); !waiting.empty())
        Job.Queued.Path = waiting;
}

std::chrono::milliseconds SinceFailed(const std::string& path)
{
    auto failed = ChangedAt(path);
    if (!failed)
        return std::chrono::milliseconds::max();
    return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::system_clock::now() - *failed);
}

std::vector<std::string> WaitingJobPaths()
{
    return JobPathsIn({QueuedState::Waiting});
}

std::vector<std::string> PrintableJobPaths()
{
    return JobPathsIn({QueuedState::Waiting, QueuedState::Failed});
}

std::vector<std::string> FailedJobPaths()
{
    return JobPathsIn({QueuedState::Failed});
}

std::vector<std::string> HeldJobPaths()
{
    return JobPathsIn({QueuedState::Held});
}

std::vector<std::string> AllJobPaths()
{
    return JobPathsIn(kInQueue);
}

std::optional<QueuedJob> NextJobOf(const std::string& place, const std::string& after)
{
    const std::string folder = JobQueueDirectory();
    const std::string name = after.empty() ? "" : QueuedName(after);
    std::optional<IndexedJob> next;  // the first of each printable state's next, by name
    for (QueuedState state : {QueuedState::Waiting, QueuedState::Failed}) {
        auto rows = IndexedJobs(folder, {place, name, 1, static_cast<int>(state)});
        if (!rows) {
            for (QueuedJob& job : JobsInFolder())
                if (job.place == place && (job.state == QueuedState::Waiting || job.state == QueuedState::Failed) &&
                    QueuedName(job.path) > name)
                    return std::move(job);
            return std::nullopt;
        }
        if (!rows->empty() && (!next || rows->front().name < next->name))
            next = rows->front();
    }
    if (!next)
        return std::nullopt;
    return FromIndex(folder, *next);
}

std::vector<QueuedJob> QueuedJobsOf(const std::string& place)
{
    const std::string folder = JobQueueDirectory();
    std::vector<QueuedJob> jobs;
    if (std::optional<std::vector<IndexedJob>> rows = IndexedJobs(folder, IndexRange {place, "", SIZE_MAX, std::nullopt})) {
        for (const IndexedJob& row : *rows)
            jobs.push_back(FromIndex(folder, row));
        return jobs;
    }
    for (QueuedJob& job : JobsInFolder())
        if (job.place == place)
            jobs.push_back(std::move(job));
    return jobs;
}

uint64_t QueuedRank(const QueuedJob& job)
{
    const auto printed = static_cast<int>(QueuedState::Printed);
    if (auto before = IndexedJobsBefore(JobQueueDirectory(), job.place, QueuedName(job.path), printed))
        return *before + 1;
    uint64_t rank = 1;
    for (const QueuedJob& other : JobsInFolder())
        rank += other.place == job.place && other.state != QueuedState::Printed &&
                        QueuedName(other.path) < QueuedName(job.path)
                    ? 1
                    : 0;
    return rank;
}

std::optional<QueuedJob> QueuedJobNumbered(unsigned number)
{
    const std::string folder = JobQueueDirectory();
    if (std::optional<bool> used = IndexedNumberInUse(folder, number)) {
        std::optional<IndexedJob> row = *used ? IndexedJobNumbered(folder, number) : std::nullopt;
        if (!row)
            return std::nullopt;
        return FromIndex(folder, *row);
    }
    for (QueuedJob& job : JobsInFolder())
        if (job.number == number)
            return std::move(job);
    return std::nullopt;
}

std::vector<QueuedCount> QueuedCounts()
{
    std::vector<QueuedCount> counts;
    if (std::optional<std::vector<IndexedCount>> rows = IndexedCounts(JobQueueDirectory())) {
        for (const IndexedCount& row : *rows)
            counts.push_back(QueuedCount {row.place, row.output, static_cast<QueuedState>(row.state), row.jobs});
        return counts;
    }
    std::map<std::tuple<std::string, std::string, QueuedState>, uint64_t> tally;
    for (const QueuedJob& job : JobsInFolder())
        ++tally[{job.place, job.output, job.state}];
    for (const auto& [key, jobs] : tally)
        counts.push_back(QueuedCount {std::get<0>(key), std::get<1>(key), std::get<2>(key), jobs});
    return counts;
}

uint64_t PrintableJobsOf(const std::string& place)
{
    uint64_t jobs = 0;
    if (std::optional<std::vector<IndexedCount>> rows = IndexedCounts(JobQueueDirectory(), place)) {
        for (const IndexedCount& row : *rows)
            if (row.state == static_cast<int>(QueuedState::Waiting) || row.state == static_cast<int>(QueuedState::Failed))
                jobs += row.jobs;
        return jobs;
    }
    for (const QueuedJob& job : JobsInFolder())
        jobs += job.place == place && (job.state == QueuedState::Waiting || job.state == QueuedState::Failed) ? 1 : 0;
    return jobs;
}

QueueChanges::QueueChanges()
{
    if (std::optional<uint64_t> stamp = IndexedStamp(JobQueueDirectory())) {
        stamp_ = *stamp;
        known_ = true;
    }
}

std::vector<std::pair<std::string, std::string>> QueueChanges::Since()
{
    if (known_) {
        if (auto changes = IndexedChangesSince(JobQueueDirectory(), stamp_))
            return *changes;
    } else if (std::optional<uint64_t> stamp = IndexedStamp(JobQueueDirectory())) {
        stamp_ = *stamp;  // what came before it is among the places of every job, below
        known_ = true;
    }
    std::map<std::string, std::string> places;
    for (const QueuedCount& count : QueuedCounts())
        places.try_emplace(count.place, count.output);
    return {places.begin(), places.end()};
}

QueueCheck::QueueCheck() : folder_(JobQueueDirectory())
{
    RemoveFile(folder_ + kCheckWantedEnding);  // a change not kept from now on asks again
    dir_ = ::opendir(folder_.c_str());
}

QueueCheck::~QueueCheck()
{
    if (dir_ != nullptr)
        ::closedir(static_cast<DIR*>(dir_));
}

bool QueueCheck::Step()
{
    switch (phase_) {
    case Phase::Files: {
        // Every job file has its row: those without are read and added.
        std::vector<std::string> names;
        while (dir_ != nullptr && names.size() < kCheckStep) {
            const dirent* entry = ::readdir(static_cast<DIR*>(dir_));
            if (entry == nullptr) {
                ::closedir(static_cast<DIR*>(dir_));
                dir_ = nullptr;
                break;
            }
            if (IsJobFile(entry->d_name))
                names.push_back(entry->d_name);
        }
        std::vector<std::string> queued;
        for (const std::string& name : names)
            queued.push_back(QueuedName(name));
        std::optional<std::vector<bool>> known = IndexedNames(folder_, queued);
        if (!known)
            return false;  // no index to check: the store looks at the folder itself
        for (size_t i = 0; i < names.size(); ++i) {
            if ((*known)[i])
                continue;
            const std::string path = folder_ + "/" + names[i];
            const std::string output = QueuedJobOutput(path);
            if (!output.empty()) {
                IndexJob(folder_, ToIndex(path, output));
            } else if (::access(path.c_str(), F_OK) == 0) {
                JobQueueEntry none;
                LoadQueuedJob(path, ServerSettings {}, none);  // removes what is no queued job
            }
        }
        if (dir_ == nullptr)
            phase_ = Phase::Rows;
        return true;
    }
    case Phase::Rows: {
        // Every row has its file, in the state the row says.
        std::optional<std::vector<IndexedJob>> rows = IndexedJobs(folder_, {"", after_, kCheckStep, std::nullopt});
        if (!rows)
            return false;
        for (const IndexedJob& row : *rows) {
            const QueuedJob job = FromIndex(folder_, row);
            if (::access(job.path.c_str(), F_OK) != 0)
                Reconcile(job.path);
        }
        if (!rows->empty())
            after_ = rows->back().name;
        else
            phase_ = Phase::Places;
        return true;
    }
    case Phase::Places:
        // Each output name leads where the profile says now.
        for (const QueuedCount& count : QueuedCounts())
            if (const std::string now = DestinationKey(count.output); now != count.place)
                IndexMovePlace(folder_, count.place, count.output, now);
        IndexChecked(folder_);
        phase_ = Phase::Done;
        return false;
    case Phase::Done:
        break;
    }
    return false;
}

bool QueueCheckWanted()
{
    const std::string folder = JobQueueDirectory();
    if (::access((folder + kCheckWantedEnding).c_str(), F_OK) == 0)
        return true;
    std::optional<bool> checked = IndexWasChecked(folder);
    return checked && !*checked;
}

void CheckQueue()
{
    QueueCheck check;
    while (check.Step()) {
    }
}

std::string QueuedName(const std::string& path)
{
    return WithoutEnding(std::filesystem::path(path).filename().string());
}

std::chrono::system_clock::time_point QueuedTime(const std::string& path)
{
    const std::string name = QueuedName(path);
    const long long nanoseconds = std::strtoll(name.substr(0, name.find('-')).c_str(), nullptr, 10);
    return std::chrono::system_clock::time_point(
        std::chrono::duration_cast<std::chrono::system_clock::duration>(std::chrono::nanoseconds(nanoseconds)));
}

std::string HeldJobPath(const std::string& path, bool held)
{
    return WithoutEnding(path) + (held ? kHeldJobEnding : kJobEnding);
}

JobChange HoldQueuedJob(const std::string& path)
{
    if (QueuedJobState(path) == QueuedState::Held)
        return std::filesystem::exists(path) ? JobChange::Unchanged : JobChange::Gone;
    auto [file, change] = TakeForChange(path);
    if (change != JobChange::Done)
        return change;
    return ChangeState(path, QueuedState::Held);
}

JobChange ReleaseQueuedJob(const std::string& path)
{
    if (QueuedJobState(path) != QueuedState::Held)
        return std::filesystem::exists(path) ? JobChange::Unchanged : JobChange::Gone;
    auto [file, change] = TakeForChange(path);
    if (change != JobChange::Done)
        return change;
    RemoveFile(BesidePath(path, kReasonEnding));
    return ChangeState(path, QueuedState::Waiting);
}

JobChange MoveQueuedJob(const std::string& path, const std::string& output)
{
    auto [file, change] = TakeForChange(path);
    if (change != JobChange::Done)
        return change;
    Trailer sizes;
    std::string queue;
    if (!ReadTrailer(file, sizes) || !file.ReadAt(sizes.data + sizes.control, sizes.queue, queue))
        return JobChange::Gone;
    if (queue == output)
        return JobChange::Unchanged;
    // The note first: a move cut short after it is finished by the next LoadQueuedJob.
    char head[48];
    std::snprintf(head, sizeof head, "%llu %llu ", sizes.data, sizes.control);
    if (output.empty() || output.size() > kMaxQueueName || output.find('\n') != std::string::npos ||
        !WriteBeside(path, kMoveEnding, head + output) || !RewriteTail(file.Fd(), sizes, output))
        return JobChange::Busy;
    RemoveFile(BesidePath(path, kMoveEnding));
    std::string now = path;
    if (QueuedJobState(path) == QueuedState::Failed) {  // its failure was the old output's
        RemoveFile(BesidePath(path, kReasonEnding));
        std::error_code error;
        std::filesystem::rename(path, HeldJobPath(path, false), error);
        if (!error)
            now = HeldJobPath(path, false);
    }
    if (!IndexJob(FolderOf(now), ToIndex(now, output)))
        WantCheck(FolderOf(now));
    return JobChange::Done;
}
