// The sub-commands over vant's job queue.
#include "server/jobsadmin.h"

#include <cstdio>
#include <cstring>
#include <string>

#include "platform/consoleline.h"
#include "platform/profilecheck.h"
#include "server/check.h"
#include "server/dispatch.h"
#include "server/messages.h"
#include "server/ownjobs.h"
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
                                      {"Device", 8, 0, true}, {"Size", 10},          {"Status", 0, 0, true}};
constexpr TableLayout kJobList {kJobListColumns, "  ", "\n"};

// Lists every job of the queue on standard output. Returns 0.
int ListJobs()
{
    std::fputs(TableNames(kJobList).c_str(), stdout);
    for (const OwnJob& job : OwnJobs())
        std::fputs(TableLine(kJobList, {std::to_string(job.number), job.owner, job.file, job.device,
                                        std::to_string(job.size), OwnJobStatus(job)})
                       .c_str(),
                   stdout);
    return 0;
}

// Prints what waits for no running server and the failed jobs, as `settings` say. Returns 0, or
// 1 after a bad [VANT] value.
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
    sock::sock_init();
    ConsoleLinesWithoutWaiting("vant");
    PrintQueuedJobs(settings, true);
    return 0;
}

// Removes the jobs numbered in `tokens` (`count` of them). Returns 0, or 1 when one names no job.
int DropJobs(int count, char** tokens)
{
    int status = 0;
    for (int i = 0; i < count; ++i) {
        std::optional<unsigned> number = OwnJobNumber(tokens[i]);
        bool dropped = false;
        for (const OwnJob& job : OwnJobs()) {
            if (!number || job.number != *number || !RemoveOwnJob(job))
                continue;
            vant_printf("Job %u (%s) of %s removed from the queue.\n", job.number, job.file.c_str(), job.owner.c_str());
            dropped = true;
        }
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
