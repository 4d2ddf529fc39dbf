// The job queue folder.
#include "server/jobqueue.h"

#include <sys/stat.h>

#include <algorithm>
#include <chrono>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <string>
#include <system_error>
#include <vector>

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
constexpr size_t kMaxQueueName = 9999;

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
};

// The trailer for `sizes`. Returns its text.
std::string TrailerText(const Trailer& sizes)
{
    char text[kTrailerSize + 1];
    std::snprintf(text, sizeof text, kTrailerFormat, sizes.data, sizes.control, sizes.queue, sizes.begun,
                  sizes.begunAt);
    return std::string(text, kTrailerSize);
}

// Reads the trailer at the end of `file`. Returns true when it is one and its sizes add up to
// the file's size.
bool ReadTrailer(const SpoolFile& file, Trailer& sizes)
{
    std::string text;
    if (file.Size() < kTrailerSize || !file.ReadAt(file.Size() - kTrailerSize, kTrailerSize, text))
        return false;
    char mark[8] = {};
    if (std::sscanf(text.c_str(), "\n%20llu %20llu %4u %c%20llu %7s\n", &sizes.data, &sizes.control, &sizes.queue,
                    &sizes.begun, &sizes.begunAt, mark) != 6 ||
        std::string_view(mark) != "vantjob" || sizes.control > kMaxControlFileBytes || sizes.queue > kMaxQueueName ||
        (sizes.begun != kBegun && sizes.begun != kNotBegun))
        return false;
    return sizes.data + sizes.control + sizes.queue + kTrailerSize == file.Size() && sizes.data > 0;
}

// True while `path` still names the open file `file` (it was not renamed or removed meanwhile).
bool StillNamed(const std::string& path, const SpoolFile& file)
{
    std::error_code error;
    return std::filesystem::equivalent(path, "/proc/self/fd/" + std::to_string(file.Fd()), error) && !error;
}

// The files in the job queue folder whose names end in `ending` and, unless it is empty, not
// in `unless`, in the order they were queued. Returns their paths.
std::vector<std::string> PathsEnding(const std::string& ending, const std::string& unless)
{
    std::vector<std::string> paths;
    std::error_code error;
    for (const auto& entry : std::filesystem::directory_iterator(JobQueueDirectory(), error)) {
        const std::string path = entry.path().string();
        if (path.ends_with(ending) && (unless.empty() || !path.ends_with(unless)))
            paths.push_back(path);
    }
    std::sort(paths.begin(), paths.end());
    return paths;
}

}  // namespace

bool LoadQueuedJob(const std::string& path, const ServerSettings& settings, JobQueueEntry& Job)
{
    SpoolFile file = SpoolFile::OpenNamed(path);
    if (!file.IsOpen() || !file.Lock() || !StillNamed(path, file))
        return false;
    Trailer sizes;
    std::string control;
    std::string queue;
    if (!ReadTrailer(file, sizes) || !file.ReadAt(sizes.data, sizes.control, control) ||
        !file.ReadAt(sizes.data + sizes.control, sizes.queue, queue)) {
        RemoveFile(path);
        return false;
    }
    Job = NewJob(settings);
    CopyField(Job.Queue, queue);
    Job.ControlFile.Chain.append(control);
    Job.ControlFile.Size = control.size();
    Job.DataFile.Size = sizes.data;
    Job.DataFile.Received = sizes.data;
    Job.DataFile.Spool = std::move(file);
    Job.Queued.Path = path;
    if (sizes.begun == kBegun)
        Job.Queued.BegunAt = sizes.begunAt;
    ParseControlFile(Job, false);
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

bool NoteJobBegun(JobQueueEntry& Job, uint64_t deviceSize)
{
    SpoolFile& file = Job.DataFile.Spool;
    char field[1 + 20 + 1];
    std::snprintf(field, sizeof field, "%c%020llu", kBegun, static_cast<unsigned long long>(deviceSize));
    if (Job.Queued.Path.empty() ||
        !file.WriteAt(file.Size() - kTrailerSize + kBegunField, std::string_view(field, sizeof field - 1)))
        return false;
    Job.Queued.BegunAt = deviceSize;
    return true;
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

bool EnqueueJob(JobQueueEntry& Job)
{
    if (Job.Queued.Folder.empty())
        Job.Queued.Folder = JobQueueDirectory();
    SpoolFile& file = Job.DataFile.Spool;
    const std::string control = Job.ControlFile.Chain.flatten();
    const std::string queue = Job.Queue;
    const std::string trailer =
        TrailerText(Trailer {Job.DataFile.Received, control.size(), static_cast<unsigned>(queue.size())});
    const std::string path = Job.Queued.Folder + "/" + OrderedSpoolName() + kJobEnding;
    if (file.Size() != Job.DataFile.Received || !file.Append(control + queue + trailer) || !file.LinkAs(path))
        return false;
    Job.Queued.Path = path;
    return true;
}

void DequeueJob(JobQueueEntry& Job)
{
    if (Job.Queued.Path.empty())
        return;
    RemoveFile(Job.Queued.Path);
    Job.Queued.Path.clear();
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

std::chrono::milliseconds SinceFailed(const std::string& path)
{
    struct stat file {};
    if (::stat(path.c_str(), &file) != 0)
        return std::chrono::milliseconds::max();
    auto failed = std::chrono::system_clock::time_point(std::chrono::duration_cast<std::chrono::system_clock::duration>(
        std::chrono::seconds(file.st_mtim.tv_sec) + std::chrono::nanoseconds(file.st_mtim.tv_nsec)));
    return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::system_clock::now() - failed);
}

std::vector<std::string> WaitingJobPaths()
{
    return PathsEnding(kJobEnding, kFailedJobEnding);
}

std::vector<std::string> FailedJobPaths()
{
    return PathsEnding(kFailedJobEnding, "");
}

std::vector<std::string> QueuedJobPaths()
{
    return PathsEnding(kJobEnding, "");
}

std::string QueuedName(const std::string& path)
{
    std::string name = std::filesystem::path(path).filename().string();
    for (const char* ending : {kFailedJobEnding, kJobEnding})
        if (name.ends_with(ending))
            return name.substr(0, name.size() - std::strlen(ending));
    return name;
}
