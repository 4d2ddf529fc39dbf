// vant under random kills, on loopback in a private network of its own: 16 clients at once (8
// kest, 8 LPRng lpr) send small jobs of distinct contents to two printers that are regular
// files, while vant's server process or one of its children (workers and printers) is killed
// with SIGKILL at random moments, the server started again after each of its own kills. Then
// the last server prints what its queue holds, and every job found on the devices is counted:
// each acknowledged job must be there whole exactly once; a job whose client saw no
// acknowledgement may be there once or not at all; nothing else may be there. A job found twice
// is told apart by the server's console: received twice (its client sent it again, as lpr does
// when a kill took the acknowledgement of its last file) or received once and printed twice.
// With `waiting`, that many jobs wait from the start on a third printer, a FIFO that takes
// nothing until the load is over (a deep queue through every kill and restart); then it is read,
// and each of those jobs must be there whole exactly once too.
// Run: build/bin/bench_soak [seconds of load, default 90] [waiting, default 0]
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <mutex>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "bench_support.h"
#include "harness.h"
#include "lprng.h"

namespace {

using bench::Clock;
using bench::Seconds;
using harness::Occurrences;

constexpr int kKestClients = 8;
constexpr int kLprClients = 8;
constexpr int kClientRunMs = 60000;   // the longest one client run may take
constexpr int kDrainSeconds = 120;    // the longest the last server may take to empty its queue
constexpr int kKillMinMs = 200;       // kills come at random between these
constexpr int kKillMaxMs = 1500;
constexpr int kServerKillOneIn = 5;   // one kill in this many ends the server itself
constexpr int kFillClients = 4;       // clients that fill the waiting printer's queue at once
constexpr size_t kPipeSize = 4096;    // the waiting printer's FIFO, kept full while it takes nothing
constexpr size_t kReadPipeSize = 1 << 20;  // and once it is read
constexpr int kWaitingDrainSeconds = 600;  // the longest the waiting printer's jobs may take at the end
constexpr int kFillAckMs = 30000;

// The data of waiting job `n`: a head and a tail that name it around a line of filler.
std::string WaitingContents(int n)
{
    const std::string id = std::to_string(n);
    return "<<WAIT " + id + ">>\n" + std::string(900, 'w') + "\n<<END WAIT " + id + ">>\n";
}

// One job a client sent: its contents and whether the client saw it acknowledged.
struct SentJob {
    std::string id;
    std::string contents;
    bool acknowledged = false;
};

// The contents of job `id`: a head and a tail that name it around `size` octets of filler.
std::string JobContents(const std::string& id, size_t size, std::mt19937& random)
{
    std::string text = "<<JOB " + id + ">>\n";
    for (size_t i = 0; i < size; ++i)
        text += static_cast<char>('a' + random() % 26);
    return text + "\n<<END " + id + ">>\n";
}

// The children of process `pid`. Returns their ids.
std::vector<pid_t> ChildrenOf(pid_t pid)
{
    std::ifstream in("/proc/" + std::to_string(pid) + "/task/" + std::to_string(pid) + "/children");
    std::vector<pid_t> pids;
    for (pid_t child; in >> child;)
        pids.push_back(child);
    return pids;
}

}  // namespace

