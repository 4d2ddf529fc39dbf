// Many printers at once, on loopback in a private network of its own: 1 KiB jobs from 16
// clients at once in this process (raw receive-job exchanges, one connection per job; each
// printer's jobs sent one after another by one client, so the order they are queued in is the
// order they were sent), spread over many printers, until every job is on its printer.
//
//   small:   640 jobs over 32 devices beside the same 640 jobs on one device (regular files;
//            medians of the rounds, fresh servers, in turn). Goal: 32 devices at least the jobs
//            per second of one.
//   files:   8,000 jobs over 4,000 devices (regular files) beside 8,000 on one device.
//   sockets: 8,000 jobs over 4,000 socket:// printers, loopback sinks that read each job to its
//            end and close, beside 8,000 on one of them.
//
// For each: every job printed once, in each printer's order (each job's data names its printer
// and its place there); the most processes of vant's tree at once, and the largest sum of their
// proportional memory (Pss, /proc/PID/smaps_rollup), looked at every 50 ms (goal with 4,000
// printers: at most 256 MiB).
//   one:     one job at a time on an idle server, 20 ms and 2.5 s after the last (a printer
//            still there for the next job, and none).
// Run: build/bin/bench_printers [one|small|files|sockets|all] [rounds] [Printers=N]
#include <fcntl.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/epoll.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <map>
#include <mutex>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "bench_support.h"
#include "harness.h"
#include "vant_support.h"

