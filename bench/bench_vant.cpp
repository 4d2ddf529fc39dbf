// vant's throughput and memory on loopback, in a private network of its own:
// - a job of 200 MiB sent by the kest program to vant and printed on a device file (binary and
//   text mode), from kest's start to the last octet on the device, beside a plain loopback copy
//   of the same bytes into a file;
// - vant's peak memory (VmHWM) against the job's size: a job is held in memory until printed.
// Run: build/bin/bench_vant [MiB]
#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>

#include "bench_support.h"
#include "harness.h"

namespace {

using bench::Clock;
using bench::FileSize;
using bench::PeakKiB;
using bench::Seconds;

// One vant server for the machine, started with -c -b (only the data is printed).
struct Server {
    pid_t pid = -1;
    explicit Server(const harness::Machine& machine)
    {
        pid = fork();
        if (pid == 0) {
            setenv("ETC", machine.Etc().c_str(), 1);
            int null = open("/dev/null", O_WRONLY);
            dup2(null, 1);
            execl(harness::Bin("vant").c_str(), "vant", "-c", "-b", nullptr);
            _exit(127);
        }
        harness::WaitForListener(515);
    }
    ~Server()
    {
        kill(pid, SIGTERM);
        waitpid(pid, nullptr, 0);
    }
};

// Sends `path` with kest (binary with -b) to LPT1 and waits until `expect` octets are on the
// device file `device`. Returns the seconds from kest's start to the last octet.
double PrintThrough(const harness::Machine& machine, const std::string& path, bool binary, const std::string& device,
                    uint64_t expect)
{
    uint64_t before = FileSize(device);
    auto start = Clock::now();
    pid_t pid = fork();
    if (pid == 0) {
        setenv("ETC", machine.Etc().c_str(), 1);
        execl(harness::Bin("kest").c_str(), "kest", "-n", binary ? "-b" : "-n", "-pLPT1", "-s127.0.0.1", path.c_str(),
              nullptr);
        _exit(127);
    }
    waitpid(pid, nullptr, 0);
    while (FileSize(device) < before + expect && Seconds(start) < 600)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    return Seconds(start);
}

}  // namespace

int main(int argc, char** argv)
{
    if (!bench::EnterNetwork("bench_vant"))
        return 1;
    const uint64_t mib = argc > 1 ? std::strtoull(argv[1], nullptr, 10) : 200;
    const uint64_t size = mib << 20;
    harness::Machine machine;
    machine.dir.Write("kest.ini", "[DEVICES]\nLPT1=out/lpt1.prn\n");
    const std::string device = machine.dir.Path("out/lpt1.prn");
    const std::string path = machine.dir.Path("big");
    if (!bench::MakeFile(path, mib)) {
        std::fprintf(stderr, "bench_vant: cannot write %s\n", path.c_str());
        return 1;
    }

    std::printf("job of %llu MiB, printed on a device file (banner and control file off)\n",
                static_cast<unsigned long long>(mib));
    {
        Server vant(machine);
        double binary = PrintThrough(machine, path, true, device, size + 1);
        long peak = PeakKiB(vant.pid);
        std::printf("kest -> vant -> device, binary: %8.1f MiB/s  (%.3f s, vant peak memory %ld KiB)\n",
                    static_cast<double>(mib) / binary, binary, peak);
    }
    ::unlink(device.c_str());
    {
        Server vant(machine);
        double text = PrintThrough(machine, path, false, device, size + size / 64 + 2);
        std::printf("kest -> vant -> device, text:   %8.1f MiB/s  (%.3f s, LF to CR LF)\n",
                    static_cast<double>(mib) / text, text);
    }
    ::unlink(device.c_str());
    double copy = bench::LoopbackCopy(path, size, machine.dir.Path("copy"));
    std::printf("plain loopback copy to a file:  %8.1f MiB/s  (%.3f s)\n", static_cast<double>(mib) / copy, copy);
    ::unlink(machine.dir.Path("copy").c_str());

    std::printf("\nvant's peak memory against the job's size\n");
    std::printf("%10s %14s %14s %8s\n", "job MiB", "VmHWM KiB", "above idle KiB", "ratio");
    long idle = 0;
    {
        Server vant(machine);
        idle = PeakKiB(vant.pid);
    }
    std::printf("%10d %14ld %14s %8s\n", 0, idle, "-", "-");
    for (uint64_t part : {mib / 8, mib / 2, mib}) {
        if (part == 0)
            continue;
        const std::string piece = machine.dir.Path("piece");
        if (!bench::MakeFile(piece, part)) {
            std::fprintf(stderr, "bench_vant: cannot write %s\n", piece.c_str());
            return 1;
        }
        Server vant(machine);
        PrintThrough(machine, piece, true, device, (part << 20) + 1);
        long peak = PeakKiB(vant.pid);
        std::printf("%10llu %14ld %14ld %8.3f\n", static_cast<unsigned long long>(part), peak, peak - idle,
                    static_cast<double>(peak - idle) / static_cast<double>(part << 10));
        ::unlink(device.c_str());
        ::unlink(piece.c_str());
    }
    return 0;
}
