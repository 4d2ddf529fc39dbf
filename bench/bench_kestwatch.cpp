// kestwatch's throughput and memory, in a private network of its own: a job of 100 MiB (by
// default) written to the monitored port (a FIFO) in 64 KiB writes, captured and forwarded,
// timed from the first byte written until the server has the whole job,
// - to a sink print server, with the status screen drawn to a terminal (tmux);
// - to the sink, detached (no screen);
// - through vant to a device file, detached (the whole way to paper), stored and then
//   forwarded, and sent while it is captured ([KESTWATCH] Stream=yes);
// beside a plain `cat` of the same bytes through a FIFO into a file, in the same run. Each
// figure is the median of kRuns runs. Also kestwatch's peak memory, idle and after the jobs.
// Run: build/bin/bench_kestwatch [MiB]
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

#include "bench_support.h"
#include "harness.h"
#include "kestwatch_support.h"

namespace {

using bench::Clock;
using bench::FileSize;
using bench::Median;
using bench::PeakKiB;
using bench::Seconds;

constexpr size_t kChunk = 64 * 1024;  // what the printing program writes at a time
constexpr double kLimitSeconds = 600;
constexpr int kRuns = 3;
constexpr int kSinkPort = 515;
constexpr int kLimitMs = static_cast<int>(kLimitSeconds * 1000);

// A printing program: writes `size` bytes of text lines to `port` in chunks.
bool Print(const std::string& port, uint64_t size)
{
    std::string chunk(kChunk, 'x');
    for (size_t i = 63; i < chunk.size(); i += 64)
        chunk[i] = '\n';
    int fd = -1;
    monitortest::WaitUntil([&] { return (fd = ::open(port.c_str(), O_WRONLY | O_NONBLOCK)) >= 0; });
    if (fd < 0)
        return false;
    fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) & ~O_NONBLOCK);
    for (uint64_t done = 0; done < size;) {
        size_t want = static_cast<size_t>(std::min<uint64_t>(chunk.size(), size - done));
        ssize_t n = ::write(fd, chunk.data(), want);
        if (n <= 0)
            break;
        done += static_cast<uint64_t>(n);
    }
    ::close(fd);
    return true;
}

// Waits until `device` holds `expect` bytes more than `before`. Returns false on time-out.
bool WaitForDevice(const std::string& device, uint64_t before, uint64_t expect, Clock::time_point start)
{
    while (FileSize(device) < before + expect) {
        if (Seconds(start) > kLimitSeconds)
            return false;
        std::this_thread::sleep_for(std::chrono::microseconds(200));
    }
    return true;
}

// A process started in the background with `env`, standard output on `out` (or /dev/null).
pid_t Start(const std::vector<std::string>& argv, const std::vector<std::string>& env, const std::string& out = "")
{
    pid_t pid = fork();
    if (pid == 0) {
        for (const std::string& var : env)
            putenv(const_cast<char*>(var.c_str()));
        int fd = out.empty() ? open("/dev/null", O_WRONLY) : open(out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        dup2(fd, 1);
        std::vector<char*> args;
        for (const std::string& arg : argv)
            args.push_back(const_cast<char*>(arg.c_str()));
        args.push_back(nullptr);
        execv(args[0], args.data());
        _exit(127);
    }
    return pid;
}

// Ends `pid` and waits for its end (it may be another's child: then by polling, bounded).
void Stop(pid_t pid)
{
    kill(pid, SIGTERM);
    if (waitpid(pid, nullptr, 0) == pid)
        return;
    monitortest::WaitUntil([pid] { return kill(pid, 0) != 0; }, 5000);
}

// `cat` copying `size` bytes from a FIFO into the file `target`. Returns the seconds from the
// first byte written to cat's end.
double PlainCat(const std::string& fifo, const std::string& target, uint64_t size)
{
    ::unlink(fifo.c_str());
    ::mkfifo(fifo.c_str(), 0600);
    pid_t cat = Start({"/bin/cat", fifo}, {}, target);
    auto start = Clock::now();
    Print(fifo, size);
    waitpid(cat, nullptr, 0);
    return Seconds(start);
}

// The peak memory of `pid` in MiB.
double PeakMiB(pid_t pid)
{
    return static_cast<double>(PeakKiB(pid)) / 1024.0;
}

struct Figures {
    double seconds = 0;
    double capture = 0;  // until the last byte was taken by the port
    bool complete = true;
    double slowest = 0;  // the slowest run's seconds
};

// Writes the job to the port `kRuns` times; `arrived(before, start)` waits for each job at
// the far end. Returns the medians.
template <typename Arrived>
Figures Measure(const std::string& port, uint64_t size, Arrived arrived)
{
    std::vector<double> totals, captures;
    bool complete = true;
    for (int run = 0; run < kRuns; ++run) {
        auto start = Clock::now();
        Print(port, size);
        captures.push_back(Seconds(start));
        complete = arrived(run, start) && complete;
        totals.push_back(Seconds(start));
    }
    return {Median(totals), Median(captures), complete, *std::max_element(totals.begin(), totals.end())};
}

void Row(const char* label, uint64_t mib, const Figures& f, double cat, pid_t watch, double idle)
{
    std::printf("%-34s%8.1f MiB/s  %5.2f x cat, slowest run %4.2f x  (%.3f s; port written in %.3f s; peak %.1f MiB, "
                "idle %.1f MiB)%s\n",
                label, static_cast<double>(mib) / f.seconds, cat / f.seconds, cat / f.slowest, f.seconds, f.capture,
                PeakMiB(watch), idle, f.complete ? "" : "  TIMED OUT");
    std::fflush(stdout);
}

}  // namespace

