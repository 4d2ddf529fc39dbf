// vant under random kills, on loopback in a private network of its own: 16 clients at once (8
// kest, 8 LPRng lpr) send small jobs of distinct contents to two printers that are regular
// files, while vant's server process or one of its children (workers and printers) is killed
// with SIGKILL at random moments, the server started again after each of its own kills. Then
// the last server prints what its queue holds, and every job found on the devices is counted:
// each acknowledged job must be there whole exactly once; a job whose client saw no
// acknowledgement may be there once or not at all; nothing else may be there. A job found twice
// is told apart by the server's console: received twice (its client sent it again, as lpr does
// when a kill took the acknowledgement of its last file) or received once and printed twice.
// Run: build/bin/bench_soak [seconds of load, default 90]
#include <signal.h>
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
    harness::Machine machine;
    // All clients come from 127.0.0.1: the limit per address is raised to let them all in.
    machine.dir.Write("kest.ini", "[DEVICES]\nLPT1=out/lpt1.prn\nLPT2=out/lpt2.prn\n[SPOOLER]\nDirectory=spool\n"
                                  "[VANT]\nWorkers=32\nConnectionsPerAddress=32\n");
    machine.dir.Write("out/lpt1.prn", "");
    machine.dir.Write("out/lpt2.prn", "");

    harness::RunOptions vantOptions;  // vant -c -b: only the data is printed
    vantOptions.env = machine.Env();
    vantOptions.cwd = machine.Etc();
    vantOptions.timeoutms = 3600 * 1000;
    std::mutex serverLock;  // guards `vant`
    auto vant = std::make_unique<harness::Process>(
        std::vector<std::string> {harness::Bin("vant"), "-c", "-b"}, vantOptions);
    harness::WaitForListener(515);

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
    while (queued() > 0 && Seconds(drainStart) < kDrainSeconds) {
        console += vant->OutSoFar();
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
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
    return lost == 0 && twice == 0 && fragments == 0 && whole == acknowledged ? 0 : 2;
}