int main(int argc, char** argv)
{
    if (!harness::LprngMissing().empty()) {
        std::fprintf(stderr, "bench_soak: LPRng is not available: %s\n", harness::LprngMissing().c_str());
        return 1;
    }
    if (!bench::EnterNetwork("bench_soak"))
        return 1;
    const int seconds = argc > 1 ? std::max(5, std::atoi(argv[1])) : 90;
    const int waiting = argc > 2 ? std::max(0, std::atoi(argv[2])) : 0;
    harness::Machine machine;
    // All clients come from 127.0.0.1: the limit per address is raised to let them all in.
    machine.dir.Write("kest.ini", "[DEVICES]\nLPT1=out/lpt1.prn\nLPT2=out/lpt2.prn\nLPT3=out/lpt3.fifo\n"
                                  "[SPOOLER]\nDirectory=spool\n[VANT]\nWorkers=32\nConnectionsPerAddress=32\n");
    machine.dir.Write("out/lpt1.prn", "");
    machine.dir.Write("out/lpt2.prn", "");
    // LPT3 takes nothing while this process holds its FIFO open with the pipe full.
    const std::string fifoPath = machine.dir.Path("out/lpt3.fifo");
    ::mkfifo(fifoPath.c_str(), 0600);
    const int fifo = ::open(fifoPath.c_str(), O_RDWR | O_NONBLOCK);
    ::fcntl(fifo, F_SETPIPE_SZ, kPipeSize);
    const std::string filler(kPipeSize, '#');
    if (fifo < 0 || ::write(fifo, filler.data(), filler.size()) != static_cast<ssize_t>(filler.size())) {
        std::fprintf(stderr, "bench_soak: no FIFO to hold LPT3 on\n");
        return 1;
    }

    harness::RunOptions vantOptions;  // vant -c -b: only the data is printed
    vantOptions.env = machine.Env();
    vantOptions.cwd = machine.Etc();
    vantOptions.timeoutms = 3600 * 1000;
    std::mutex serverLock;  // guards `vant`
    auto vant = std::make_unique<harness::Process>(
        std::vector<std::string> {harness::Bin("vant"), "-c", "-b"}, vantOptions);
    harness::WaitForListener(515);

    // The deep queue: `waiting` jobs for LPT3, four clients at once.
    std::atomic<int> taken {0}, fillFailed {0};
    const auto fillStart = Clock::now();
    std::vector<std::thread> fillers;
    for (int c = 0; c < kFillClients; ++c)
        fillers.emplace_back([&] {
            for (int n; (n = taken.fetch_add(1)) < waiting;)
                if (!bench::SendWholeJob("LPT3", "wait" + std::to_string(n), WaitingContents(n), kFillAckMs))
                    ++fillFailed;
        });
    for (std::thread& each : fillers)
        each.join();
    const double fillSeconds = Seconds(fillStart);

    const auto end = Clock::now() + std::chrono::seconds(seconds);
    std::mutex sentLock;
    std::vector<SentJob> sent;
    std::vector<std::thread> clients;
    for (int c = 0; c < kKestClients + kLprClients; ++c)
        clients.emplace_back([&, c] {
            std::mt19937 random(static_cast<unsigned>(c) * 7919u + 1);
            const bool kest = c < kKestClients;
            const std::string printer = c % 2 == 0 ? "LPT1" : "LPT2";
            for (int n = 0; Clock::now() < end; ++n) {
                const std::string id = std::to_string(c) + "-" + std::to_string(n);
                const std::string file = machine.dir.Path("job" + id);  // its name in the console's line
                const std::string contents = JobContents(id, 100 + random() % 20000, random);
                std::ofstream(file, std::ios::binary) << contents;
                harness::RunOptions options;
                options.env = machine.Env();
                options.timeoutms = kClientRunMs;
                harness::RunResult result =
                    kest ? harness::Run({harness::Bin("kest"), "-n", "-b", "-r0", "-p" + printer, "-s127.0.0.1", file},
                                        options)
                         : harness::RunLprng("lpr", printer, {"-l", file}, options, 515, false);
                std::filesystem::remove(file);
                std::lock_guard<std::mutex> hold(sentLock);
                sent.push_back(SentJob {id, contents, result.status == 0});
            }
        });

    // The killer: a random child of the server (a worker or a printer), or the server itself.
    std::string console;  // what every server said
    int serverKills = 0;
    int childKills = 0;
    std::mt19937 random(515);
    while (Clock::now() < end) {
        std::this_thread::sleep_for(std::chrono::milliseconds(kKillMinMs + random() % (kKillMaxMs - kKillMinMs)));
        std::lock_guard<std::mutex> hold(serverLock);
        console += vant->OutSoFar();  // taken often, so its pipe never fills and drops lines
        if (random() % kServerKillOneIn == 0) {
            ::kill(vant->Pid(), SIGKILL);
            console += vant->Wait().out;
            ++serverKills;
            vant = std::make_unique<harness::Process>(
                std::vector<std::string> {harness::Bin("vant"), "-c", "-b"}, vantOptions);
            harness::WaitForListener(515);
        } else if (std::vector<pid_t> children = ChildrenOf(vant->Pid()); !children.empty()) {
            ::kill(children[random() % children.size()], SIGKILL);
            ++childKills;
        }
    }
    for (std::thread& client : clients)
        client.join();

    // The last server prints what is left in its queue.
    const std::string queue = machine.dir.Path("spool/queue");
    auto drainStart = Clock::now();
    auto queued = [&] {
        int count = 0;
        std::error_code error;
        for (const auto& entry : std::filesystem::directory_iterator(queue, error))
            count += entry.path().string().ends_with(".job") ? 1 : 0;
        return count;
    };
    while (queued() > waiting && Seconds(drainStart) < kDrainSeconds) {
        console += vant->OutSoFar();
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }

    // LPT3 comes back: its FIFO is read until every waiting job's end is there.
    std::string waited;
    const auto waitedStart = Clock::now();
    ::fcntl(fifo, F_SETPIPE_SZ, kReadPipeSize);
    std::vector<char> buffer(kReadPipeSize);
    size_t scanned = 0, ends = 0;
    while (ends < static_cast<size_t>(waiting) && Seconds(waitedStart) < kWaitingDrainSeconds) {
        pollfd readable {fifo, POLLIN, 0};
        ::poll(&readable, 1, 100);
        const ssize_t got = ::read(fifo, buffer.data(), buffer.size());
        if (got > 0)
            waited.append(buffer.data(), static_cast<size_t>(got));
        else
            console += vant->OutSoFar();
        for (size_t at; (at = waited.find("<<END WAIT ", scanned)) != std::string::npos; scanned = at + 1)
            ++ends;
        scanned = std::max(scanned, waited.size() > 10 ? waited.size() - 10 : 0);
    }
    const double waitedSeconds = Seconds(waitedStart);
    ::close(fifo);
    const int left = queued();
    console += vant->Stop().out;

    const std::string printed = machine.dir.Read("out/lpt1.prn") + machine.dir.Read("out/lpt2.prn");
    int acknowledged = 0, whole = 0, lost = 0, twice = 0, resent = 0, unacknowledgedPrinted = 0;
    size_t wholeHeads = 0;
    for (const SentJob& job : sent) {
        const size_t times = Occurrences(printed, job.contents + "\n");  // the job, then vant's line end
        wholeHeads += times;
        // How often the server received it: its "Print request ... for file jobID received." lines.
        const size_t received = Occurrences(console, " for file job" + job.id + " received.\n");
        const bool sentAgain = times > 1 && received >= times;
        if (job.acknowledged) {
            ++acknowledged;
            whole += times == 1 || sentAgain ? 1 : 0;
            lost += times == 0 ? 1 : 0;
        } else {
            unacknowledgedPrinted += times >= 1 ? 1 : 0;
        }
        if (sentAgain) {
            ++resent;
        } else if (times > 1) {
            ++twice;
            std::printf("  (job %s printed %zu times, received %zu times)\n", job.id.c_str(), times, received);
        }
    }
    const size_t fragments = Occurrences(printed, "<<JOB ") - wholeHeads;
    // Each waiting job once, whole.
    int waitingOnce = 0, waitingLost = 0, waitingTwice = 0;
    size_t waitingHeads = 0;
    for (int n = 0; n < waiting; ++n) {
        const size_t times = Occurrences(waited, WaitingContents(n));
        waitingHeads += times;
        waitingOnce += times == 1 ? 1 : 0;
        waitingLost += times == 0 ? 1 : 0;
        waitingTwice += times > 1 ? 1 : 0;
    }
    const size_t waitingFragments = Occurrences(waited, "<<WAIT ") - waitingHeads;
    std::printf("%d s of load: %d kest and %d lpr clients, %d kills of the server, %d of its workers and printers\n",
                seconds, kKestClients, kLprClients, serverKills, childKills);
    std::printf("  jobs sent:                          %zu\n", sent.size());
    std::printf("  acknowledged:                       %d\n", acknowledged);
    std::printf("  acknowledged, printed whole once (each copy the client sent): %d\n", whole);
    std::printf("  acknowledged, lost:                 %d\n", lost);
    std::printf("  printed more than once:             %d\n", twice);
    std::printf("  of those, sent twice by the client:  %d\n", resent);
    std::printf("  unacknowledged, printed once:       %d\n", unacknowledgedPrinted);
    std::printf("  fragments on the devices:           %zu\n", fragments);
    std::printf("  jobs left in the queue:             %d\n", left);
    if (waiting > 0) {
        std::printf("  waiting on LPT3 from the start:     %d (queued in %.1f s, %d not acknowledged)\n", waiting,
                    fillSeconds, fillFailed.load());
        std::printf("    printed whole once when LPT3 came back: %d (in %.1f s); lost %d, twice %d, fragments %zu\n",
                    waitingOnce, waitedSeconds, waitingLost, waitingTwice, waitingFragments);
    }
    const bool waitingHeld = waitingOnce == waiting && waitingFragments == 0 && fillFailed == 0;
    return lost == 0 && twice == 0 && fragments == 0 && whole == acknowledged && waitingHeld ? 0 : 2;
}
