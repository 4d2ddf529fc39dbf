// Many clients on one host, on loopback in a private network of its own: 16 kest clients at
// once, 10 MiB each (binary), to vant until every octet is on the device file, beside 16 LPRng
// lpr clients to LPRng's lpd in the same run (goal: kest within 1.0 x LPRng). Sixteen kest
// clients share the eleven reserved ports 721-731: the ones that find every port in use wait
// for one in short steps.
// Run: build/bin/bench_clients [rounds]
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "bench_support.h"
#include "harness.h"
#include "lprng.h"

namespace {

using bench::FileSize;
using bench::Median;

constexpr int kClients = 16;
constexpr uint64_t kClientMiB = 10;
constexpr int kLpdPort = 5515;
constexpr int kKestLimitMs = 120000;
constexpr double kPrintLimitSeconds = 120;

}  // namespace

int main(int argc, char** argv)
{
    if (!bench::EnterNetworkBesideLprng("bench_clients"))
        return 1;
    const int rounds = argc > 1 ? std::max(1, std::atoi(argv[1])) : 5;
    harness::Machine machine;
    machine.dir.Write("kest.ini", "[DEVICES]\nLPT1=out/lpt1.prn\n[SPOOLER]\nDirectory=spool\n");
    machine.dir.Write("out/lpt1.prn", "");  // vant makes no device file outside its spool folder
    const std::string lpt1 = machine.dir.Path("out/lpt1.prn");
    const std::string client = machine.dir.Path("client");
    if (!bench::MakeFile(client, kClientMiB)) {
        std::fprintf(stderr, "bench_clients: cannot write the test file\n");
        return 1;
    }

    harness::LprngServer lpd({{"lp", false}}, kLpdPort);
    if (!lpd.Started()) {
        std::fprintf(stderr, "bench_clients: LPRng's lpd did not start: %s\n", lpd.Error().c_str());
        return 1;
    }
    std::unique_ptr<harness::Process> vant = bench::StartVant(machine);

    auto kest = [&] {
        harness::RunOptions options;
        options.env = machine.Env();
        options.timeoutms = kKestLimitMs;
        harness::RunResult sent = harness::Run({harness::Bin("kest"), "-n", "-b", "-pLPT1", "-s127.0.0.1", client}, options);
        return sent.status == 0 && sent.out.find("Unable to bind") == std::string::npos;
    };
    const uint64_t crowd = static_cast<uint64_t>(kClients) * (kClientMiB << 20);
    std::vector<double> kestTimes, lpdTimes;
    for (int round = 0; round < rounds; ++round) {
        // Each round measures its own output from an empty file.
        if (::truncate(lpt1.c_str(), 0) != 0) {
            std::perror(lpt1.c_str());
            return 1;
        }
        int failed = 0;
        kestTimes.push_back(bench::Crowd(kClients, kest, [&] { return FileSize(lpt1); }, crowd + kClients,
                                         kPrintLimitSeconds, failed));
        if (failed > 0)
            std::printf("  (round %d: %d kest clients failed or waited the retry delay)\n", round, failed);
        if (::truncate(lpd.OutputFile("lp").c_str(), 0) != 0) {
            std::perror(lpd.OutputFile("lp").c_str());
            return 1;
        }
        lpdTimes.push_back(bench::LprCrowd(kClients, client, "lp", kLpdPort, crowd,
                                           [&] { return FileSize(lpd.OutputFile("lp")); }));
    }
    const double kestTime = Median(kestTimes);
    const double lpdTime = Median(lpdTimes);
    std::printf("%d clients at once, %llu MiB each, until all is printed (median of %d)\n", kClients,
                static_cast<unsigned long long>(kClientMiB), rounds);
    std::printf("  kest -> vant -> device:      %.3f s (slowest %.3f s)\n", kestTime,
                *std::max_element(kestTimes.begin(), kestTimes.end()));
    std::printf("  lpr -> LPRng lpd -> printer: %.3f s\n", lpdTime);
    std::printf("  kest / LPRng:                %.2f x (goal: at most 1.0 x)\n", kestTime / lpdTime);
    return 0;
}
