// Many small jobs from many clients, on loopback in a private network of its own: 1,000 jobs of
// 1 KiB from 16 clients at once in this process, each client a thread that sends jobs one
// after another as raw receive-job exchanges (the queue, the data file, the control file, each
// step awaiting its acknowledgement, one connection per job), to vant beside the same to
// LPRng's lpd in the same run, in turn; from the first connect until every job is on the
// printer's file (goal: vant at least 5 x lpd's jobs per second), and, beside it, until the
// last job was acknowledged; medians of three rounds unless told. The clients connect from any
// free port: vant without -s and the harness's lpd take requests from every port. Then the same
// jobs forwarded to another LPRng lpd (the far end): by vant (lpd://) beside LPRng's forwarding
// queue (lp=lp@host%port), until every job is on the far end's printer file (goal: vant at least
// 5 x LPRng's forwarding queue's jobs per second).
// Run: build/bin/bench_throughput [rounds]
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "bench_support.h"
#include "harness.h"
#include "lprng.h"
#include "vant_support.h"

namespace {

using bench::FileSize;
using bench::Median;

constexpr int kClients = 16;
constexpr int kJobs = 1000;             // job numbers 000-999, one each per round
constexpr uint64_t kJobSize = 1024;     // octets of each job's data file
constexpr int kLpdPort = 5515;
constexpr int kFarPort = 5516;          // the far end both forward to
constexpr int kAckMs = 10000;           // one acknowledgement at most
constexpr double kPrintLimitSeconds = 300;  // a round's sending and printing at most
constexpr const char* kHost = "bench";
// LPRng's forwarding queue takes its jobs on slowly (from eleven reserved ports, a second between
// its attempts once they are taken): its round ends here, and what reached the far end by then
// gives it the best rate it can have had.
constexpr double kForwardLimitSeconds = 60;

// Sends job `number` to `queue` on 127.0.0.1:`port` as one receive-job exchange on a connection
// of its own: the queue, the data file `data`, then the control file, each step acknowledged
// before the next. Returns true when every step was acknowledged with a zero octet.
bool SendJob(int port, const std::string& queue, int number, const std::string& data)
{
    harness::Conn conn(harness::ConnectTo(port));
    if (conn.Fd() < 0)
        return false;
    char digits[4];
    std::snprintf(digits, sizeof digits, "%03d", number);
    const std::string name = std::string("A") + digits + kHost;
    const std::string control = std::string("H") + kHost + "\nProot\nldf" + name + "\nUdf" + name + "\n";
    auto step = [&conn](const std::string& bytes) {
        return conn.Send(bytes) && conn.ReadN(1, kAckMs) == std::string(1, '\0');
    };
    return step("\2" + queue + "\n") && step("\3" + std::to_string(data.size()) + " df" + name + "\n") &&
           step(data + '\0') && step("\2" + std::to_string(control.size()) + " cf" + name + "\n") &&
           step(control + '\0');
}

// The seconds a round took: until the last job was acknowledged, and until all was printed.
struct RoundTimes {
    double acknowledged = 0;
    double printed = 0;
};

// One round: kJobs jobs to `queue` on `port` from kClients clients at once, each taking the next
// job number until none is left, then until `printed()` reaches `expect` octets. A job not
// acknowledged ends the round: the clients send no more and the printer is not waited for (a
// server that has gone would hold the round until the limit). Returns its times from the start,
// or nothing when a job was not acknowledged or not all was printed in time (said on standard
// output).
std::optional<RoundTimes> Round(int round, const char* server, int port, const std::string& queue,
                                const std::string& data, const std::function<uint64_t()>& printed, uint64_t expect,
                                double limitSeconds = kPrintLimitSeconds)
{
    std::atomic<int> next {0};
    std::atomic<bool> broken {false};
    std::atomic<int> running {kClients};
    RoundTimes times;
    const auto start = bench::Clock::now();
    auto client = [&] {
        for (int number; !broken && (number = next++) < kJobs;)
            if (!SendJob(port, queue, number, data))
                broken = true;
        if (--running == 0)
            times.acknowledged = bench::Seconds(start);
        return !broken;
    };
    int failed = 0;
    times.printed = bench::Crowd(
        kClients, client, [&] { return broken ? expect : printed(); }, expect, limitSeconds, failed);
    if (!broken && printed() >= expect)
        return times;
    std::printf("  (round %d, %s: %s, %llu of %llu octets printed; the round is left out)\n", round, server,
                broken ? "a job was not acknowledged" : "not all printed in time",
                static_cast<unsigned long long>(printed()), static_cast<unsigned long long>(expect));
    return std::nullopt;
}

// The jobs per second of a server over the rounds (from the medians).
struct Rates {
    double printed = 0;
    double acknowledged = 0;
};

// Says the jobs per second of `times` (medians over the rounds) for `what`. Returns them.
Rates Report(const char* what, const std::vector<RoundTimes>& times)
{
    std::vector<double> acknowledged, printed;
    for (const RoundTimes& one : times) {
        acknowledged.push_back(one.acknowledged);
        printed.push_back(one.printed);
    }
    const Rates rates {kJobs / Median(printed), kJobs / Median(acknowledged)};
    std::printf("  %-22s %6.0f jobs/s printed (%.3f s, slowest %.3f s); %6.0f jobs/s acknowledged (%.3f s)\n", what,
                rates.printed, Median(printed), *std::max_element(printed.begin(), printed.end()), rates.acknowledged,
                Median(acknowledged));
    return rates;
}

}  // namespace

