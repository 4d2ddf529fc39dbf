// One large job forwarded to another LPD server, on loopback in a private network of its own: a
// 200 MiB binary job sent by kest to vant, whose LPT1 is lpd:// on an LPRng lpd (the far end),
// beside the same job sent by kest to LPRng's lpd with a forwarding queue (lp=lp@host%port) to the
// same far end, in the same run, in turn; from kest's start until the far end's printer file
// holds the whole job (goal: vant at most 0.6 x LPRng's forwarding queue); and, for the floor
// both stand on, kest straight to the far end; medians of three rounds unless told, each
// round's figures shown.
// Run: build/bin/bench_forward [rounds] [MiB]
#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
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

constexpr int kRelayPort = 5515;  // LPRng's forwarding queue
constexpr int kFarPort = 5516;    // the far end both forward to
constexpr double kLimitSeconds = 600;

// Sends `path` with kest (binary) to printer `printer` of the server `machine`'s services file
// names, then waits until `expect` octets are on `farOut`. Returns the seconds from kest's start,
// or a negative number when kest failed or the far end did not get it all in time.
double ForwardThrough(const harness::Machine& machine, const std::string& printer, const std::string& path,
                      const std::string& farOut, uint64_t expect)
{
    (void)!::truncate(farOut.c_str(), 0);
    const auto start = bench::Clock::now();
    pid_t pid = ::fork();
    if (pid == 0) {
        setenv("ETC", machine.Etc().c_str(), 1);
        setenv("USER", "bench", 1);
        int null = ::open("/dev/null", O_WRONLY);
        ::dup2(null, 1);
        const std::string option = "-p" + printer;
        ::execl(harness::Bin("kest").c_str(), "kest", "-b", "-s127.0.0.1", option.c_str(), path.c_str(), nullptr);
        ::_exit(127);
    }
    int status = 0;
    ::waitpid(pid, &status, 0);
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0)
        return -1;
    while (bench::FileSize(farOut) < expect && bench::Seconds(start) < kLimitSeconds)
        std::this_thread::sleep_for(std::chrono::microseconds(200));
    return bench::FileSize(farOut) >= expect ? bench::Seconds(start) : -1;
}

}  // namespace

int main(int argc, char** argv)
{
    if (!bench::EnterNetworkBesideLprng("bench_forward"))
        return 1;
    const int rounds = argc > 1 ? std::max(1, std::atoi(argv[1])) : 3;
    const uint64_t size = (argc > 2 ? std::max(1, std::atoi(argv[2])) : 200) * uint64_t {1 << 20};

    // vant's machine (printer service 515) and the relay's (its lpd's port).
    harness::Machine vantMachine, relayMachine, farMachine;
    vantMachine.dir.Write("kest.ini", "[DEVICES]\nLPT1=lpd://127.0.0.1:" + std::to_string(kFarPort) +
                                          "/lp\n[SPOOLER]\nDirectory=spool\n");
    relayMachine.dir.Write("services", "printer " + std::to_string(kRelayPort) + "/tcp\n");
    farMachine.dir.Write("services", "printer " + std::to_string(kFarPort) + "/tcp\n");
    const std::string job = vantMachine.dir.Write("job.bin", harness::OctetPattern(static_cast<size_t>(size)));

    harness::LprngServer farEnd({{"lp", false}}, kFarPort);
    harness::LprngServer relay({{"lp", false, "lp@127.0.0.1%" + std::to_string(kFarPort)}}, kRelayPort);
    if (!farEnd.Started() || !relay.Started()) {
        std::fprintf(stderr, "bench_forward: LPRng's lpd did not start: %s%s\n", farEnd.Error().c_str(),
                     relay.Error().c_str());
        return 1;
    }
    std::unique_ptr<harness::Process> vant = bench::StartVant(vantMachine);
    const std::string farOut = farEnd.OutputFile("lp");

    std::vector<double> vantTimes, lpdTimes, directTimes;
    std::printf("A %llu MiB job from kest forwarded to LPRng's lpd, from kest's start to the far end's last octet\n",
                static_cast<unsigned long long>(size >> 20));
    for (int round = 0; round < rounds; ++round) {
        const double viaVant = ForwardThrough(vantMachine, "LPT1", job, farOut, size);
        vant->OutSoFar();
        const double viaLpd = ForwardThrough(relayMachine, "lp", job, farOut, size);
        const double direct = ForwardThrough(farMachine, "lp", job, farOut, size);
        std::printf("  round %d: vant %.3f s, LPRng's forwarding queue %.3f s; kest straight to the far end %.3f s\n",
                    round + 1, viaVant, viaLpd, direct);
        if (direct > 0)
            directTimes.push_back(direct);
        if (viaVant > 0)
            vantTimes.push_back(viaVant);
        if (viaLpd > 0)
            lpdTimes.push_back(viaLpd);
    }
    if (vantTimes.empty() || lpdTimes.empty()) {
        std::fprintf(stderr, "bench_forward: no complete round of %s\n", vantTimes.empty() ? "vant" : "lpd");
        return 1;
    }
    const double vantMedian = bench::Median(vantTimes), lpdMedian = bench::Median(lpdTimes);
    std::printf("  medians: vant -> lpd:// %.3f s (%.0f MiB/s); LPRng lp=lp@host%%port %.3f s (%.0f MiB/s)\n", vantMedian,
                (size >> 20) / vantMedian, lpdMedian, (size >> 20) / lpdMedian);
    std::printf("  vant / LPRng: %.2f x the time (goal: at most 0.6 x); kest straight to the far end %.3f s (%.2f x"
                " LPRng's forwarding queue)\n",
                vantMedian / lpdMedian, directTimes.empty() ? 0.0 : bench::Median(directTimes),
                directTimes.empty() ? 0.0 : bench::Median(directTimes) / lpdMedian);
    return 0;
}
