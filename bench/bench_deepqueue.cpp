// A deep queue, on loopback in a private network of its own: vant's device LPT1 is a FIFO that
// takes nothing (this process holds it open with its pipe full), so every job waits. In one run:
//   - 200 one-KiB jobs received one after another with the queue empty (the reference), each
//     timed from the connect to its last acknowledgement; the median;
//   - the queue filled to `depth` jobs (default 100,000) by four clients at once, the time of
//     each tenth of the fill (the last tenth within 1.2 x the first: a steady rate);
//   - 200 more jobs one after another with `depth` waiting: the median within 1.2 x the
//     reference's; the listening process's peak memory (VmHWM) at most 8 MiB;
//   - the server killed (SIGKILL) and started again: the first new job acknowledged within 1 s
//     of the start;
//   - the device returns (this process reads the FIFO): every job printed once, in the order
//     it was queued.
// Ends with status 2 unless every goal held.
// Run: build/bin/bench_deepqueue [depth, default 100000]
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include "bench_support.h"
#include "harness.h"

namespace {

using bench::Clock;
using bench::Median;
using bench::Seconds;

constexpr int kTimed = 200;          // jobs timed one after another, with none and with the depth waiting
constexpr int kFillClients = 4;      // clients filling the queue at once
constexpr int kTenths = 10;          // the fill is timed in this many parts
constexpr size_t kJobSize = 1024;    // octets of each job's data
constexpr size_t kPipeSize = 4096;   // the FIFO's pipe, kept full while the device takes nothing
constexpr size_t kReadPipeSize = 1 << 20;  // and once it is back
constexpr double kMostRatio = 1.2;   // the deep queue's median, and the fill's last tenth, at most this x
constexpr long kMostPeakKiB = 8 * 1024;
constexpr double kMostRestartSeconds = 1.0;
constexpr double kDrainLimitSeconds = 900;  // the longest the returned device may take for the queue
constexpr int kAckMs = 30000;

// The data of the job tagged `tag`: its tag between marks, then filler to kJobSize.
std::string JobData(const std::string& tag)
{
    std::string data = "<<" + tag + ">>\n";
    data.resize(kJobSize - 1, 'x');
    return data + "\n";
}

// Sends the job tagged `tag` to LPT1. Returns true when it was acknowledged.
bool SendJob(const std::string& tag)
{
    return bench::SendWholeJob("LPT1", tag, JobData(tag), kAckMs);
}

// Sends `count` jobs tagged PHASE-N one after another. Returns the seconds each took (a failed
// one counts in `failed`).
std::vector<double> TimedJobs(const std::string& phase, int count, int& failed)
{
    std::vector<double> times;
    for (int n = 0; n < count; ++n) {
        const auto start = Clock::now();
        if (!SendJob(phase + "-" + std::to_string(n)))
            ++failed;
        times.push_back(Seconds(start));
    }
    return times;
}

// Starts `vant -c -b` with `machine`'s profile, its console appended to `log`. Returns its pid.
pid_t StartVant(const harness::Machine& machine, const std::string& log)
{
    pid_t pid = ::fork();
    if (pid == 0) {
        ::setenv("ETC", machine.Etc().c_str(), 1);
        if (::chdir(machine.Etc().c_str()) != 0)
            ::_exit(127);
        int out = ::open(log.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0644);
        ::dup2(out, 1);
        ::dup2(out, 2);
        ::execl(harness::Bin("vant").c_str(), "vant", "-c", "-b", nullptr);
        ::_exit(127);
    }
    return pid;
}

// The tags of the jobs on the device's output `printed`, in the order they came.
std::vector<std::string> PrintedTags(const std::string& printed)
{
    std::vector<std::string> tags;
    for (size_t at = printed.find("<<"); at != std::string::npos; at = printed.find("<<", at + 2)) {
        size_t end = printed.find(">>", at);
        if (end == std::string::npos)
            break;
        tags.push_back(printed.substr(at + 2, end - at - 2));
    }
    return tags;
}

}  // namespace

