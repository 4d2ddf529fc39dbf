// vant in front of CUPS beside CUPS's own cups-lpd, in the same run and a private network: CUPS's
// lpd backend sends a large job, then many 1 KiB jobs, into the same raw queue of a private
// cupsd, once through vant ([SPOOLER] Backend=cups, port 515) and once through cups-lpd (started
// per connection, as inetd does, on port 1515). Each is timed from the backend's start until the
// queue's device holds every octet and cupsd has no job left; the large job's time until the
// backend has ended (the job acknowledged) is shown too. Beside them, the same files handed to
// cupsd with libcups alone: what cupsd itself takes, which no server in front of it can save.
// Medians of three runs, taken in turn.
// Run: scripts/bench-cups.sh, or build/bin/bench_cups ROOT [MiB] [JOBS]
//   ROOT: where Debian's package `cups` is unpacked (usr/lib/cups/daemon/cups-lpd and
//   usr/lib/cups/backend-available/lpd); MiB 200 and JOBS 200 by default.
#include <cups/cups.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "bench_support.h"
#include "cups.h"
#include "harness.h"

namespace {

constexpr int kRuns = 3;
constexpr int kVantPort = 515;
constexpr int kCupsLpdPort = 1515;
// Bounds of one measured transfer: a backend that does not end, or a queue that does not
// print, within this long counts as failed.
constexpr int kJobLimitMs = 300 * 1000;
const std::string kQueue = "rawq";

// Runs `program` for connection `conn` with the connection as its standard input and output,
// as inetd does, without waiting for it.
void RunAsInetd(const std::string& program, harness::Conn& conn)
{
    while (::waitpid(-1, nullptr, WNOHANG) > 0) {
    }
    if (::fork() == 0) {
        ::dup2(conn.Fd(), 0);
        ::dup2(conn.Fd(), 1);
        ::execl(program.c_str(), program.c_str(), nullptr);
        ::_exit(127);
    }
}

// Times of one way into the queue.
struct Way {
    std::vector<double> acknowledged, printed, small;
};

// The port that stands for handing the file to cupsd with libcups directly, the least any LPD
// server in front of cupsd can take.
constexpr int kDirect = 0;

// Prints `file` to the queue with libcups (Create-Job, Send-Document) as joe. Returns true
// when cupsd took it.
bool SendDirect(const harness::CupsServer& cups, const std::string& file, const std::string& title)
{
    http_t* http = httpConnect2(cups.Socket().c_str(), 0, nullptr, AF_UNSPEC, HTTP_ENCRYPTION_IF_REQUESTED, 1,
                                kJobLimitMs, nullptr);
    if (http == nullptr)
        return false;
    cupsSetUser("joe");
    cups_option_t* options = nullptr;
    int count = cupsAddOption("document-format", CUPS_FORMAT_RAW, 0, &options);
    int id = cupsPrintFile2(http, kQueue.c_str(), file.c_str(), title.c_str(), count, options);
    cupsFreeOptions(count, options);
    httpClose(http);
    return id > 0;
}

// Sends `file` to the queue: through the LPD server on `port` with the lpd backend as joe, or
// directly for kDirect. Returns true when it was taken.
bool Send(const harness::CupsServer& cups, const std::string& backend, int port, const std::string& file,
          const std::string& title)
{
    if (port == kDirect)
        return SendDirect(cups, file, title);
    harness::RunOptions options;
    options.env = {"DEVICE_URI=lpd://127.0.0.1:" + std::to_string(port) + "/" + kQueue + "?contimeout=30"};
    options.timeoutms = kJobLimitMs;
    auto done = harness::Run({backend, "1", "joe", title, "1", "", file}, options);
    if (done.status != 0)
        std::fprintf(stderr, "bench_cups: the lpd backend to port %d ended with %d: %s\n", port, done.status,
                     done.err.substr(done.err.size() > 400 ? done.err.size() - 400 : 0).c_str());
    return done.status == 0;
}

// One run of both sizes through `port`; the queue's device is emptied first.
void Measure(harness::CupsServer& cups, const std::string& backend, int port, const std::string& big,
             uint64_t bigSize, const std::string& small, int jobs, Way& way)
{
    cups.dir.Write("out/" + kQueue, "");
    auto start = bench::Clock::now();
    if (!Send(cups, backend, port, big, "big.bin"))
        return;
    way.acknowledged.push_back(bench::Seconds(start));
    if (cups.WaitForPrinted(kQueue, bigSize, kJobLimitMs).size() != bigSize)
        std::fprintf(stderr, "bench_cups: the large job through port %d was not printed whole\n", port);
    way.printed.push_back(bench::Seconds(start));

    cups.dir.Write("out/" + kQueue, "");
    start = bench::Clock::now();
    for (int i = 0; i < jobs; ++i)
        if (!Send(cups, backend, port, small, "small" + std::to_string(i)))
            return;
    if (cups.WaitForPrinted(kQueue, static_cast<size_t>(jobs) * 1024, kJobLimitMs).size() !=
        static_cast<size_t>(jobs) * 1024)
        std::fprintf(stderr, "bench_cups: the small jobs through port %d were not all printed\n", port);
    way.small.push_back(bench::Seconds(start));
}

// Sends `jobs` copies of `small` with the lpd backend through vant to its device LPT1 (a file,
// no CUPS). Returns the seconds until the device holds them all.
double SmallToDevice(const harness::Machine& machine, const std::string& backend, const std::string& small, int jobs)
{
    const std::string device = machine.dir.Path("out/lpt1.prn");
    machine.dir.Write("out/lpt1.prn", "");
    auto start = bench::Clock::now();
    for (int i = 0; i < jobs; ++i) {
        harness::RunOptions options;
        options.env = {"DEVICE_URI=lpd://127.0.0.1:" + std::to_string(kVantPort) + "/LPT1"};
        options.timeoutms = kJobLimitMs;
        harness::Run({backend, "1", "joe", "small", "1", "", small}, options);
    }
    // Each job is its data and vant's closing line feed.
    harness::WaitUntil([&] { return bench::FileSize(device) >= static_cast<uint64_t>(jobs) * 1025; }, kJobLimitMs, 5);
    return bench::Seconds(start);
}

}  // namespace

