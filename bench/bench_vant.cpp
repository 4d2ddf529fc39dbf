// vant's throughput and memory on loopback, in a private network of its own:
// - a job of 200 MiB sent by the kest program to vant and printed on a device file (binary and
//   text mode), from kest's start to the last octet on the device, beside a plain loopback copy
//   of the same bytes into a file;
// - vant's peak memory (VmHWM) against the job's size: a job is held in memory until printed.
// Run: build/bin/bench_vant [MiB]
#include <fcntl.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "harness.h"

namespace {

using Clock = std::chrono::steady_clock;

double Seconds(Clock::time_point since)
{
    return std::chrono::duration<double>(Clock::now() - since).count();
}

uint64_t FileSize(const std::string& path)
{
    struct stat info {};
    return ::stat(path.c_str(), &info) == 0 ? static_cast<uint64_t>(info.st_size) : 0;
}

// Writes `mib` MiB of lines of 64 octets to `path`.
void MakeFile(const std::string& path, uint64_t mib)
{
    std::string block(1 << 20, 'x');
    for (size_t i = 63; i < block.size(); i += 64)
        block[i] = '\n';
    FILE* out = std::fopen(path.c_str(), "wb");
    for (uint64_t i = 0; i < mib; ++i)
        std::fwrite(block.data(), 1, block.size(), out);
    std::fclose(out);
}

// The peak resident memory of process `pid` in KiB (VmHWM), or -1.
long PeakKiB(pid_t pid)
{
    std::ifstream status("/proc/" + std::to_string(pid) + "/status");
    std::string line;
    while (std::getline(status, line))
        if (line.rfind("VmHWM:", 0) == 0)
            return std::strtol(line.c_str() + 6, nullptr, 10);
    return -1;
}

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

// A plain copy of `path` through a loopback connection into the file `target`.
double PlainCopy(const std::string& path, const std::string& target, uint64_t size)
{
    harness::ScriptedServer sink(5150, [&target, size](harness::Conn& c) {
        int out = open(target.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        std::vector<char> buf(64 * 1024);
        uint64_t got = 0;
        while (got < size) {
            ssize_t n = recv(c.Fd(), buf.data(), buf.size(), 0);
            if (n <= 0)
                break;
            if (write(out, buf.data(), static_cast<size_t>(n)) != n)
                break;
            got += static_cast<uint64_t>(n);
        }
        close(out);
        c.Send("k");
    });
    int s = harness::ConnectTo(5150);
    int fd = open(path.c_str(), O_RDONLY);
    std::vector<char> buf(64 * 1024);
    auto start = Clock::now();
    for (ssize_t n; (n = read(fd, buf.data(), buf.size())) > 0;)
        send(s, buf.data(), static_cast<size_t>(n), 0);
    char k;
    recv(s, &k, 1, 0);
    double t = Seconds(start);
    close(fd);
    close(s);
    return t;
}

}  // namespace

int main(int argc, char** argv)
{
    std::string why = harness::EnterPrivateNetwork();
    if (!why.empty()) {
        std::fprintf(stderr, "bench_vant: no private network: %s\n", why.c_str());
        return 1;
    }
    const uint64_t mib = argc > 1 ? std::strtoull(argv[1], nullptr, 10) : 200;
    const uint64_t size = mib << 20;
    harness::Machine machine;
    machine.dir.Write("kest.ini", "[DEVICES]\nLPT1=out/lpt1.prn\n");
    const std::string device = machine.dir.Path("out/lpt1.prn");
    const std::string path = machine.dir.Path("big");
    MakeFile(path, mib);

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
    double copy = PlainCopy(path, machine.dir.Path("copy"), size);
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
        MakeFile(piece, part);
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
