// kestwatch's throughput and memory, in a private network of its own: a job of 100 MiB (by
// default) written to the monitored port (a FIFO) in 64 KiB writes, captured and forwarded,
// timed from the first byte written until the server has the whole job,
// - to a sink print server, with the status screen drawn to a terminal (tmux);
// - to the sink, detached (no screen);
// - through vant to a device file, detached (the whole way to paper), stored and then
//   forwarded, and sent while it is captured ([KESTWATCH] Stream=yes);
// beside a plain `cat` of the same bytes through a FIFO into a file, in the same run: as many
// cat runs just before each row's runs. Each row shows the median and the slowest run against
// the median of its cat runs, every run's ratio, and where the slowest run's time went; through
// vant also when vant began to print (the device's first octets). The device file and cat's
// copy are emptied between runs, untimed. Also kestwatch's peak memory, idle and after the jobs.
// Run: build/bin/bench_kestwatch [MiB [runs]]
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <functional>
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
constexpr int kDefaultRuns = 10;
constexpr int kSinkPort = 515;
constexpr int kLimitMs = static_cast<int>(kLimitSeconds * 1000);

// A printing program: writes `size` bytes of text lines to `port` in chunks, once a reader
// has the port open; `start` is then when it was opened (the first byte written). Returns
// false when no reader came.
bool Print(const std::string& port, uint64_t size, Clock::time_point& start)
{
    std::string chunk(kChunk, 'x');
    for (size_t i = 63; i < chunk.size(); i += 64)
        chunk[i] = '\n';
    int fd = -1;
    monitortest::WaitUntil([&] { return (fd = ::open(port.c_str(), O_WRONLY | O_NONBLOCK)) >= 0; });
    if (fd < 0)
        return false;
    start = Clock::now();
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

// Waits until `device` holds `expect` bytes, storing in `printing` the seconds from `start`
// until it first grew. Returns false on time-out.
bool WaitForDevice(const std::string& device, uint64_t expect, Clock::time_point start, double& printing)
{
    printing = 0;
    for (uint64_t size; (size = FileSize(device)) < expect;) {
        if (size > 0 && printing == 0)
            printing = Seconds(start);
        if (Seconds(start) > kLimitSeconds)
            return false;
        std::this_thread::sleep_for(std::chrono::microseconds(200));
    }
    if (printing == 0)
        printing = Seconds(start);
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
// first byte written to cat's end; the copy is then emptied (untimed), as the device is.
double PlainCat(const std::string& fifo, const std::string& target, uint64_t size)
{
    ::unlink(fifo.c_str());
    ::mkfifo(fifo.c_str(), 0600);
    pid_t cat = Start({"/bin/cat", fifo}, {}, target);
    Clock::time_point start;
    Print(fifo, size, start);
    waitpid(cat, nullptr, 0);
    double seconds = Seconds(start);
    (void)!::truncate(target.c_str(), 0);
    return seconds;
}

// The peak memory of `pid` in MiB.
double PeakMiB(pid_t pid)
{
    return static_cast<double>(PeakKiB(pid)) / 1024.0;
}

struct Figures {
    std::vector<double> cats;      // the plain copies made just before the runs
    std::vector<double> totals;    // each run's seconds
    std::vector<double> captures;  // each run's seconds until the last byte was taken by the port
    std::vector<double> printing;  // through vant: each run's seconds until vant began to print
    bool complete = true;
};

// Makes `runs` plain copies (`cat()`, its seconds), then `runs` runs of the job written to the
// port: the reference is taken on the machine as it is just then, with nothing of a run still
// being cleaned up beneath it. `arrived(printing, start)` waits for the job at the far end
// (storing when its printing began, where it knows), `reset()` follows each run, untimed.
// Returns every run's figures.
template <typename Arrived>
Figures Measure(const std::string& port, uint64_t size, int runs, const std::function<double()>& cat,
                Arrived arrived, const std::function<void()>& reset = [] {})
{
    Figures f;
    for (int run = 0; run < runs; ++run)
        f.cats.push_back(cat());
    for (int run = 0; run < runs; ++run) {
        Clock::time_point start;
        Print(port, size, start);
        f.captures.push_back(Seconds(start));
        double printing = 0;
        f.complete = arrived(printing, start) && f.complete;
        f.totals.push_back(Seconds(start));
        f.printing.push_back(printing);
        reset();
    }
    return f;
}

// Prints the row: the median run beside the median plain copy of the same runs, the slowest
// run, then each run's ratio to that copy.
void Row(const char* label, uint64_t mib, const Figures& f, pid_t watch, double idle)
{
    double cat = Median(f.cats);
    double median = Median(f.totals);
    double slowest = *std::max_element(f.totals.begin(), f.totals.end());
    std::printf("%-36s%7.1f MiB/s  %4.2f x cat, slowest run %4.2f x  (%.3f s, cat %.3f s; port written in %.3f s; ",
                label, static_cast<double>(mib) / median, cat / median, cat / slowest, median, cat,
                Median(f.captures));
    if (Median(f.printing) > 0)
        std::printf("printing from %.3f s; ", Median(f.printing));
    std::printf("peak %.1f MiB, idle %.1f MiB)%s\n", PeakMiB(watch), idle, f.complete ? "" : "  TIMED OUT");
    std::printf("%-36s", "  each run, x cat:");
    for (double seconds : f.totals)
        std::printf(" %.2f", cat / seconds);
    // Where the slowest run's time went.
    size_t worst = static_cast<size_t>(std::max_element(f.totals.begin(), f.totals.end()) - f.totals.begin());
    std::printf("\n%-36s port written in %.3f s", "  the slowest:", f.captures[worst]);
    if (f.printing[worst] > 0)
        std::printf(", printing from %.3f s", f.printing[worst]);
    std::printf(", whole at %.3f s\n", f.totals[worst]);
    std::fflush(stdout);
}

}  // namespace

int main(int argc, char** argv)
{
    if (!bench::EnterNetwork("bench_kestwatch"))
        return 1;
    const uint64_t mib = argc > 1 ? std::strtoull(argv[1], nullptr, 10) : 100;
    const uint64_t size = mib << 20;
    const int runs = argc > 2 ? std::max(1, std::atoi(argv[2])) : kDefaultRuns;
    harness::Machine machine;
    const std::string profile = "[PORTS]\nLPT1=lpt1\n[DEVICES]\nLPT2=out/lpt2.prn\n[SPOOLER]\nDirectory=spool\n";
    machine.dir.Write("kest.ini", profile);
    machine.dir.Write("out/lpt2.prn", "");  // vant makes no device file outside its spool folder
    const std::string port = machine.dir.Path("lpt1");
    const std::string device = machine.dir.Path("out/lpt2.prn");
    const std::vector<std::string> env = {"ETC=" + machine.Etc(), "KEST_PRINTER=LPT2", "KEST_SERVER=127.0.0.1",
                                          "USER=bench", "TMPDIR=" + machine.dir.path};
    const std::vector<std::string> watchArgs = {harness::Bin("kestwatch"), "-b", "-n", "-q0", "lpt1"};

    const auto cat = [&] { return PlainCat(machine.dir.Path("plain.fifo"), machine.dir.Path("copy"), size); };
    std::printf("job of %llu MiB written to the port in 64 KiB writes; %d runs of each row beside as many of a "
                "plain cat through a FIFO just before them\n",
                static_cast<unsigned long long>(mib), runs);

    {
        // A print server that acknowledges each job and drops its data (it keeps no data file).
        harness::RecordingServer sink(kSinkPort, 0);
        size_t base = 0;  // the sink's jobs before the runs of one measurement
        size_t arrived = 0;  // the jobs of this measurement so far
        auto toSink = [&](double&, Clock::time_point) { return sink.WaitForJobs(base + ++arrived, kLimitMs); };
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
            arrived = 0;
            Figures f = Measure(port, size, runs, cat, toSink);
            Row("to a sink, screen in tmux:", mib, f, watch, idle);
            Stop(watch);
        }
        pid_t watch = Start(watchArgs, env);
        std::this_thread::sleep_for(std::chrono::milliseconds(200));
        double idle = PeakMiB(watch);
        base = sink.Jobs().size();
        arrived = 0;
        Figures f = Measure(port, size, runs, cat, toSink);
        Row("to a sink, detached:", mib, f, watch, idle);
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
    for (bool stream : {false, true}) {
        if (stream)
            machine.dir.Write("kest.ini", profile + "[KESTWATCH]\nStream=yes\n");
        pid_t watch = Start(watchArgs, env);
        std::this_thread::sleep_for(std::chrono::milliseconds(200));
        double idle = PeakMiB(watch);
        Figures f = Measure(port, size, runs, cat, [&](double& printing, Clock::time_point start) {
            return WaitForDevice(device, size + 1, start, printing);
        }, [&] {
            // Emptied for the next run, as cat's copy is: a device file grown by every job
            // would make each later run write behind more unwritten data than the first.
            (void)!::truncate(device.c_str(), 0);
        });
        Row(stream ? "through vant, sent while captured:" : "through vant to a device, detached:", mib, f, watch,
            idle);
        Stop(watch);
    }
    Stop(vant);
    ::unlink(device.c_str());
    ::unlink(machine.dir.Path("copy").c_str());
    return 0;
}