int main(int argc, char** argv)
{
    if (argc < 2) {
        std::fprintf(stderr, "usage: bench_cups ROOT [MiB] [JOBS]\n");
        return 2;
    }
    const std::string root = argv[1];
    const uint64_t mib = argc > 2 ? std::strtoull(argv[2], nullptr, 10) : 200;
    const int jobs = argc > 3 ? std::atoi(argv[3]) : 200;
    const std::string cupsLpd = root + "/usr/lib/cups/daemon/cups-lpd";
    const std::string backend = root + "/usr/lib/cups/backend-available/lpd";
    for (const auto& program : {cupsLpd, backend})
        if (::access(program.c_str(), X_OK) != 0) {
            std::fprintf(stderr, "bench_cups: %s is missing (scripts/bench-cups.sh unpacks it)\n", program.c_str());
            return 1;
        }
    if (std::string missing = harness::CupsMissing(); !missing.empty()) {
        std::fprintf(stderr, "bench_cups: no private cupsd: %s\n", missing.c_str());
        return 1;
    }
    if (!bench::EnterNetwork("bench_cups"))
        return 1;
    harness::CupsServer cups({{kQueue, false, true, true}});
    if (!cups.Started()) {
        std::fprintf(stderr, "bench_cups: %s\n", cups.Error().c_str());
        return 1;
    }
    cups.UseInThisProcess();
    harness::Machine machine;
    machine.dir.Write("kest.ini", "[DEVICES]\nLPT1=out/lpt1.prn\n[SPOOLER]\nDirectory=spool\nBackend=cups\n");
    const std::string big = machine.dir.Path("big");
    if (!bench::MakeFile(big, mib)) {
        std::fprintf(stderr, "bench_cups: cannot write %s\n", big.c_str());
        return 1;
    }
    const std::string small = machine.dir.Write("small", std::string(1023, 's') + "\n");

    harness::RunOptions options;
    options.env = machine.Env();
    options.cwd = machine.Etc();
    harness::Process vant({harness::Bin("vant"), "-b", "-c"}, options);
    if (!harness::WaitForListener(kVantPort)) {
        std::fprintf(stderr, "bench_cups: vant does not listen: %s\n", vant.ErrSoFar().c_str());
        return 1;
    }
    harness::ScriptedServer inetd(kCupsLpdPort, [&cupsLpd](harness::Conn& conn) { RunAsInetd(cupsLpd, conn); });

    Way throughVant, throughCupsLpd, direct;
    std::vector<double> clientOnly;
    for (int run = 0; run < kRuns; ++run) {
        clientOnly.push_back(SmallToDevice(machine, backend, small, jobs));
        Measure(cups, backend, kVantPort, big, mib << 20, small, jobs, throughVant);
        Measure(cups, backend, kCupsLpdPort, big, mib << 20, small, jobs, throughCupsLpd);
        Measure(cups, backend, kDirect, big, mib << 20, small, jobs, direct);
    }
    auto median = [](const std::vector<double>& values) { return values.empty() ? -1.0 : bench::Median(values); };
    std::printf("CUPS lpd backend -> raw queue of a private cupsd, medians of %d runs\n", kRuns);
    std::printf("%-36s %12s %12s %8s %14s\n", "", "vant", "cups-lpd", "ratio", "libcups alone");
    auto row = [&](const std::string& what, const std::vector<double>& a, const std::vector<double>& b,
                   const std::vector<double>& c) {
        double x = median(a), y = median(b);
        std::printf("%-36s %10.3f s %10.3f s %8.2f %12.3f s\n", what.c_str(), x, y, y > 0 ? x / y : 0.0, median(c));
    };
    row(std::to_string(mib) + " MiB job, acknowledged:", throughVant.acknowledged, throughCupsLpd.acknowledged,
        direct.acknowledged);
    row(std::to_string(mib) + " MiB job, printed:", throughVant.printed, throughCupsLpd.printed, direct.printed);
    row(std::to_string(jobs) + " jobs of 1 KiB, all printed:", throughVant.small, throughCupsLpd.small, direct.small);
    std::printf("the same %d jobs through vant to a device file, without CUPS: %.3f s (what the lpd backend itself "
                "takes)\n",
                jobs, median(clientOnly));
    return 0;
}
