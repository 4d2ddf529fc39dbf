// The job queue folder.
#include "server/jobstore.h"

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
#include <optional>
#include <utility>
#include <set>
#include <string>
#include <system_error>
#include <vector>

#include "platform/fd.h"
#include "platform/spooldir.h"
#include "server/parse.h"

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
// The file beside a job being moved (its data's and control files' sizes, then the new output
// name), and the count of moves beside the queue folder (<spool>/queue.moves).
constexpr const char* kMoveEnding = ".move";
constexpr const char* kMovesEnding = ".moves";

// What state a queued job's file is in, by its ending.
enum class JobKind { Waiting, Failed, Held, Printed };

JobKind KindOf(const std::string& path)
{
    if (path.ends_with(kPrintedJobEnding))
        return JobKind::Printed;
    if (path.ends_with(kHeldJobEnding))
        return JobKind::Held;
    return path.ends_with(kFailedJobEnding) ? JobKind::Failed : JobKind::Waiting;
}

// The path `path` without its job ending (".job", ".failed.job", ".held.job", ".printed").
std::string WithoutEnding(const std::string& path)
{
    for (const char* ending : {kFailedJobEnding, kHeldJobEnding, kJobEnding, kPrintedJobEnding})
        if (path.ends_with(ending))
            return path.substr(0, path.size() - std::strlen(ending));
    return path;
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
std::vector<std::string> QueuedJobPaths(std::initializer_list<JobKind> kinds,
                                        const std::string& folder = JobQueueDirectory())
{
    std::vector<std::string> paths;
    std::error_code error;
    for (const auto& entry : std::filesystem::directory_iterator(folder, error)) {
        const std::string path = entry.path().string();
        if ((path.ends_with(kJobEnding) || path.ends_with(kPrintedJobEnding)) &&
            std::find(kinds.begin(), kinds.end(), KindOf(path)) != kinds.end())
            paths.push_back(path);
    }
    std::sort(paths.begin(), paths.end());
    return paths;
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

// The next free job number for a job queued in `folder`, taken under the lock of the number file
// beside it; 0 when the file cannot be used.
unsigned NextJobNumber(const std::string& folder)
{
    UniqueFd fd(::open((folder + kNumberEnding).c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0644));
    if (!fd.IsOpen() || ::flock(fd.Get(), LOCK_EX) != 0)
        return 0;
    char text[16] = {};
    ssize_t got = ::pread(fd.Get(), text, sizeof text - 1, 0);
    unsigned last = got > 0 ? static_cast<unsigned>(std::strtoul(text, nullptr, 10)) : 0;
    std::set<unsigned> used;
    for (const std::string& path : QueuedJobPaths({JobKind::Waiting, JobKind::Failed, JobKind::Held, JobKind::Printed}, folder))
        used.insert(QueuedJobNumber(path));
    const unsigned span = kLastOwnJobNumber - kFirstOwnJobNumber + 1;
    unsigned number = 0;
    for (unsigned step = 1; step <= span && number == 0; ++step) {
        unsigned candidate = kFirstOwnJobNumber + (last - std::min(last, kFirstOwnJobNumber) + step) % span;
        if (used.count(candidate) == 0)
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
        sizes.data + sizes.control <= file.Size() && RewriteTail(file.Fd(), sizes, output))
        RemoveFile(BesidePath(path, kMoveEnding));
}

// Counts one more move in the count beside the queue folder `folder`.
void CountMove(const std::string& folder)
{
    UniqueFd fd(::open((folder + kMovesEnding).c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0644));
    if (!fd.IsOpen() || ::flock(fd.Get(), LOCK_EX) != 0)
        return;
    char text[24] = {};
    ssize_t got = ::pread(fd.Get(), text, sizeof text - 1, 0);
    const unsigned long long count = (got > 0 ? std::strtoull(text, nullptr, 10) : 0) + 1;
    const int length = std::snprintf(text, sizeof text, "%llu\n", count);
    if (::pwrite(fd.Get(), text, static_cast<size_t>(length), 0) != length || ::ftruncate(fd.Get(), length) != 0)
        return;  // a count not kept: a reader then looks again at the next move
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
    const std::string printed = WithoutEnding(path) + kPrintedJobEnding;
    std::error_code error;
    std::filesystem::rename(path, printed, error);
    if (error) {
        errno = error.value();
        return false;
    }
    RemoveFile(BesidePath(path, kReasonEnding));
    Job.Queued.Path = printed;
    return true;
}

std::vector<std::string> PrintedJobPaths()
{
    return QueuedJobPaths({JobKind::Printed});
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
    const std::string waiting = std::filesystem::path(path).parent_path().string() + "/" + OrderedSpoolName() +
                                (number != 0 ? "." + std::to_string(number) : std::string()) + kJobEnding;
    RemoveFile(BesidePath(path, kMemberEnding));  // a pool's job goes to whichever member is free
    std::error_code error;
    std::filesystem::rename(path, waiting, error);
    if (error) {
        errno = error.value();
        return "";
    }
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
    const unsigned number = NextJobNumber(Job.Queued.Folder);
    const std::string path = Job.Queued.Folder + "/" + OrderedSpoolName() +
                             (number != 0 ? "." + std::to_string(number) : std::string()) +
                             (held ? kHeldJobEnding : kJobEnding);
    if (file.Size() != Job.DataFile.Received || !file.Append(control + queue + trailer) || !file.Lock() ||
        !file.LinkAs(path))
        return false;
    Job.Queued.Path = path;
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

void MarkJobFailed(JobQueueEntry& Job)
{
    const std::string& path = Job.Queued.Path;
    if (path.empty())
        return;
    ::futimens(Job.DataFile.Spool.Fd(), nullptr);  // the time of this failure
    if (path.ends_with(kFailedJobEnding))
        return;
    std::string failed = path.substr(0, path.size() - std::strlen(kJobEnding)) + kFailedJobEnding;
    std::error_code error;
    std::filesystem::rename(path, failed, error);
    if (!error)
        Job.Queued.Path = failed;
}

void ClearJobFailure(JobQueueEntry& Job)
{
    const std::string& path = Job.Queued.Path;
    if (!path.ends_with(kFailedJobEnding))
        return;
    RemoveFile(BesidePath(path, kReasonEnding));
    std::string waiting = path.substr(0, path.size() - std::strlen(kFailedJobEnding)) + kJobEnding;
    std::error_code error;
    std::filesystem::rename(path, waiting, error);
    if (!error)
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
    return QueuedJobPaths({JobKind::Waiting});
}

std::vector<std::string> PrintableJobPaths()
{
    return QueuedJobPaths({JobKind::Waiting, JobKind::Failed});
}

std::vector<std::string> FailedJobPaths()
{
    return QueuedJobPaths({JobKind::Failed});
}

std::vector<std::string> HeldJobPaths()
{
    return QueuedJobPaths({JobKind::Held});
}

std::vector<std::string> AllJobPaths()
{
    return QueuedJobPaths({JobKind::Waiting, JobKind::Failed, JobKind::Held});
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
    if (KindOf(path) == JobKind::Held)
        return std::filesystem::exists(path) ? JobChange::Unchanged : JobChange::Gone;
    auto [file, change] = TakeForChange(path);
    if (change != JobChange::Done)
        return change;
    std::error_code error;
    std::filesystem::rename(path, HeldJobPath(path, true), error);
    return error ? JobChange::Gone : JobChange::Done;
}

JobChange ReleaseQueuedJob(const std::string& path)
{
    if (KindOf(path) != JobKind::Held)
        return std::filesystem::exists(path) ? JobChange::Unchanged : JobChange::Gone;
    auto [file, change] = TakeForChange(path);
    if (change != JobChange::Done)
        return change;
    RemoveFile(BesidePath(path, kReasonEnding));
    std::error_code error;
    std::filesystem::rename(path, HeldJobPath(path, false), error);
    return error ? JobChange::Gone : JobChange::Done;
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
    if (KindOf(path) == JobKind::Failed) {  // its failure was the old output's
        RemoveFile(BesidePath(path, kReasonEnding));
        std::error_code error;
        std::filesystem::rename(path, HeldJobPath(path, false), error);
    }
    CountMove(std::filesystem::path(path).parent_path().string());
    return JobChange::Done;
}

unsigned long long JobMoveCount()
{
    char text[24] = {};
    UniqueFd fd(::open((JobQueueDirectory() + kMovesEnding).c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW));
    ssize_t got = fd.IsOpen() ? ::pread(fd.Get(), text, sizeof text - 1, 0) : 0;
    return got > 0 ? std::strtoull(text, nullptr, 10) : 0;
}