int main(int argc, char** argv)
{
    if (!bench::EnterNetwork("bench_kestwatch"))
        return 1;
    const uint64_t mib = argc > 1 ? std::strtoull(argv[1], nullptr, 10) : 100;
    const uint64_t size = mib << 20;
    harness::Machine machine;
    const std::string profile = "[PORTS]\nLPT1=lpt1\n[DEVICES]\nLPT2=out/lpt2.prn\n[SPOOLER]\nDirectory=spool\n";
    machine.dir.Write("kest.ini", profile);
    machine.dir.Write("out/lpt2.prn", "");  // vant makes no device file outside its spool folder
    const std::string port = machine.dir.Path("lpt1");
    const std::string device = machine.dir.Path("out/lpt2.prn");
    const std::vector<std::string> env = {"ETC=" + machine.Etc(), "KEST_PRINTER=LPT2", "KEST_SERVER=127.0.0.1",
                                          "USER=bench", "TMPDIR=" + machine.dir.path};
    const std::vector<std::string> watchArgs = {harness::Bin("kestwatch"), "-b", "-n", "-q0", "lpt1"};

    std::vector<double> cats;
    for (int run = 0; run < kRuns; ++run)
        cats.push_back(PlainCat(machine.dir.Path("plain.fifo"), machine.dir.Path("copy"), size));
    const double cat = Median(cats);
    ::unlink(machine.dir.Path("copy").c_str());
    std::printf("job of %llu MiB written to the port in 64 KiB writes; medians of %d runs\n",
                static_cast<unsigned long long>(mib), kRuns);
    std::printf("%-34s%8.1f MiB/s  (%.3f s)\n", "plain cat through a FIFO:", static_cast<double>(mib) / cat, cat);

    {
        // A print server that acknowledges each job and drops its data (it keeps no data file).
        harness::RecordingServer sink(kSinkPort, 0);
        size_t base = 0;  // the sink's jobs before the runs of one measurement
        auto toSink = [&](int run, Clock::time_point) { return sink.WaitForJobs(base + static_cast<size_t>(run) + 1, kLimitMs); };
        if (!monitortest::HaveTerminal()) {
            std::printf("screen on a terminal: skipped, tmux is not installed\n");
        } else {
            std::string line = "exec env";
            for (const std::string& var : env)
                line += " " + var;
            for (const std::string& arg : watchArgs)
                line += " " + arg;
            monitortest::Terminal term(line, 50, 132);
            monitortest::WaitUntil([&] { return term.Screen()[0].find("Job") != std::string::npos; });
            pid_t watch = std::stoi(term.Pane("#{pane_pid}"));
            double idle = PeakMiB(watch);
            base = sink.Jobs().size();
            Figures f = Measure(port, size, toSink);
            Row("to a sink, screen in tmux:", mib, f, cat, watch, idle);
            Stop(watch);
        }
        pid_t watch = Start(watchArgs, env);
        std::this_thread::sleep_for(std::chrono::milliseconds(200));
        double idle = PeakMiB(watch);
        base = sink.Jobs().size();
        Figures f = Measure(port, size, toSink);
        Row("to a sink, detached:", mib, f, cat, watch, idle);
        Stop(watch);
    }

    // The whole way: vant prints each job on a device file; the job stored, then forwarded, and
    // sent while it is captured ([KESTWATCH] Stream=yes).
    pid_t vant = Start({harness::Bin("vant"), "-c", "-b"}, env);
    if (!harness::WaitForListener(kSinkPort)) {
        std::fprintf(stderr, "bench_kestwatch: vant does not listen\n");
        Stop(vant);
        return 1;
    }
    uint64_t before = 0;
    for (bool stream : {false, true}) {
        if (stream)
            machine.dir.Write("kest.ini", profile + "[KESTWATCH]\nStream=yes\n");
        pid_t watch = Start(watchArgs, env);
        std::this_thread::sleep_for(std::chrono::milliseconds(200));
        double idle = PeakMiB(watch);
        Figures f = Measure(port, size, [&](int, Clock::time_point start) {
            bool done = WaitForDevice(device, before, size + 1, start);
            before = FileSize(device);
            return done;
        });
        Row(stream ? "through vant, sent while captured:" : "through vant to a device, detached:", mib, f, cat,
            watch, idle);
        Stop(watch);
    }
    Stop(vant);
    ::unlink(device.c_str());
    return 0;
}
