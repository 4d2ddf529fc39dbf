// The sub-commands over vant's job queue.
#include "server/jobsadmin.h"

#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "platform/consoleline.h"
#include "platform/profilecheck.h"
#include "server/check.h"
#include "server/destination.h"
#include "server/dispatch.h"
#include "server/jobstore.h"
#include "server/messages.h"
#include "server/ownjobs.h"
#include "server/printerstate.h"
#include "server/reporttable.h"
#include "server/settings.h"
#include "socket/socket.h"

namespace {

constexpr const char* kQueueUsage =
    "Usage: vant --jobs | --retry | --drop <job> ...\n"
    "\t--jobs         List the jobs in vant's queue\n"
    "\t--retry        Print the failed jobs (and those left waiting) now\n"
    "\t--drop <job>   Remove these jobs from the queue\n";

constexpr Column kJobListColumns[] = {{"JobID", 6},          {"Owner", 8, 0, true}, {"File Name", 20, 0, true},
                                      {"Device", 8, 0, true}, {"Size", 10},          {"Time", 19, 0, true},
                                      {"Status", 0, 0, true}};

// Why the job queue cannot be used by this user as `mode` (access(2)'s bits) asks: "" when it
// can, or when it does not exist yet (no job then), else the message for standard error.
std::string QueueProblem(int mode)
{
    const std::string dir = JobQueueDirectory();
    if (::access(dir.c_str(), mode) == 0 || errno == ENOENT)
        return "";
    return "vant: cannot " + std::string((mode & W_OK) != 0 ? "change" : "read") + " the job queue " + dir + ": " +
           std::strerror(errno) + "\n";
}

// Lists every job of the queue on standard output, each text column as wide as its longest cell
// (a CUPS queue's "cups:NAME" too). Returns 0, or 1 when the queue cannot be read.
int ListJobs()
{
    if (std::string problem = QueueProblem(R_OK | X_OK); !problem.empty()) {
        std::fputs(problem.c_str(), stderr);
        return kRefusedStatus;
    }
    const std::vector<OwnJob> jobs = OwnJobs(true);
    std::vector<Column> columns(std::begin(kJobListColumns), std::end(kJobListColumns));
    for (const OwnJob& job : jobs) {
        columns[1].width = std::max(columns[1].width, job.owner.size());
        columns[2].width = std::max(columns[2].width, job.file.size());
        columns[3].width = std::max(columns[3].width, job.device.size());
    }
    const TableLayout layout {columns, "  ", "\n"};
    std::fputs(TableNames(layout).c_str(), stdout);
    for (const OwnJob& job : jobs)
        std::fputs(TableLine(layout, {std::to_string(job.number), job.owner, job.file, job.device, std::to_string(job.size),
                                      StateTime(job.queued), OwnJobStatus(job)})
                       .c_str(),
                   stdout);
    return 0;
}

// Prints what waits for no running server and the failed jobs, as `settings` say. Returns 0, or
// 1 after a bad [VANT] value, when the queue cannot be changed, or when a job failed again.
int RetryJobs()
{
    ServerSettings settings;
    std::string bad = ProfileProblem("vant", ServerSections());
    if (bad.empty())
        bad = ReadProfileSettings(settings);
    if (!bad.empty()) {
        std::fputs(bad.c_str(), stderr);
        return kRefusedStatus;
    }
    if (std::string problem = QueueProblem(R_OK | W_OK | X_OK); !problem.empty()) {
        std::fputs(problem.c_str(), stderr);
        return kRefusedStatus;
    }
    sock::sock_init();
    ConsoleLinesWithoutWaiting("vant");
    PrintQueuedJobs(settings, true);
    // A job that failed again stays, marked failed: the retry did not do what it was for. One
    // whose printer the administrator stopped was not retried.
    size_t failed = 0;
    for (const OwnJob& job : OwnJobs())
        failed += job.state == OwnJob::State::Failed && !PrintingStopped(DestinationKey(job.device)) ? 1 : 0;
    if (failed == 0)
        return 0;
    std::fprintf(stderr, "vant: %zu job%s failed again and stay%s queued\n", failed, failed == 1 ? "" : "s",
                 failed == 1 ? "s" : "");
    return kRefusedStatus;
}

// Removes the jobs numbered in `tokens` (`count` of them). Returns 0, or 1 when one names no job
// or the queue cannot be changed.
int DropJobs(int count, char** tokens)
{
    if (std::string problem = QueueProblem(R_OK | W_OK | X_OK); !problem.empty()) {
        std::fputs(problem.c_str(), stderr);
        return kRefusedStatus;
    }
    int status = 0;
    for (int i = 0; i < count; ++i) {
        std::optional<unsigned> number = OwnJobNumber(tokens[i]);
        unsigned rank = 0;
        std::optional<OwnJob> job = number ? OwnJobNumbered(*number, rank) : std::nullopt;
        const bool dropped = job && RemoveOwnJob(*job);
        if (dropped)
            vant_printf("Job %u (%s) of %s removed from the queue.\n", job->number, job->file.c_str(), job->owner.c_str());
        if (!dropped) {
            std::fprintf(stderr, "vant: no job %s in the queue\n", tokens[i]);
            status = 1;
        }
    }
    return status;
}

}  // namespace

bool IsQueueCommand(int argc, char** argv)
{
    return argc > 1 && (std::strcmp(argv[1], "--jobs") == 0 || std::strcmp(argv[1], "--retry") == 0 ||
                        std::strcmp(argv[1], "--drop") == 0);
}

int QueueCommand(int argc, char** argv)
{
    const std::string command = argv[1];
    if (command == "--jobs" && argc == 2)
        return ListJobs();
    if (command == "--retry" && argc == 2)
        return RetryJobs();
    if (command == "--drop" && argc > 2)
        return DropJobs(argc - 2, argv + 2);
    std::fputs(kQueueUsage, stderr);
    return kRefusedStatus;
}