namespace {

using bench::Median;

constexpr int kClients = 16;
constexpr size_t kJobSize = 1024;          // octets of each job's data file
constexpr int kAckMs = 30000;              // one acknowledgement at most
constexpr double kPrintLimitSeconds = 600;  // a round's sending and printing at most
constexpr int kSinkBasePort = 20000;        // the socket printers listen on 20000, 20001, ...
constexpr int kLookMs = 50;                 // the memory and the printed jobs looked at this often
constexpr const char* kHost = "bench";

// The data of job `index` for printer `printer`: its words, then filler to kJobSize octets,
// ending in a LF.
std::string JobData(int printer, int index)
{
    char words[64];
    std::snprintf(words, sizeof words, "printer %05d job %05d\n", printer, index);
    std::string data(words);
    data.resize(kJobSize - 1, 'j');
    return data + "\n";
}

// Sends one job of `data` to `queue` on 127.0.0.1:515 (job number `number`, 0-999). Returns
// true when every step was acknowledged with a zero octet.
bool SendJob(const std::string& queue, int number, const std::string& data)
{
    harness::Conn conn(harness::ConnectTo(515));
    if (conn.Fd() < 0)
        return false;
    char digits[4];
    std::snprintf(digits, sizeof digits, "%03d", number % 1000);
    const std::string name = std::string("A") + digits + kHost;
    const std::string control = std::string("H") + kHost + "\nProot\nldf" + name + "\nUdf" + name + "\n";
    auto step = [&conn](const std::string& bytes) { return conn.Send(bytes) && conn.ReadN(1, kAckMs) == std::string(1, '\0'); };
    return step("\2" + queue + "\n") && step("\3" + std::to_string(data.size()) + " df" + name + "\n") &&
           step(data + '\0') && step("\2" + std::to_string(control.size()) + " cf" + name + "\n") && step(control + '\0');
}

// The printer names, LPT00000 ...
std::string PrinterName(int printer)
{
    char name[16];
    std::snprintf(name, sizeof name, "LPT%05d", printer);
    return name;
}

// What a round saw of vant's process tree: the most processes at once, the largest sum of Pss.
struct TreeLook {
    size_t processes = 0;
    long pssKiB = 0;
};

// The process `pid` and all its descendants.
void Tree(pid_t pid, std::vector<pid_t>& into)
{
    into.push_back(pid);
    std::ifstream children("/proc/" + std::to_string(pid) + "/task/" + std::to_string(pid) + "/children");
    for (pid_t child; children >> child;)
        Tree(child, into);
}

// The Pss of process `pid` in KiB, or 0 when it is gone.
long PssKiB(pid_t pid)
{
    std::ifstream rollup("/proc/" + std::to_string(pid) + "/smaps_rollup");
    for (std::string line; std::getline(rollup, line);)
        if (line.rfind("Pss:", 0) == 0)
            return std::strtol(line.c_str() + 4, nullptr, 10);
    return 0;
}

// The CPU seconds of process `pid`, with `reaped` those of its children it has waited for.
double CpuSeconds(pid_t pid, bool reaped)
{
    std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
    std::string text((std::istreambuf_iterator<char>(in)), {});
    const size_t close = text.rfind(')');
    if (close == std::string::npos)
        return 0;
    std::vector<double> fields;  // from the state on: fields 3 ...
    std::istringstream rest(text.substr(close + 2));
    for (std::string field; rest >> field && fields.size() < 15;)
        fields.push_back(std::atof(field.c_str()));
    if (fields.size() < 15)
        return 0;
    const double ticks = fields[11] + fields[12] + (reaped ? fields[13] + fields[14] : 0);  // utime stime cutime cstime
    return ticks / static_cast<double>(::sysconf(_SC_CLK_TCK));
}

// The CPU seconds of the tree of `pid` so far: its own, its live descendants', and those of the
// children it has waited for. Returns them.
double TreeCpuSeconds(pid_t pid)
{
    std::vector<pid_t> tree;
    Tree(pid, tree);
    double seconds = 0;
    for (pid_t p : tree)
        seconds += CpuSeconds(p, true);
    return seconds;
}

// Looks at the tree of `pid` every kLookMs from a thread of its own until Stop().
class TreeWatch {
public:
    explicit TreeWatch(pid_t pid)
        : thread_([this, pid] {
              while (!stop_) {
                  std::vector<pid_t> tree;
                  Tree(pid, tree);
                  long pss = 0;
                  for (pid_t p : tree)
                      pss += PssKiB(p);
                  {
                      std::lock_guard held(lock_);
                      look_.processes = std::max(look_.processes, tree.size());
                      look_.pssKiB = std::max(look_.pssKiB, pss);
                  }
                  std::this_thread::sleep_for(std::chrono::milliseconds(kLookMs));
              }
          })
    {
    }
    ~TreeWatch() { Stop(); }
    TreeLook Stop()
    {
        stop_ = true;
        if (thread_.joinable())
            thread_.join();
        std::lock_guard held(lock_);
        return look_;
    }

private:
    std::atomic<bool> stop_ {false};
    std::mutex lock_;
    TreeLook look_;
    std::thread thread_;
};

// Sinks for socket:// printers: one thread that listens on kSinkBasePort + i for each of
// `count` printers, reads each connection to its end, keeps what it read per printer and closes.
class Sinks {
public:
    explicit Sinks(int count) : received_(static_cast<size_t>(count))
    {
        epoll_ = ::epoll_create1(EPOLL_CLOEXEC);
        for (int i = 0; i < count; ++i) {
            int s = ::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
            int on = 1;
            ::setsockopt(s, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
            sockaddr_in address {};
            address.sin_family = AF_INET;
            address.sin_port = htons(static_cast<uint16_t>(kSinkBasePort + i));
            address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
            if (::bind(s, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 || ::listen(s, 64) != 0) {
                std::perror("bench_printers: a sink");
                ok_ = false;
            }
            listening_[s] = i;
            epoll_event event {};
            event.events = EPOLLIN;
            event.data.fd = s;
            ::epoll_ctl(epoll_, EPOLL_CTL_ADD, s, &event);
        }
        thread_ = std::thread([this] { Run(); });
    }
    ~Sinks()
    {
        stop_ = true;
        thread_.join();
        for (auto& [fd, i] : listening_)
            ::close(fd);
        for (auto& [fd, i] : open_)
            ::close(fd);
        ::close(epoll_);
    }
    bool Ok() const { return ok_; }
    // The octets received so far, all printers together.
    uint64_t Total() const { return total_; }
    // What printer `i` received, once the thread is done with it (Total() reached the end).
    std::string Received(int i)
    {
        std::lock_guard held(lock_);
        return received_[static_cast<size_t>(i)];
    }

private:
    void Run()
    {
        epoll_event events[256];
        char buffer[65536];
        while (!stop_) {
            int n = ::epoll_wait(epoll_, events, 256, 50);
            for (int e = 0; e < n; ++e) {
                const int fd = events[e].data.fd;
                if (auto l = listening_.find(fd); l != listening_.end()) {
                    for (int c; (c = ::accept4(fd, nullptr, nullptr, SOCK_NONBLOCK | SOCK_CLOEXEC)) >= 0;) {
                        open_[c] = l->second;
                        epoll_event event {};
                        event.events = EPOLLIN;
                        event.data.fd = c;
                        ::epoll_ctl(epoll_, EPOLL_CTL_ADD, c, &event);
                    }
                    continue;
                }
                for (;;) {
                    ssize_t got = ::read(fd, buffer, sizeof buffer);
                    if (got > 0) {
                        std::lock_guard held(lock_);
                        received_[static_cast<size_t>(open_[fd])].append(buffer, static_cast<size_t>(got));
                        total_ += static_cast<uint64_t>(got);
                        continue;
                    }
                    if (got < 0 && errno == EAGAIN)
                        break;
                    ::epoll_ctl(epoll_, EPOLL_CTL_DEL, fd, nullptr);
                    ::close(fd);  // the job is whole: the printer closes, as a raw printer does
                    open_.erase(fd);
                    break;
                }
            }
        }
    }

    int epoll_ = -1;
    bool ok_ = true;
    std::map<int, int> listening_;  // descriptor -> printer
    std::map<int, int> open_;       // connection -> printer
    std::mutex lock_;
    std::vector<std::string> received_;
    std::atomic<uint64_t> total_ {0};
    std::atomic<bool> stop_ {false};
    std::thread thread_;
};

// Why what printer `printer` of `printers` got, `got`, is not each of its jobs of the `jobs`
// once, each job followed by `end`, those of each client in the order it sent them (job j went
// to printer j % printers from client j % kClients; where each printer has one client, as with
// 1, 32 and 4,000 printers, that is the order of all the printer's jobs). Returns "" when it is.
std::string OutOfOrder(const std::string& got, int printer, int printers, int jobs, const std::string& end)
{
    const size_t size = kJobSize + end.size();
    std::vector<int> last(kClients, -1);  // the job each client had printed last
    int count = 0;
    for (size_t at = 0; at < got.size(); at += size, ++count) {
        int p = -1, index = -1;
        if (got.size() - at < size || std::sscanf(got.c_str() + at, "printer %d job %d", &p, &index) != 2 || p != printer ||
            got.compare(at, size, JobData(p, index) + end) != 0)
            return "a job cut short or mixed with another at octet " + std::to_string(at);
        const int j = index * printers + printer;
        int& before = last[static_cast<size_t>(j % kClients)];
        if (j >= jobs || j <= before)
            return "job " + std::to_string(j) + " printed twice or out of order";
        before = j;
    }
    const int want = jobs / printers + (printer < jobs % printers ? 1 : 0);
    return count == want ? "" : std::to_string(count) + " jobs printed, not " + std::to_string(want);
}

// How printers print in a round.
enum class Kind { Files, Sockets };

// What one round measured.
struct Round {
    double seconds = 0;  // from the first connect until every job was printed
    double acknowledged = 0;  // and until the last was acknowledged
    bool whole = false;  // every job printed once, in its printer's order
    TreeLook tree;
    double cpu = 0;      // CPU seconds of vant's tree: all of it
    double loopCpu = 0;  // and of its listening process alone
};

// One round: `jobs` jobs over `printers` printers of `kind` (job j to printer j % printers), on a
// fresh server with `extra` in its [VANT] section. Returns what it measured.
Round RunRound(int printers, int jobs, Kind kind, const std::string& extra)
{
    harness::Machine machine;
    std::string devices = "[DEVICES]\n";
    for (int p = 0; p < printers; ++p) {
        if (kind == Kind::Files) {
            devices += PrinterName(p) + "=out/" + PrinterName(p) + ".prn\n";
            machine.dir.Write("out/" + PrinterName(p) + ".prn", "");
        } else {
            devices += PrinterName(p) + "=socket://127.0.0.1:" + std::to_string(kSinkBasePort + p) + "\n";
        }
    }
    machine.dir.Write("kest.ini", devices + "[SPOOLER]\nDirectory=spool\n[VANT]\n" + extra + "\n");
    std::optional<Sinks> sinks;
    if (kind == Kind::Sockets)
        sinks.emplace(printers);
    Round round;
    if (sinks && !sinks->Ok())
        return round;
    // A device ends each job with a line feed; a raw printer gets the data as it came.
    const std::string end = kind == Kind::Files ? "\n" : "";
    const uint64_t perJob = kJobSize + end.size();
    const uint64_t expect = static_cast<uint64_t>(jobs) * perJob;
    std::vector<std::string> paths;
    for (int p = 0; p < printers; ++p)
        paths.push_back(machine.dir.Path("out/" + PrinterName(p) + ".prn"));
    // The octets printed so far: the sinks' count, or the sizes of the printers not yet full.
    std::vector<uint64_t> seen(static_cast<size_t>(printers), 0);
    const uint64_t perPrinterMax = (static_cast<uint64_t>(jobs) + printers - 1) / printers * perJob;
    auto printed = [&] {
        if (sinks)
            return sinks->Total();
        uint64_t total = 0;
        for (size_t p = 0; p < paths.size(); ++p) {
            if (seen[p] < perPrinterMax)
                seen[p] = bench::FileSize(paths[p]);
            total += seen[p];
        }
        return total;
    };

    vantbench::Server server(machine);
    TreeWatch watch(server.pid);
    std::atomic<bool> broken {false};
    const auto start = bench::Clock::now();
    std::vector<std::thread> clients;
    for (int c = 0; c < kClients; ++c)
        clients.emplace_back([&, c] {
            for (int j = 0; j < jobs && !broken; ++j) {
                const int p = j % printers;
                if (j % kClients != c)
                    continue;
                if (!SendJob(PrinterName(p), j, JobData(p, j / printers)))
                    broken = true;
            }
        });
    for (std::thread& t : clients)
        t.join();
    round.acknowledged = bench::Seconds(start);
    while (!broken && printed() < expect && bench::Seconds(start) < kPrintLimitSeconds)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    round.seconds = bench::Seconds(start);
    round.cpu = TreeCpuSeconds(server.pid);
    round.loopCpu = CpuSeconds(server.pid, false);
    // Whatever more comes within a moment would be a job printed twice.
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    round.tree = watch.Stop();
    if (broken) {
        std::printf("  (a job was not acknowledged)\n");
        return round;
    }
    round.whole = true;
    for (int p = 0; p < printers && round.whole; ++p) {
        const std::string got = sinks ? sinks->Received(p) : [&] {
            std::ifstream in(paths[static_cast<size_t>(p)], std::ios::binary);
            return std::string(std::istreambuf_iterator<char>(in), {});
        }();
        if (std::string why = OutOfOrder(got, p, printers, jobs, end); !why.empty()) {
            std::printf("  (printer %s: %s)\n", PrinterName(p).c_str(), why.c_str());
            round.whole = false;
        }
    }
    return round;
}

// Runs `rounds` rounds of each of `setups` in turn and says their medians, each beside the first
// setup's (the reference).
struct Setup {
    const char* what;
    int printers;
    int jobs;
    Kind kind;
};
void Compare(const std::vector<Setup>& setups, int rounds, const std::string& extra)
{
    std::vector<std::vector<Round>> results(setups.size());
    for (int r = 0; r < rounds; ++r)
        for (size_t s = 0; s < setups.size(); ++s)
            results[s].push_back(RunRound(setups[s].printers, setups[s].jobs, setups[s].kind, extra));
    double reference = 0;
    for (size_t s = 0; s < setups.size(); ++s) {
        std::vector<double> seconds, acknowledged, cpu, loopCpu;
        size_t processes = 0;
        long pss = 0;
        int whole = 0;
        for (const Round& round : results[s]) {
            seconds.push_back(round.seconds);
            acknowledged.push_back(round.acknowledged);
            cpu.push_back(round.cpu);
            loopCpu.push_back(round.loopCpu);
            processes = std::max(processes, round.tree.processes);
            pss = std::max(pss, round.tree.pssKiB);
            whole += round.whole ? 1 : 0;
        }
        const double rate = setups[s].jobs / Median(seconds);
        if (s == 0)
            reference = rate;
        std::printf("  %-34s %7.0f jobs/s (%.3f s, acknowledged in %.3f s; slowest %.3f s)%s  %d of %d rounds whole and in order;"
                    " at most %zu processes, %.1f MiB Pss; CPU %.2f ms a job (the listening process %.2f ms)\n",
                    setups[s].what, rate, Median(seconds), Median(acknowledged), *std::max_element(seconds.begin(), seconds.end()),
                    s == 0 ? "        " : (" " + std::to_string(static_cast<int>(100 * rate / reference)) + "% of it").c_str(),
                    whole, rounds, processes, pss / 1024.0, 1000 * Median(cpu) / setups[s].jobs,
                    1000 * Median(loopCpu) / setups[s].jobs);
    }
}

// One job at a time on one device of an idle server: from the connect until its octets are on
// the device, `count` times, each `gapMs` after the last was printed (within a printer's stay
// for its next job, or past it). Says the median and the best.
void OneJobAtATime(int count, int gapMs)
{
    harness::Machine machine;
    machine.dir.Write("kest.ini", "[DEVICES]\n" + PrinterName(0) + "=out/d.prn\n[SPOOLER]\nDirectory=spool\n");
    machine.dir.Write("out/d.prn", "");
    const std::string device = machine.dir.Path("out/d.prn");
    vantbench::Server server(machine);
    std::vector<double> ms;
    for (int n = 0; n < count; ++n) {
        std::this_thread::sleep_for(std::chrono::milliseconds(gapMs));
        const uint64_t expect = bench::FileSize(device) + kJobSize + 1;
        const auto start = bench::Clock::now();
        if (!SendJob(PrinterName(0), n, JobData(0, n)))
            return;
        while (bench::FileSize(device) < expect && bench::Seconds(start) < 10)
            std::this_thread::sleep_for(std::chrono::microseconds(20));
        ms.push_back(1000 * bench::Seconds(start));
    }
    std::printf("  one job on an idle server, %5d ms after the last: %.3f ms median, %.3f ms best (%d jobs)\n", gapMs,
                Median(ms), *std::min_element(ms.begin(), ms.end()), count);
}

}  // namespace

int main(int argc, char** argv)
{
    if (!bench::EnterNetwork("bench_printers"))
        return 1;
    const std::string which = argc > 1 ? argv[1] : "all";
    const int rounds = argc > 2 ? std::max(1, std::atoi(argv[2])) : 3;
    const std::string extra = argc > 3 ? argv[3] : "";
    rlimit files {};
    ::getrlimit(RLIMIT_NOFILE, &files);
    files.rlim_cur = files.rlim_max;  // 4,000 sinks listen at once
    ::setrlimit(RLIMIT_NOFILE, &files);
    std::printf("bench_printers: 1 KiB jobs from %d clients at once%s%s\n", kClients, extra.empty() ? "" : "; ", extra.c_str());
    if (which == "one" || which == "all") {
        OneJobAtATime(40, 20);
        OneJobAtATime(8, 2500);
    }
    if (which == "small" || which == "all")
        Compare({{"640 jobs on 1 device", 1, 640, Kind::Files}, {"640 jobs over 32 devices", 32, 640, Kind::Files}}, rounds, extra);
    if (which == "files" || which == "all")
        Compare({{"8,000 jobs on 1 device", 1, 8000, Kind::Files}, {"8,000 jobs over 4,000 devices", 4000, 8000, Kind::Files}},
                rounds, extra);
    if (which == "sockets" || which == "all")
        Compare({{"8,000 jobs on 1 socket://", 1, 8000, Kind::Sockets},
                 {"8,000 jobs over 4,000 socket://", 4000, 8000, Kind::Sockets}},
                rounds, extra);
    return 0;
}
