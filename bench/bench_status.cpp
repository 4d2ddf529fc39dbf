// vant's jobs while its status page is asked, in a private network of its own: 1,000 one-KiB
// jobs received from 4 clients at once, timed from the first connect to the last job's
// acknowledgement, alone and while 16 clients (each from an address of its own) ask for the
// page and the metrics 1,000 times in all, spread over the time the jobs took alone (each client
// a request every 16/1,000 of it); rounds taken in turn, each run beside the run alone of its own
// round. vant runs as a user of its own (65534), as the
// installed units run it, so that its status process reads the queue and the counters for real.
// Run as root: build/bin/bench_status [rounds]   (default 5)
#include <fcntl.h>
#include <grp.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "bench_support.h"
#include "harness.h"

namespace {

constexpr int kJobs = 1000;
constexpr int kJobClients = 4;
constexpr int kRequests = 1000;
constexpr int kPageClients = 16;
constexpr int kPrinterPort = 5515;  // above 1023: vant runs without privilege
constexpr int kStatusPort = 8515;
constexpr uid_t kUser = 65534;

const std::string kControl = "Hpc1\nPjoe\nNsmall.txt\nldfA001pc1\n";

// One 1 KiB job's exchange, as a client sends it.
std::string JobScript()
{
    const std::string data(1024, 'y');
    return "\2LPT1\n\3" + std::to_string(data.size()) + " dfA001pc1\n" + data + '\0' + "\2" +
           std::to_string(kControl.size()) + " cfA001pc1\n" + kControl + '\0';
}

// Sends `count` jobs one after another. Returns how many were acknowledged in every step.
int SendJobs(int count)
{
    const std::string script = JobScript();
    int taken = 0;
    for (int i = 0; i < count; ++i) {
        harness::Conn conn(harness::ConnectTo(kPrinterPort));
        if (!conn.Send(script) || ::shutdown(conn.Fd(), SHUT_WR) != 0)
            continue;
        const std::string replies = conn.ReadAll();
        taken += replies.size() >= 5 && replies.find_first_not_of('\0') == std::string::npos;
    }
    return taken;
}

// Asks for `path` from `source`. Returns true when the answer was 200 with a body.
bool Ask(const char* source, const char* path)
{
    harness::Conn conn(harness::ConnectFrom(source, "127.0.0.1", kStatusPort));
    if (conn.Fd() < 0 || !conn.Send(std::string("GET ") + path + " HTTP/1.1\r\nHost: printhost\r\nConnection: close\r\n\r\n"))
        return false;
    const std::string reply = conn.ReadAll();
    return reply.rfind("HTTP/1.1 200", 0) == 0 && reply.find("\r\n\r\n") + 4 < reply.size();
}

struct Round {
    double jobSeconds = 0;  // the 1,000 jobs, first connect to last acknowledgement
    int jobsTaken = 0;
    double pageSeconds = 0;  // the requests, from their start to the last answer (0: none asked)
    int answered = 0;
    int requestsDuringJobs = 0;  // answered before the last job was acknowledged
};

// One round: the jobs, and with `spreadSeconds` (0: none) the page and metrics requests beside
// them, spread over that long: each client asks, then waits until its next turn.
Round RunRound(double spreadSeconds)
{
    const bool asked = spreadSeconds > 0;
    const auto turn = std::chrono::duration<double>(spreadSeconds * kPageClients / kRequests);
    Round round;
    std::atomic<int> answered {0};
    std::atomic<int> next {0};
    std::atomic<bool> jobsDone {false};
    std::atomic<int> duringJobs {0};
    std::vector<double> pageEnds(kPageClients, 0);
    std::vector<std::thread> pages;
    const auto start = bench::Clock::now();
    if (asked) {
        for (int c = 0; c < kPageClients; ++c)
            pages.emplace_back([&, c] {
                const std::string source = "127.0.0." + std::to_string(10 + c);
                auto due = bench::Clock::now();
                for (int i; (i = next++) < kRequests;) {
                    std::this_thread::sleep_until(due);
                    due += std::chrono::duration_cast<bench::Clock::duration>(turn);
                    if (Ask(source.c_str(), i % 2 == 0 ? "/" : "/metrics")) {
                        ++answered;
                        duringJobs += !jobsDone;
                    }
                }
                pageEnds[static_cast<size_t>(c)] = bench::Seconds(start);
            });
    }
    std::vector<std::thread> senders;
    std::atomic<int> taken {0};
    for (int c = 0; c < kJobClients; ++c)
        senders.emplace_back([&] { taken += SendJobs(kJobs / kJobClients); });
    for (std::thread& sender : senders)
        sender.join();
    round.jobSeconds = bench::Seconds(start);
    jobsDone = true;
    for (std::thread& page : pages)
        page.join();
    round.pageSeconds = *std::max_element(pageEnds.begin(), pageEnds.end());
    round.jobsTaken = taken;
    round.answered = answered;
    round.requestsDuringJobs = duringJobs;
    return round;
}

}  // namespace

