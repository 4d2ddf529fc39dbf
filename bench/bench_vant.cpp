// vant's throughput on loopback, in a private network of its own: a job sent by the kest
// program to vant and printed on a device file (binary and text mode), from kest's start to the
// last octet on the device, beside a plain loopback copy of the same bytes into a file with
// 128 KiB blocks, in the same run; each the median of five runs, taken in turn, and each run
// beside the copy of its own round (the lowest and highest of these); and one 1 KiB
// job sent as raw exchange to vant, from the connect to vant's close after printing, 200 times.
// Run: build/bin/bench_vant [MiB]   (default 200)
#include <sys/socket.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "vant_support.h"

namespace {

constexpr int kRuns = 5;
constexpr int kSmallJobs = 200;

using bench::Median;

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

    const std::string control = "Hpc1\nPjoe\nfdfA001pc1\n";
    const std::string script = "\2LPT1\n\3" "1024 dfA001pc1\n" + std::string(1024, 'y') + '\0' + "\2" +
                               std::to_string(control.size()) + " cfA001pc1\n" + control + '\0';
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
    return 0;
}
