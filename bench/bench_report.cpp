// vant's queue report over many jobs, in a private network of its own: a spooler queue holds N
// jobs (200, 2,000 and 20,000 by default), vant serves "\3OFFICE\n" (every job of the queue) and
// "\4OFFICE\n" (the table of all queues first); the client reads the report to its end. Shown:
// the time of the first 0x03 report (just after the jobs were added, each worker reading the
// spooler's jobs anew), the median of five more, the 0x04 report, the report's size, and
// vant's peak memory (VmHWM) once it has sent them, for each N; and the 0x03 figures of
// 20,000 jobs beside their goal (at most 0.1 s). The report is sent line by line, so vant holds
// one job record at a time beside the list of identifiers; what grows with N is the stand-in
// spooler's own list of its jobs.
// Run: build/bin/bench_report [N ...]
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "bench_support.h"
#include "harness.h"
#include "spooler/store.h"

namespace {

using bench::Clock;
using bench::Median;
using bench::PeakKiB;
using bench::Seconds;

struct Report {
    double seconds = 0;
    size_t octets = 0;
    size_t lines = 0;
};

// Sends `command` to vant and reads the report to its end.
Report Ask(const std::string& command)
{
    Report report;
    auto start = Clock::now();
    harness::Conn conn(harness::ConnectTo(515));
    conn.Send(command);
    std::string text = conn.ReadAll(60000);
    report.seconds = Seconds(start);
    report.octets = text.size();
    for (char c : text)
        report.lines += c == '\n';
    return report;
}

constexpr int kGoalJobs = 20000;
constexpr double kGoalSeconds = 0.1;
constexpr int kRepeats = 5;  // 0x03 reports after the first, of which the median is shown

}  // namespace

int main(int argc, char** argv)
{
    if (!bench::EnterNetwork("bench_report"))
        return 1;
    std::vector<int> sizes;
    for (int i = 1; i < argc; ++i)
        sizes.push_back(std::atoi(argv[i]));
    if (sizes.empty())
        sizes = {200, 2000, 20000};

    std::printf("%8s %10s %10s %10s %8s %12s %10s %14s\n", "jobs", "add s", "0x03 s", "median s", "lines",
                "octets", "0x04 s", "vant peak KiB");
    std::vector<double> goalFigures;
    for (int jobs : sizes) {
        harness::Machine machine;
        machine.dir.Write("kest.ini",
                          "[PM_SPOOLER_PRINTER]\nLASER=LPT1;LASERJET;OFFICE;\n[PM_SPOOLER_QUEUE]\nOFFICE=\nBACK=\n"
                          "[SPOOLER]\nDirectory=spool\n");
        setenv("ETC", machine.Etc().c_str(), 1);
        auto start = Clock::now();
        for (int i = 0; i < jobs; ++i) {
            SpoolJob job;
            job.queue = "OFFICE";
            job.owner = "joe";
            job.document = "C:\\REPORTS\\MONTH" + std::to_string(i) + ".TXT";
            job.size = static_cast<ULONG>(1000 + i);
            job.status = static_cast<USHORT>(i % 4);
            if (AddSpoolJob(job) != NO_ERROR) {
                std::fprintf(stderr, "bench_report: cannot add job %d\n", i);
                return 1;
            }
        }
        double added = Seconds(start);

        harness::RunOptions options;
        options.env = machine.Env();
        options.cwd = machine.Etc();
        harness::Process vant({harness::Bin("vant")}, options);
        if (!harness::WaitForListener(515)) {
            std::fprintf(stderr, "bench_report: vant does not listen\n");
            return 1;
        }
        Report shortform = Ask("\3OFFICE\n");
        std::vector<double> again;
        for (int i = 0; i < kRepeats; ++i)
            again.push_back(Ask("\3OFFICE\n").seconds);
        Report longform = Ask("\4OFFICE\n");
        long peak = PeakKiB(vant.Pid());
        std::printf("%8d %10.3f %10.3f %10.3f %8zu %12zu %10.3f %14ld\n", jobs, added, shortform.seconds,
                    Median(again), shortform.lines, shortform.octets, longform.seconds, peak);
        if (jobs == kGoalJobs)
            goalFigures = {shortform.seconds, Median(again)};
        if (shortform.lines != static_cast<size_t>(jobs) + 3)
            std::fprintf(stderr, "bench_report: %zu lines for %d jobs\n", shortform.lines, jobs);
    }
    if (!goalFigures.empty())
        std::printf("0x03 over %d jobs: first %.3f s, median %.3f s (goal: at most %.1f s)\n", kGoalJobs,
                    goalFigures[0], goalFigures[1], kGoalSeconds);
    return 0;
}