int main(int argc, char** argv)
{
    if (!bench::EnterNetworkBesideLprng("bench_throughput"))
        return 1;
    const int rounds = argc > 1 ? std::max(1, std::atoi(argv[1])) : 3;
    harness::Machine machine;
    machine.dir.Write("kest.ini", "[DEVICES]\nLPT1=out/lpt1.prn\nLPT2=lpd://127.0.0.1:" + std::to_string(kFarPort) +
                                      "/lp\n[SPOOLER]\nDirectory=spool\n");
    machine.dir.Write("out/lpt1.prn", "");  // vant makes no device file outside its spool folder
    const std::string lpt1 = machine.dir.Path("out/lpt1.prn");
    const std::string data(kJobSize, 'j');

    const std::string far = "lp@127.0.0.1%" + std::to_string(kFarPort);
    std::optional<harness::LprngServer> lpd(std::in_place, std::vector<harness::LprngQueue> {{"lp", false}, {"fwd", false, far}},
                                            kLpdPort);
    harness::LprngServer farEnd({{"lp", false}}, kFarPort);
    if (!lpd->Started() || !farEnd.Started()) {
        std::fprintf(stderr, "bench_throughput: LPRng's lpd did not start: %s%s\n", lpd->Error().c_str(),
                     farEnd.Error().c_str());
        return 1;
    }
    std::unique_ptr<harness::Process> vant = bench::StartVant(machine);

    // vant ends each printed job with a form feed; LPRng's printer prints the data alone.
    const uint64_t vantExpect = kJobs * (kJobSize + 1);
    const uint64_t lpdExpect = kJobs * kJobSize;
    std::vector<RoundTimes> vantTimes, lpdTimes, vantForwardTimes, lpdForwardTimes;
    std::vector<double> lpdForwardRates;  // jobs per second of LPRng's forwarding rounds, also those cut off
    const std::string farOut = farEnd.OutputFile("lp");
    for (int round = 0; round < rounds; ++round) {
        (void)!::truncate(lpt1.c_str(), 0);
        if (auto times = Round(round, "vant", 515, "LPT1", data, [&] { return FileSize(lpt1); }, vantExpect))
            vantTimes.push_back(*times);
        vant->OutSoFar();  // its console lines (one a job) dropped, so that the pipe never fills
        (void)!::truncate(lpd->OutputFile("lp").c_str(), 0);
        if (auto times = Round(round, "lpd", kLpdPort, "lp", data, [&] { return FileSize(lpd->OutputFile("lp")); },
                               lpdExpect))
            lpdTimes.push_back(*times);
        // Forwarded: the far end's printer gets the data alone either way.
        (void)!::truncate(farOut.c_str(), 0);
        if (auto times = Round(round, "vant forwarding", 515, "LPT2", data, [&] { return FileSize(farOut); }, lpdExpect))
            vantForwardTimes.push_back(*times);
        vant->OutSoFar();
        (void)!::truncate(farOut.c_str(), 0);
        if (auto times = Round(round, "lpd forwarding", kLpdPort, "fwd", data, [&] { return FileSize(farOut); }, lpdExpect,
                               kForwardLimitSeconds)) {
            lpdForwardTimes.push_back(*times);
            lpdForwardRates.push_back(kJobs / times->printed);
        } else {
            lpdForwardRates.push_back(static_cast<double>(FileSize(farOut) / kJobSize) / kForwardLimitSeconds);
        }
        // Its queue emptied for the next round: what is left there is dropped.
        lpd.reset();
        lpd.emplace(std::vector<harness::LprngQueue> {{"lp", false}, {"fwd", false, far}}, kLpdPort);
    }
    if (vantTimes.empty() || lpdTimes.empty() || vantForwardTimes.empty()) {
        std::fprintf(stderr, "bench_throughput: no complete round of %s\n",
                     vantTimes.empty() ? "vant" : lpdTimes.empty() ? "lpd" : "vant forwarding");
        return 1;
    }
    std::printf("%d jobs of %llu octets from %d clients at once, one connection each"
                " (medians of vant's %zu rounds and lpd's %zu)\n",
                kJobs, static_cast<unsigned long long>(kJobSize), kClients, vantTimes.size(), lpdTimes.size());
    const Rates vantRates = Report("vant -> device:", vantTimes);
    const Rates lpdRates = Report("LPRng lpd -> printer:", lpdTimes);
    std::printf("  vant / lpd, printed:      %.2f x (goal: at least 5 x)\n", vantRates.printed / lpdRates.printed);
    std::printf("  vant / lpd, acknowledged: %.2f x\n", vantRates.acknowledged / lpdRates.acknowledged);
    std::printf("The same jobs forwarded to another LPRng lpd, until all are on its printer file\n");
    const Rates vantForward = Report("vant -> lpd://:", vantForwardTimes);
    const double lpdForward = Median(lpdForwardRates);
    std::printf("  %-22s %6.1f jobs/s printed (%zu of %zu rounds complete within %.0f s; a cut-off round counts the"
                " jobs that reached the far end)\n",
                "LPRng lp=lp@host%port:", lpdForward, lpdForwardTimes.size(), lpdForwardRates.size(), kForwardLimitSeconds);
    std::printf("  vant / lpd, forwarded:    %.2f x (goal: at least 5 x)\n", vantForward.printed / lpdForward);
    return 0;
}
