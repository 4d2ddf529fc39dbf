// The job queue folder.
#include "server/jobqueue.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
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
// name, in 20, 20 and 4 digits, and a mark.
constexpr const char* kTrailerFormat = "\n%020llu %020llu %04u vantjob\n";
constexpr size_t kTrailerSize = 1 + 20 + 1 + 20 + 1 + 4 + 9;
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
};

// Reads the trailer at the end of `file`. Returns true when it is one and its sizes add up to
// the file's size.
bool ReadTrailer(const SpoolFile& file, Trailer& sizes)
{
    std::string text;
    if (file.Size() < kTrailerSize || !file.ReadAt(file.Size() - kTrailerSize, kTrailerSize, text))
        return false;
    char mark[8] = {};
    if (std::sscanf(text.c_str(), "\n%20llu %20llu %4u %7s\n", &sizes.data, &sizes.control, &sizes.queue, mark) != 4 ||
        std::string_view(mark) != "vantjob" || sizes.control > kMaxControlFileBytes || sizes.queue > kMaxQueueName)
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
std::vector<std::string> QueuedJobPaths(const std::string& ending, const std::string& unless)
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
    ParseControlFile(Job);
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

bool EnqueueJob(JobQueueEntry& Job)
{
    if (Job.Queued.Folder.empty())
        Job.Queued.Folder = JobQueueDirectory();
    SpoolFile& file = Job.DataFile.Spool;
    const std::string control = Job.ControlFile.Chain.flatten();
    const std::string queue = Job.Queue;
    char trailer[kTrailerSize + 1];
    std::snprintf(trailer, sizeof trailer, kTrailerFormat, static_cast<unsigned long long>(Job.DataFile.Received),
                  static_cast<unsigned long long>(control.size()), static_cast<unsigned>(queue.size()));
    const std::string path = Job.Queued.Folder + "/" + OrderedSpoolName() + kJobEnding;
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
    RemoveFile(Job.Queued.Path);
    Job.Queued.Path.clear();
}

void MarkJobFailed(JobQueueEntry& Job)
{
    const std::string& path = Job.Queued.Path;
    if (path.empty() || path.ends_with(kFailedJobEnding))
        return;
    std::string failed = path.substr(0, path.size() - std::strlen(kJobEnding)) + kFailedJobEnding;
    std::error_code error;
    std::filesystem::rename(path, failed, error);
    if (!error)
        Job.Queued.Path = failed;
}

std::vector<std::string> WaitingJobPaths()
{
    return QueuedJobPaths(kJobEnding, kFailedJobEnding);
}

std::vector<std::string> FailedJobPaths()
{
    return QueuedJobPaths(kFailedJobEnding, "");
}

std::string QueuedName(const std::string& path)
{
    std::string name = std::filesystem::path(path).filename().string();
    for (const char* ending : {kFailedJobEnding, kJobEnding})
        if (name.ends_with(ending))
            return name.substr(0, name.size() - std::strlen(ending));
    return name;
}