int main(int argc, char** argv)
{
    if (::geteuid() != 0) {
        std::fprintf(stderr, "bench_status: run as root (vant runs as user %u here)\n", kUser);
        return 1;
    }
    if (!bench::EnterNetwork("bench_status"))
        return 1;
    const int rounds = argc > 1 ? std::atoi(argv[1]) : 5;
    harness::Machine machine;
    machine.dir.Write("kest.ini", "[DEVICES]\nLPT1=out/lpt1.prn\n[SPOOLER]\nDirectory=spool\n[VANT]\nStatus=127.0.0.1:" +
                                      std::to_string(kStatusPort) + "\n");
    machine.dir.Write("services", "printer " + std::to_string(kPrinterPort) + "/tcp\n");
    machine.dir.Write("out/lpt1.prn", "");
    ::mkdir(machine.dir.Path("spool").c_str(), 0755);
    for (const auto& entry : std::filesystem::recursive_directory_iterator(machine.dir.path))
        (void)!::chown(entry.path().c_str(), kUser, kUser);
    (void)!::chown(machine.dir.path.c_str(), kUser, kUser);

    // Its console goes to /dev/null: a pipe nobody reads would hold it.
    const pid_t vant = ::fork();
    if (vant == 0) {
        ::setenv("ETC", machine.Etc().c_str(), 1);
        const int null = ::open("/dev/null", O_WRONLY);
        ::dup2(null, STDOUT_FILENO);
        ::dup2(null, STDERR_FILENO);
        if (::setgroups(0, nullptr) != 0 || ::setgid(kUser) != 0 || ::setuid(kUser) != 0)
            ::_exit(126);
        ::execl(harness::Bin("vant").c_str(), "vant", "-c", "-b", nullptr);
        ::_exit(127);
    }
    if (!harness::WaitForListener(kPrinterPort) || !harness::WaitForListener(kStatusPort)) {
        std::fprintf(stderr, "bench_status: vant did not start\n");
        ::kill(vant, SIGTERM);
        return 1;
    }
    if (!Ask("127.0.0.10", "/metrics")) {
        std::fprintf(stderr, "bench_status: no metrics at http://127.0.0.1:%d/metrics\n", kStatusPort);
        ::kill(vant, SIGTERM);
        return 1;
    }

    std::printf("%d one-KiB jobs from %d clients; beside them %d requests (/ and /metrics in turn) from %d clients, "
                "spread over the time the jobs took alone; %d rounds taken in turn\n",
                kJobs, kJobClients, kRequests, kPageClients, rounds);
    std::vector<double> alone, beside, ratios, requestRates;
    for (int r = 0; r < rounds; ++r) {
        const Round quiet = RunRound(0);
        const Round asked = RunRound(quiet.jobSeconds);
        alone.push_back(kJobs / quiet.jobSeconds);
        beside.push_back(kJobs / asked.jobSeconds);
        ratios.push_back(beside.back() / alone.back());
        std::printf("round %d: jobs alone %.0f/s (%d taken); with the page asked %.0f/s (%d taken), %.2f x; "
                    "%d of %d requests answered (%d while the jobs came), %.0f/s\n",
                    r + 1, alone.back(), quiet.jobsTaken, beside.back(), asked.jobsTaken, ratios.back(), asked.answered,
                    kRequests, asked.requestsDuringJobs, asked.answered / asked.pageSeconds);
        requestRates.push_back(asked.answered / asked.pageSeconds);
    }
    auto [low, high] = std::minmax_element(ratios.begin(), ratios.end());
    std::printf("jobs received: %.0f/s alone, %.0f/s with the page asked (medians): %.2f x; by round %.2f-%.2f x\n",
                bench::Median(alone), bench::Median(beside), bench::Median(beside) / bench::Median(alone), *low, *high);
    std::printf("page and metrics requests answered meanwhile: %.0f/s (median)\n", bench::Median(requestRates));
    ::kill(vant, SIGTERM);
    ::waitpid(vant, nullptr, 0);
    return 0;
}
