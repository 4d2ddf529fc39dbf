// kestwatch's throughput and memory, in a private network of its own: a job of 100 MiB (by
// default) written to the monitored port (a FIFO), captured, forwarded to vant and printed on
// a device file, timed from the first byte written to the last byte on the device,
// - with the status screen drawn to a terminal (tmux), redrawn after every packet and send;
// - detached (no screen);
// beside a plain copy of the same bytes through a FIFO into a file. Also kestwatch's peak
// memory, since a job is held in memory until it is sent.
// Run: build/bin/bench_kestwatch [MiB]
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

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
using bench::PeakKiB;
using bench::Seconds;

constexpr size_t kChunk = 64 * 1024;  // what the printing program writes at a time
constexpr double kLimitSeconds = 600;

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
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return true;
}

// A process started in the background with `env` and standard output on /dev/null.
pid_t Start(const std::vector<std::string>& argv, const std::vector<std::string>& env)
{
    pid_t pid = fork();
    if (pid == 0) {
        for (const std::string& var : env)
            putenv(const_cast<char*>(var.c_str()));
        int null = open("/dev/null", O_WRONLY);
        dup2(null, 1);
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

// A plain copy of `size` bytes through a FIFO into the file `target`.
double PlainCopy(const std::string& fifo, const std::string& target, uint64_t size)
{
    ::mkfifo(fifo.c_str(), 0600);
    auto start = Clock::now();
    std::thread reader([&] {
        int in = open(fifo.c_str(), O_RDONLY);
        int out = open(target.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        std::vector<char> buf(kChunk);
        for (ssize_t n; (n = read(in, buf.data(), buf.size())) > 0;)
            if (write(out, buf.data(), static_cast<size_t>(n)) != n)
                break;
        close(in);
        close(out);
    });
    Print(fifo, size);
    reader.join();
    return Seconds(start);
}

// Writes the job to the port, waits for it on the device, and prints one result row for the
// kestwatch process `watch` under `label`. Returns nothing.
void MeasureRun(const char* label, pid_t watch, const std::string& port, const std::string& device, uint64_t size,
                uint64_t mib)
{
    uint64_t before = FileSize(device);
    auto start = Clock::now();
    Print(port, size);
    double captured = Seconds(start);
    bool done = WaitForDevice(device, before, size + 1, start);
    double total = Seconds(start);
    long peak = PeakKiB(watch);
    std::printf("%-30s%8.1f MiB/s  (%.3f s; capture alone %.3f s; peak memory %ld KiB)%s\n", label,
                static_cast<double>(mib) / total, total, captured, peak, done ? "" : "  TIMED OUT");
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
    machine.dir.Write("kest.ini", "[DEVICES]\nLPT1=lpt1\nLPT2=out/lpt2.prn\n[SPOOLER]\nDirectory=spool\n");
    const std::string port = machine.dir.Path("lpt1");
    const std::string device = machine.dir.Path("out/lpt2.prn");
    const std::vector<std::string> env = {"ETC=" + machine.Etc(), "KEST_PRINTER=LPT2", "KEST_SERVER=127.0.0.1",
                                          "USER=bench"};
    const std::string args = "-b -n -q0 lpt1";

    pid_t vant = Start({harness::Bin("vant"), "-c", "-b"}, env);
    if (!harness::WaitForListener(515)) {
        std::fprintf(stderr, "bench_kestwatch: vant does not listen\n");
        Stop(vant);
        return 1;
    }
    std::printf("job of %llu MiB written to the port, captured, forwarded to vant, printed on a device file\n",
                static_cast<unsigned long long>(mib));

    if (!monitortest::HaveTerminal()) {
        std::printf("screen on a terminal: skipped, tmux is not installed\n");
    } else {
        std::string line = "exec env";
        for (const std::string& var : env)
            line += " " + var;
        monitortest::Terminal term(line + " " + harness::Bin("kestwatch") + " " + args, 50, 132);
        monitortest::WaitUntil([&] { return term.Screen()[0].find("Job") != std::string::npos; });
        pid_t watch = std::stoi(term.Pane("#{pane_pid}"));
        MeasureRun("screen on a terminal (tmux):", watch, port, device, size, mib);
        Stop(watch);
    }
    ::unlink(device.c_str());
    {
        pid_t watch = Start({harness::Bin("kestwatch"), "-b", "-n", "-q0", "lpt1"}, env);
        MeasureRun("detached (no screen):", watch, port, device, size, mib);
        Stop(watch);
    }
    ::unlink(device.c_str());
    Stop(vant);
    double copy = PlainCopy(machine.dir.Path("plain.fifo"), machine.dir.Path("copy"), size);
    std::printf("plain copy through a FIFO:    %8.1f MiB/s  (%.3f s)\n", static_cast<double>(mib) / copy, copy);
    return 0;
}