int main(int argc, char** argv)
{
    const int depth = argc > 1 ? std::max(1000, std::atoi(argv[1])) : 100000;
    if (!bench::EnterNetwork("bench_deepqueue"))
        return 1;
    harness::Machine machine;
    machine.dir.Write("kest.ini", "[DEVICES]\nLPT1=out/lpt1.fifo\n[SPOOLER]\nDirectory=spool\n"
                                  "[VANT]\nWorkers=16\nConnectionsPerAddress=16\n");
    const std::string fifoPath = machine.dir.Path("out/lpt1.fifo");
    ::mkdir(machine.dir.Path("out").c_str(), 0755);
    ::mkfifo(fifoPath.c_str(), 0600);
    int fifo = ::open(fifoPath.c_str(), O_RDWR | O_NONBLOCK);
    ::fcntl(fifo, F_SETPIPE_SZ, kPipeSize);
    const std::string filler(kPipeSize, '#');
    if (fifo < 0 || ::write(fifo, filler.data(), filler.size()) != static_cast<ssize_t>(filler.size())) {
        std::fprintf(stderr, "bench_deepqueue: no FIFO to hold the device on\n");
        return 1;
    }
    const std::string log = machine.dir.Path("vant.log");
    pid_t vant = StartVant(machine, log);
    harness::WaitForListener(515);

    int failed = 0;
    std::vector<double> none = TimedJobs("none", kTimed, failed);

    // The fill: four clients at once, each tenth of it timed.
    std::atomic<int> sent {0};
    std::vector<double> tenthEnds(kTenths, 0);
    std::atomic<int> fillFailed {0};
    const auto fillStart = Clock::now();
    std::vector<std::thread> clients;
    for (int c = 0; c < kFillClients; ++c)
        clients.emplace_back([&, c] {
            for (int n = 0;; ++n) {
                int taken = sent.fetch_add(1);
                if (taken >= depth - kTimed)
                    return;
                if (!SendJob("fill" + std::to_string(c) + "-" + std::to_string(n)))
                    ++fillFailed;
                const int done = taken + 1;  // jobs of the fill sent once this one is in
                const int tenth = (depth - kTimed) / kTenths;
                if (done % tenth == 0 && done / tenth <= kTenths)
                    tenthEnds[static_cast<size_t>(done / tenth - 1)] = Seconds(fillStart);
            }
        });
    for (std::thread& client : clients)
        client.join();
    failed += fillFailed;
    const double fillSeconds = Seconds(fillStart);

    std::vector<double> deep = TimedJobs("deep", kTimed, failed);
    const long peakKiB = bench::PeakKiB(vant);
    const long residentKiB = bench::ResidentKiB(vant);
    // What the deep queue takes on disk: the folder's own size, and the index beside it.
    struct stat folder {};
    ::stat(machine.dir.Path("spool/queue").c_str(), &folder);
    uint64_t indexOctets = 0;
    for (const char* ending : {"", "-wal", "-shm"})
        indexOctets += bench::FileSize(machine.dir.Path(std::string("spool/queue.index") + ending));

    // The restart: killed, started again, its first new job.
    ::kill(vant, SIGKILL);
    ::waitpid(vant, nullptr, 0);
    const auto restart = Clock::now();
    vant = StartVant(machine, log);
    bool restarted = false;
    while (!restarted && Seconds(restart) < 30)
        restarted = SendJob("restart-0");
    const double restartSeconds = Seconds(restart);
    if (!restarted)
        ++failed;

    // The device returns: everything read off the FIFO until the last job is there.
    const int expected = kTimed + (depth - kTimed) + kTimed + 1;
    std::string printed;
    const auto drainStart = Clock::now();
    ::fcntl(fifo, F_SETPIPE_SZ, kReadPipeSize);  // a device that takes what comes
    size_t scanned = 0;  // the output looked through for job ends so far
    size_t ends = 0;     // the job ends found there
    std::vector<char> buffer(kReadPipeSize);
    while (Seconds(drainStart) < kDrainLimitSeconds) {
        pollfd readable {fifo, POLLIN, 0};
        ::poll(&readable, 1, 100);
        ssize_t got = ::read(fifo, buffer.data(), buffer.size());
        if (got > 0)
            printed.append(buffer.data(), static_cast<size_t>(got));
        for (size_t at; (at = printed.find(">>", scanned)) != std::string::npos; scanned = at + 2)
            ++ends;
        scanned = std::max(scanned, printed.size() > 1 ? printed.size() - 1 : 0);
        if (ends >= static_cast<size_t>(expected))
            break;
    }
    const double drainSeconds = Seconds(drainStart);
    ::kill(vant, SIGTERM);
    ::waitpid(vant, nullptr, 0);

    // Every job once, in the order it was queued: each client's jobs in its order, and the
    // phases one after another.
    const std::vector<std::string> tags = PrintedTags(printed);
    std::map<std::string, int> times;
    std::map<std::string, int> lastOf;  // each sender's last number seen
    int outOfOrder = 0;
    const std::vector<std::string> phases = {"none", "fill", "deep", "restart"};
    size_t phase = 0;
    for (const std::string& tag : tags) {
        ++times[tag];
        const std::string sender = tag.substr(0, tag.rfind('-'));
        const int number = std::atoi(tag.c_str() + tag.rfind('-') + 1);
        size_t at = 0;
        while (at < phases.size() && !sender.starts_with(phases[at]))
            ++at;
        auto last = lastOf.find(sender);
        if (at < phase || (last != lastOf.end() && number <= last->second))
            ++outOfOrder;
        phase = std::max(phase, at);
        lastOf[sender] = number;
    }
    int twice = 0;
    for (const auto& [tag, count] : times)
        twice += count > 1 ? 1 : 0;
    const int missing = expected - static_cast<int>(times.size());

    const double noneMedian = Median(none) * 1000;
    const double deepMedian = Median(deep) * 1000;
    const double firstTenth = tenthEnds[0];
    const double lastTenth = tenthEnds[kTenths - 1] > 0 ? tenthEnds[kTenths - 1] - tenthEnds[kTenths - 2] : fillSeconds;
    std::printf("bench_deepqueue: 1 KiB jobs to a device that takes nothing, %d waiting at the deepest\n", depth);
    std::printf("  %d jobs one after another, none waiting:   median %.2f ms\n", kTimed, noneMedian);
    std::printf("  %d jobs one after another, %d waiting: median %.2f ms (%.2f x; goal <= %.1f x)\n", kTimed, depth,
                deepMedian, deepMedian / noneMedian, kMostRatio);
    std::printf("  fill of %d jobs by %d clients: %.1f s (%.0f jobs/s)\n", depth - kTimed, kFillClients, fillSeconds,
                (depth - kTimed) / fillSeconds);
    std::printf("  each tenth of the fill (s):");
    for (int t = 0; t < kTenths; ++t)
        std::printf(" %.2f", tenthEnds[static_cast<size_t>(t)] - (t == 0 ? 0 : tenthEnds[static_cast<size_t>(t - 1)]));
    std::printf("\n  last tenth against the first: %.2f x (goal <= %.1f x)\n", lastTenth / firstTenth, kMostRatio);
    std::printf("  listening process at %d waiting: peak %ld KiB, resident %ld KiB (goal: peak <= %ld KiB)\n", depth,
                peakKiB, residentKiB, kMostPeakKiB);
    std::printf("  on disk at %d waiting: the queue folder %.1f MiB of names, the index %.1f MiB\n", depth,
                folder.st_size / 1048576.0, indexOctets / 1048576.0);
    std::printf("  restart with %d waiting: first new job acknowledged %.3f s after the start (goal <= %.1f s)\n",
                depth + kTimed, restartSeconds, kMostRestartSeconds);
    std::printf("  device back: %zu jobs printed in %.1f s (%.0f jobs/s); missing %d, printed twice %d, out of order %d\n",
                tags.size(), drainSeconds, tags.size() / drainSeconds, missing, twice, outOfOrder);
    std::printf("  jobs not acknowledged: %d\n", failed);
    const bool held = deepMedian <= kMostRatio * noneMedian && lastTenth <= kMostRatio * firstTenth &&
                      peakKiB <= kMostPeakKiB && restartSeconds <= kMostRestartSeconds && missing == 0 && twice == 0 &&
                      outOfOrder == 0 && failed == 0;
    return held ? 0 : 2;
}
