// vant started again right after its server process was killed with SIGKILL, on loopback in a
// private network of its own: each round the server has its spares, a worker serving a client
// that sent half a job, and a printer waiting on a FIFO that takes nothing; the server is killed
// and a new one started at once, and the time from the kill to the new server's start line
// (written once it listens) is taken, then a job is sent and must print. Beside it, the same
// time for starts with the port free (the first start, and one after a stop that was waited
// for). Ends with status 2 unless every start listened within kMostSeconds and printed its job.
// Run: build/bin/bench_restart [rounds, default 50]
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "bench_support.h"
#include "harness.h"

namespace {

using bench::Clock;
using bench::Seconds;

constexpr double kMostSeconds = 1.0;  // a start listens within this
constexpr size_t kPipeSize = 4096;
const std::string kStartLine = "started, listening on";

// A literal job `data` for `printer`, as a client sends it: command, control file, data file.
std::string JobScript(const std::string& printer, const std::string& data)
{
    const std::string control = "Hpc1\nPbench\nNrestart\nldfA001pc1\n";
    return "\x02" + printer + "\n" + "\x02" + std::to_string(control.size()) + " cfA001pc1\n" + control +
           std::string(1, '\0') + "\x03" + std::to_string(data.size()) + " dfA001pc1\n" + data + std::string(1, '\0');
}

// Sends `script` in one piece and reads the acknowledgements of the command and of the two
// files' lines and octets. Returns true when all five were 0x00.
bool SendJob(const std::string& script)
{
    harness::Conn c(harness::ConnectTo(515));
    if (c.Fd() < 0 || !c.Send(script))
        return false;
    return c.ReadN(5, harness::kWaitMs) == std::string(5, '\0');
}

// Starts `vant -c -b` with `machine`'s profile and waits for its start line. Returns the process
// and, in `seconds`, the time from `since` to the line (a negative time when it failed or the
// line never came; `err` then holds what it said).
std::unique_ptr<harness::Process> Start(const harness::Machine& machine, Clock::time_point since, double& seconds,
                                        std::string& err)
{
    harness::RunOptions options;
    options.env = machine.Env();
    options.cwd = machine.Etc();
    auto vant = std::make_unique<harness::Process>(std::vector<std::string> {harness::Bin("vant"), "-c", "-b"}, options);
    seconds = -1;
    harness::WaitUntil(
        [&] {
            err = vant->ErrSoFar();
            return err.find(kStartLine) != std::string::npos || err.find("Bind()") != std::string::npos;
        },
        harness::kWaitMs, 1);
    if (err.find(kStartLine) != std::string::npos)
        seconds = Seconds(since);
    return vant;
}

}  // namespace

int main(int argc, char** argv)
{
    const int rounds = argc > 1 ? std::atoi(argv[1]) : 50;
    if (rounds <= 0 || !bench::EnterNetwork("bench_restart"))
        return 1;
    harness::Machine machine;
    machine.dir.Write("kest.ini", "[SPOOLER]\nDirectory=spool\n[DEVICES]\nLPT1=out/lpt1.prn\nLPT2=out/stalled.fifo\n");
    machine.dir.Write("out/lpt1.prn", "");
    const std::string fifoPath = machine.dir.Path("out/stalled.fifo");
    ::mkfifo(fifoPath.c_str(), 0600);
    int fifo = ::open(fifoPath.c_str(), O_RDWR | O_NONBLOCK);
    ::fcntl(fifo, F_SETPIPE_SZ, kPipeSize);
    const std::string filler(kPipeSize, '#');
    if (fifo < 0 || ::write(fifo, filler.data(), filler.size()) != static_cast<ssize_t>(filler.size())) {
        std::fprintf(stderr, "bench_restart: no FIFO to stall a printer on\n");
        return 1;
    }

    std::vector<double> free, afterKill;
    std::string err;
    double seconds = 0;
    auto vant = Start(machine, Clock::now(), seconds, err);
    free.push_back(seconds);
    int failed = 0, unprinted = 0;
    size_t printed = 0;
    for (int round = 0; round < rounds; ++round) {
        // What the server has when it is killed: a printer waiting, a worker receiving.
        SendJob(JobScript("LPT2", "stalled " + std::to_string(round) + "\n"));
        harness::Conn half(harness::ConnectTo(515));
        half.Send("\x02LPT1\n");
        half.ReadN(1, harness::kWaitMs);
        ::kill(vant->Pid(), SIGKILL);
        const Clock::time_point killed = Clock::now();
        auto next = Start(machine, killed, seconds, err);
        vant->Wait();
        vant = std::move(next);
        if (seconds >= 0)
            afterKill.push_back(seconds);
        if (seconds < 0 || seconds > kMostSeconds) {
            ++failed;
            std::fprintf(stderr, "round %d: %s", round + 1, seconds < 0 ? err.c_str() : "listened late\n");
        }
        if (seconds < 0) {  // started again a second later, as a unit's Restart= would
            vant->Wait();
            ::usleep(1000 * 1000);
            vant = Start(machine, Clock::now(), seconds, err);
        }
        const std::string data = "round " + std::to_string(round) + "\n";
        printed += data.size() + 1;
        if (!SendJob(JobScript("LPT1", data)) ||
            !harness::WaitUntil([&] { return machine.dir.Read("out/lpt1.prn").size() >= printed; }, harness::kWaitMs, 2))
            ++unprinted;
    }
    vant->Stop();
    vant = Start(machine, Clock::now(), seconds, err);  // after a stop that was waited for
    free.push_back(seconds);
    vant->Stop();
    ::close(fifo);

    std::vector<double> sorted = afterKill;
    std::sort(sorted.begin(), sorted.end());
    if (sorted.empty())
        sorted.push_back(-1);
    std::printf("bench_restart: %d starts right after kill -9 of the listener (spares, a worker receiving, a printer "
                "waiting on a FIFO)\n",
                rounds);
    std::printf("  %d of %d listening within %.0f s of the kill (the others failed or were late); of those: median "
                "%.1f ms, lowest %.1f ms, highest %.1f ms\n",
                rounds - failed, rounds, kMostSeconds, bench::Median(sorted) * 1000, sorted.front() * 1000,
                sorted.back() * 1000);
    std::printf("  the same with the port free (first start, start after a stop): %.1f ms, %.1f ms\n", free[0] * 1000,
                free[1] * 1000);
    std::printf("  a job sent to each new server: %d of %d printed\n", rounds - unprinted, rounds);
    return failed == 0 && unprinted == 0 ? 0 : 2;
}
