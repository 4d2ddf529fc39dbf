// The job queue folder.
#include "server/spool.h"

#include <algorithm>
#include <cerrno>
#include <filesystem>
#include <string>
#include <system_error>
#include <vector>

#include "platform/spooldir.h"
#include "server/console.h"
#include "server/parse.h"
#include "server/print.h"
#include "server/receive.h"

namespace {

constexpr const char* kRecordEnding = ".c";
constexpr const char* kDataEnding = ".d";
// The longest control record read back: an output name, its line feed and the control files.
constexpr uint64_t kMaxRecordBytes = kMaxControlFileBytes + 64;

void RemoveFile(const std::string& path)
{
    // The non-throwing overload: a file that is already gone is no error, and other failures are
    // dropped.
    std::error_code ignored;
    std::filesystem::remove(path, ignored);
}

// The queued job whose record is `base`.c, read back into a job record that owns its (locked)
// record and its data. Returns false when another process holds the job or it is incomplete
// (the record is then removed when nobody holds it).
bool LoadQueuedJob(const std::string& base, const ServerSettings& settings, JobQueueEntry& Job)
{
    SpoolFile record = SpoolFile::OpenNamed(base + kRecordEnding);
    // The lock comes before any judgement of the files: EnqueueJob names the record before its
    // data, so an unlocked look could take a job still being queued for an incomplete one and
    // delete it.
    if (!record.IsOpen() || !record.Lock())
        return false;
    std::string text;
    SpoolFile data = SpoolFile::OpenNamed(base + kDataEnding);
    size_t end = std::string::npos;
    if (data.IsOpen() && record.ReadInto(text, kMaxRecordBytes))
        end = text.find('\n');
    // Incomplete covers a failed open or read (`end` stays npos), empty data, and a record without
    // control files: "LPT1\n" has its line feed at 4, and 4 + 1 equals its size of 5.
    if (end == std::string::npos || end + 1 == text.size() || data.Size() == 0) {
        RemoveFile(base + kDataEnding);
        RemoveFile(base + kRecordEnding);
        return false;
    }
    Job = NewJob(settings);
    CopyField(Job.Queue, std::string_view(text).substr(0, end));
    const std::string_view control = std::string_view(text).substr(end + 1);
    Job.ControlFile.Chain.append(control);
    Job.ControlFile.Size = control.size();
    Job.DataFile.Size = data.Size();
    Job.DataFile.Spool = std::move(data);
    Job.Queued.Base = base;
    // The job now holds the locked record, which DequeueJob closes after removing the files.
    Job.Queued.Record = std::move(record);
    ParseControlFile(Job);
    return true;
}

}  // namespace

std::string JobQueueDirectory()
{
    return SpoolDirectory() + "/queue";
}

uint64_t SpoolRoom()
{
    const std::string dir = JobQueueDirectory();
    if (!MakeDirectories(dir, 0755))
        return 0;
    // On 50 GiB the margin is 512 MiB; on 20 MiB a hundredth is too little, so 1 MiB holds.
    uint64_t margin = std::max(kMinSpoolMargin, FilesystemSize(dir) / kSpoolMarginDivisor);
    uint64_t free = FreeSpace(dir);
    // Compared first because the unsigned difference would wrap to a huge room.
    return free > margin ? free - margin : 0;
}

bool EnqueueJob(JobQueueEntry& Job)
{
    const std::string dir = JobQueueDirectory();
    SpoolFile record = SpoolFile::CreateUnnamed(dir);
    const std::string control = Job.ControlFile.Chain.flatten();
    const std::string head = std::string(Job.Queue) + "\n";
    // Locked while still unnamed, so no other process can find the record and take the job first.
    if (!record.IsOpen() || !record.Append(head) || !record.Append(control) || !record.Lock())
        return false;
    const std::string base = dir + "/" + OrderedSpoolName();
    if (!record.LinkAs(base + kRecordEnding))
        return false;
    if (!Job.DataFile.Spool.LinkAs(base + kDataEnding)) {
        // Kept because the removal may change errno, which the caller reads.
        int error = errno;
        RemoveFile(base + kRecordEnding);
        errno = error;
        return false;
    }
    Job.Queued.Base = base;
    Job.Queued.Record = std::move(record);
    return true;
}

void DequeueJob(JobQueueEntry& Job)
{
    if (Job.Queued.Base.empty())
        return;
    // If the server ends between the two removals, the record left without data makes
    // LoadQueuedJob clean up; a lone data file would go unnoticed, as PrintQueuedJobs looks only
    // for records.
    RemoveFile(Job.Queued.Base + kDataEnding);
    RemoveFile(Job.Queued.Base + kRecordEnding);
    Job.Queued.Base.clear();
    Job.Queued.Record.Close();
}

int PrintQueuedJobs(const ServerSettings& settings)
{
    RemoveStaleTemporaries(JobQueueDirectory());
    std::vector<std::string> bases;
    std::error_code error;
    // With `error` given, a folder that cannot be opened yields no entries instead of an
    // exception.
    for (const auto& entry : std::filesystem::directory_iterator(JobQueueDirectory(), error)) {
        const std::string path = entry.path().string();
        if (path.ends_with(kRecordEnding))
            bases.push_back(path.substr(0, path.size() - 2));
    }
    // Names start with a fixed-width time, so text order is queueing order.
    std::sort(bases.begin(), bases.end());
    int printed = 0;
    for (const std::string& base : bases) {
        JobQueueEntry Job;
        if (!LoadQueuedJob(base, settings, Job))
            continue;
        PrintJob(Job, settings);
        ++printed;
    }
    return printed;
}
