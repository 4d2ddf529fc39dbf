// vant serving many clients at once, on loopback in a private network of its own:
// - 16 LPRng lpr clients at once, 10 MiB each (literal), to vant beside the same to LPRng's
//   lpd in the same run: from the start until every client has ended and every octet is on
//   the printer's file (goal: vant within 1.2 x lpd's time);
// - one 1 KiB kest job while a 200 MiB job is being received on another connection, beside
//   the same job alone: from kest's start to its last octet on the device; beside `kest -?`,
//   the program's start and end alone (goal: the job alone within 1.3 x that).
// Run: build/bin/bench_workers [rounds]
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "bench_support.h"
#include "harness.h"
#include "lprng.h"

namespace {

using bench::Clock;
using bench::FileSize;
using bench::Median;
using bench::Seconds;

constexpr int kClients = 16;
constexpr uint64_t kClientMiB = 10;
constexpr int kLpdPort = 5515;

// Sends `path` with kest to `printer` and waits until `device` holds `expect` more octets.
// Returns the seconds from kest's start.
double KestJob(const harness::Machine& machine, const std::string& path, const std::string& printer,
               const std::string& device, uint64_t expect)
{
    uint64_t before = FileSize(device);
    auto start = Clock::now();
    harness::RunOptions options;
    options.env = machine.Env();
    harness::Run({harness::Bin("kest"), "-n", "-b", "-p" + printer, "-s127.0.0.1", path}, options);
    while (FileSize(device) < before + expect && Seconds(start) < 60)
        std::this_thread::sleep_for(std::chrono::microseconds(200));
    return Seconds(start);
}

}  // namespace

int main(int argc, char** argv)
{
    if (!bench::EnterNetworkBesideLprng("bench_workers"))
        return 1;
    const int rounds = argc > 1 ? std::max(1, std::atoi(argv[1])) : 5;
    harness::Machine machine;
    machine.dir.Write("kest.ini", "[DEVICES]\nLPT1=out/lpt1.prn\nLPT2=out/lpt2.prn\n[SPOOLER]\nDirectory=spool\n");
    machine.dir.Write("out/lpt1.prn", "");  // vant makes no device file outside its spool folder
    machine.dir.Write("out/lpt2.prn", "");
    const std::string lpt1 = machine.dir.Path("out/lpt1.prn");
    const std::string lpt2 = machine.dir.Path("out/lpt2.prn");
    const std::string client = machine.dir.Path("client");
    const std::string big = machine.dir.Path("big");
    const std::string small = machine.dir.Path("small");
    if (!bench::MakeFile(client, kClientMiB) || !bench::MakeFile(big, 200)) {
        std::fprintf(stderr, "bench_workers: cannot write the test files\n");
        return 1;
    }
    machine.dir.Write("small", std::string(1023, 's') + "\n");

    harness::LprngServer lpd({{"lp", false}}, kLpdPort);
    if (!lpd.Started()) {
        std::fprintf(stderr, "bench_workers: LPRng's lpd did not start: %s\n", lpd.Error().c_str());
        return 1;
    }
    std::unique_ptr<harness::Process> vant = bench::StartVant(machine);

    const uint64_t crowd = static_cast<uint64_t>(kClients) * (kClientMiB << 20);
    std::vector<double> vantTimes, lpdTimes;
    for (int round = 0; round < rounds; ++round) {
        (void)!::truncate(lpt1.c_str(), 0);
        vantTimes.push_back(bench::LprCrowd(kClients, client, "LPT1", 515, crowd + kClients, [&] { return FileSize(lpt1); }));
        (void)!::truncate(lpd.OutputFile("lp").c_str(), 0);
        lpdTimes.push_back(bench::LprCrowd(kClients, client, "lp", kLpdPort, crowd, [&] { return FileSize(lpd.OutputFile("lp")); }));
    }
    double vantTime = Median(vantTimes);
    double lpdTime = Median(lpdTimes);
    std::printf("%d lpr clients at once, %llu MiB each, until all is printed (median of %d)\n", kClients,
                static_cast<unsigned long long>(kClientMiB), rounds);
    std::printf("  lpr -> vant -> device:       %.3f s\n", vantTime);
    std::printf("  lpr -> LPRng lpd -> printer: %.3f s\n", lpdTime);
    std::printf("  vant / lpd:                  %.2f x (goal: at most 1.2 x)\n", vantTime / lpdTime);

    std::vector<double> alone, beside, started;
    for (int round = 0; round < rounds; ++round) {
        auto start = Clock::now();
        harness::Run({harness::Bin("kest"), "-?"});
        started.push_back(Seconds(start));
        alone.push_back(KestJob(machine, small, "LPT2", lpt2, 1025));
        (void)!::truncate(lpt1.c_str(), 0);
        std::thread large([&] { KestJob(machine, big, "LPT1", lpt1, (200u << 20) + 1); });
        std::this_thread::sleep_for(std::chrono::milliseconds(20));  // the large job under way
        beside.push_back(KestJob(machine, small, "LPT2", lpt2, 1025));
        bool during = FileSize(lpt1) < (200u << 20) + 1;
        large.join();
        if (!during)
            std::printf("  (round %d: the 200 MiB job had ended before the 1 KiB one)\n", round);
    }
    std::printf("one 1 KiB kest job, until it is printed (median of %d)\n", rounds);
    std::printf("  alone:                               %.2f ms\n", Median(alone) * 1000);
    std::printf("  while a 200 MiB job is received:     %.2f ms\n", Median(beside) * 1000);
    std::printf("  kest -? alone (start and end):       %.2f ms\n", Median(started) * 1000);
    std::printf("  the job alone / kest -?:             %.2f x (goal: at most 1.3 x)\n", Median(alone) / Median(started));
    return 0;
}
