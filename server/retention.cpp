// Printed jobs kept, and given up at their time or for room.
#include "server/retention.h"

#include <sys/stat.h>

#include <algorithm>

#include "server/jobstore.h"
#include "server/messages.h"
#include "server/printeroptions.h"

namespace {

constexpr uint64_t kStatBlockSize = 512;  // the unit of stat's st_blocks

// Removes the kept printed job `job`, with the console's line saying `why`.
void RemovePrintedJob(const PrintedJob& job, const char* why)
{
    if (RemoveQueuedJob(job.path))
        vant_printf("vant: printed job %u on %s removed: %s.\n", job.number, job.printer.c_str(), why);
}

// The octets the file `path` takes on its filesystem (0 when it is gone).
uint64_t StoredSize(const std::string& path)
{
    struct stat file {};
    return ::stat(path.c_str(), &file) == 0 ? static_cast<uint64_t>(file.st_blocks) * kStatBlockSize : 0;
}

}  // namespace

void RetirePrintedJob(JobQueueEntry& Job, const std::string& printer)
{
    if (KeepPrintedFor(printer).count() > 0 && MarkJobPrinted(Job))
        return;
    DequeueJob(Job);
}

std::vector<PrintedJob> PrintedJobs()
{
    std::vector<PrintedJob> jobs;
    for (const std::string& path : PrintedJobPaths()) {
        PrintedJob job;
        job.path = path;
        job.number = QueuedJobNumber(path);
        job.printer = QueuedJobOutput(path);
        job.printedAt = PrintedAt(path);
        if (job.printer.empty())
            continue;  // gone meanwhile
        job.keep = KeepPrintedFor(job.printer);
        jobs.push_back(std::move(job));
    }
    std::stable_sort(jobs.begin(), jobs.end(),
                     [](const PrintedJob& a, const PrintedJob& b) { return a.printedAt < b.printedAt; });
    return jobs;
}

int RemoveExpiredPrintedJobs(bool always, std::chrono::system_clock::time_point now)
{
    if (!always && !AnyPrinterKeepsPrinted())
        return 0;
    int removed = 0;
    for (const PrintedJob& job : PrintedJobs()) {
        if (job.printedAt + job.keep > now)
            continue;
        RemovePrintedJob(job, "its time is up");
        ++removed;
    }
    return removed;
}

uint64_t MakeRoomFor(const std::string& folder, uint64_t octets)
{
    uint64_t room = SpoolRoom(folder);
    if (room >= octets)
        return room;
    const std::vector<PrintedJob> jobs = PrintedJobs();
    uint64_t kept = 0;
    for (const PrintedJob& job : jobs)
        kept += StoredSize(job.path);
    if (room + kept < octets)
        return room;  // not even all of them would make the room: none goes in vain
    for (const PrintedJob& job : jobs) {
        RemovePrintedJob(job, "its room is needed");
        if ((room = SpoolRoom(folder)) >= octets)
            break;
    }
    return room;
}
