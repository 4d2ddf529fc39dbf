// vant's throughput on loopback, in a private network of its own: a job sent by the kest
// program to vant and printed on a device file (binary and text mode), from kest's start to the
// last octet on the device, beside a plain loopback copy of the same bytes into a file with
// 128 KiB blocks, in the same run; each the median of five runs, taken in turn, and each run
// beside the copy of its own round (the lowest and highest of these); one 1 KiB job sent as
// raw exchange to vant, from the connect to vant's close after printing, 200 times; and a 1 KiB
// job sent the moment the large job is on the device (its printer then ends that job) beside the
// same job after another 1 KiB job, each until its last octet is on the device, five rounds; one
// 1 KiB job sent by the kest program, from its start to its last octet on the device, beside
// `kest -?` (the program's start and end alone), 30 of each in turn.
// Run: build/bin/bench_vant [MiB]   (default 200)
#include <sys/socket.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

#include "vant_support.h"

namespace {

constexpr int kRuns = 5;
constexpr int kSmallJobs = 200;
constexpr int kStartRuns = 30;
constexpr int kLookUs = 20;  // how often a small job's device is looked at

using bench::Median;

// The 1 KiB job as raw exchange: data file, then control file.
std::string SmallJobScript()
{
    const std::string control = "Hpc1\nPjoe\nfdfA001pc1\n";
    return "\2LPT1\n\3" "1024 dfA001pc1\n" + std::string(1024, 'y') + '\0' + "\2" + std::to_string(control.size()) +
           " cfA001pc1\n" + control + '\0';
}

// Sends the 1 KiB job and waits until the device `device` holds it. Returns the seconds from the
// connect to its last octet on the device.
double SmallJobPrinted(const std::string& device)
{
    const uint64_t before = bench::FileSize(device);
    auto start = bench::Clock::now();
    {
        harness::Conn conn(harness::ConnectTo(515));
        conn.Send(SmallJobScript());
        ::shutdown(conn.Fd(), SHUT_WR);
        conn.ReadAll();
    }
    while (bench::FileSize(device) < before + 1024 && bench::Seconds(start) < 60)
        std::this_thread::sleep_for(std::chrono::microseconds(50));
    return bench::Seconds(start);
}

}  // namespace

int main(int argc, char** argv)
{
    if (!bench::EnterNetwork("bench_vant"))
        return 1;
    const uint64_t mib = argc > 1 ? std::strtoull(argv[1], nullptr, 10) : 200;
    const uint64_t size = mib << 20;
    harness::Machine machine;
    machine.dir.Write("kest.ini", vantbench::kProfile);
    machine.dir.Write("out/lpt1.prn", "");  // vant makes no device file outside its spool folder
    const std::string device = machine.dir.Path("out/lpt1.prn");
    const std::string path = machine.dir.Path("big");
    if (!bench::MakeFile(path, mib)) {
        std::fprintf(stderr, "bench_vant: cannot write %s\n", path.c_str());
        return 1;
    }

    std::printf("job of %llu MiB, printed on a device file (banner and control file off), medians of %d runs\n",
                static_cast<unsigned long long>(mib), kRuns);
    std::vector<double> binary, text, copy;
    vantbench::Server vant(machine);
    for (int run = 0; run < kRuns; ++run) {
        binary.push_back(vantbench::PrintThrough(machine, path, true, device, size + 1));
        (void)!::truncate(device.c_str(), 0);  // emptied, kept: vant makes no device file here
        text.push_back(vantbench::PrintThrough(machine, path, false, device, size + size / 64 + 2));
        (void)!::truncate(device.c_str(), 0);  // emptied, kept: vant makes no device file here
        copy.push_back(bench::LoopbackCopy(path, size, machine.dir.Path("copy")));
        ::unlink(machine.dir.Path("copy").c_str());
    }
    const double plain = Median(copy);
    // The median, and each run beside the plain copy of its own round (the load of a shared
    // machine changes from round to round): the lowest and the highest of these.
    auto report = [&](const char* what, const std::vector<double>& runs) {
        const double seconds = Median(runs);
        std::vector<double> rounds;
        for (size_t run = 0; run < runs.size(); ++run)
            rounds.push_back(copy[run] / runs[run]);
        auto [low, high] = std::minmax_element(rounds.begin(), rounds.end());
        std::printf("%-32s %8.1f MiB/s  (%.3f s, %.2f x the plain copy; by round %.2f-%.2f x)\n", what,
                    static_cast<double>(mib) / seconds, seconds, plain / seconds, *low, *high);
    };
    report("kest -> vant -> device, binary:", binary);
    report("kest -> vant -> device, text:", text);
    std::printf("%-32s %8.1f MiB/s  (%.3f s)\n", "plain loopback copy to a file:", static_cast<double>(mib) / plain, plain);
    std::printf("vant peak memory over all runs: %ld KiB\n", bench::PeakKiB(vant.pid));

    const std::string script = SmallJobScript();
    double total = 0, best = 1e9;
    for (int i = 0; i < kSmallJobs; ++i) {
        auto start = bench::Clock::now();
        harness::Conn conn(harness::ConnectTo(515));
        conn.Send(script);
        ::shutdown(conn.Fd(), SHUT_WR);
        conn.ReadAll();
        double t = bench::Seconds(start);
        total += t;
        best = std::min(best, t);
    }
    std::printf("one 1 KiB job, connect to close: %.3f ms mean, %.3f ms best (%d jobs)\n", total / kSmallJobs * 1000,
                best * 1000, kSmallJobs);

    // Right behind the large job: sent the moment its last octet is on the device, while its
    // printer finishes with it; beside the same job right behind another small one.
    std::vector<double> behind, alone;
    for (int run = 0; run < kRuns; ++run) {
        // A new device file each round: the first close after an ext4 file was cut to nothing
        // allocates its delayed blocks (some milliseconds for 200 MiB), which is no part of
        // what is measured here.
        ::unlink(device.c_str());
        machine.dir.Write("out/lpt1.prn", "");
        vantbench::PrintThrough(machine, path, true, device, size + 1);
        behind.push_back(SmallJobPrinted(device));
        SmallJobPrinted(device);
        alone.push_back(SmallJobPrinted(device));
    }
    std::printf("a 1 KiB job right behind the %llu MiB job: %.2f ms, after a 1 KiB job: %.2f ms (%.2f x; medians of %d)\n",
                static_cast<unsigned long long>(mib), Median(behind) * 1000, Median(alone) * 1000,
                Median(behind) / Median(alone), kRuns);
    std::printf("  by round:");
    for (int run = 0; run < kRuns; ++run)
        std::printf(" %.2f/%.2f ms", behind[run] * 1000, alone[run] * 1000);
    std::printf("\n");

    machine.dir.Write("small", std::string(1024, 's'));
    std::vector<double> job, started;
    for (int run = 0; run < kStartRuns; ++run) {
        started.push_back(vantbench::KestUntilPrinted(machine, {"-?"}, device, 0, kLookUs));
        job.push_back(
            vantbench::KestUntilPrinted(machine, {"-b", "-pLPT1", "-s127.0.0.1", machine.dir.Path("small")}, device, 1024, kLookUs));
    }
    std::printf("one 1 KiB kest job, start to output complete: %.2f ms; kest -?: %.2f ms (%.2f x; medians of %d)\n",
                Median(job) * 1000, Median(started) * 1000, Median(job) / Median(started), kStartRuns);
    return 0;
}
