// The counters kept on disk and their metrics text: counts of processes at once (and of a process
// killed after counting) all kept, one fixed size whatever names come, the waits' buckets, and
// the text promtool accepts with names that need escaping.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <string>
#include <vector>

#include "server/counters.h"
#include "server/metrics.h"
#include "server_support.h"

namespace {

using std::chrono::milliseconds;

// The counts of printer `name` in `all`; none when it has none.
PrinterCounts CountsOf(const std::vector<PrinterCounts>& all, const std::string& name)
{
    auto it = std::find_if(all.begin(), all.end(), [&](const PrinterCounts& c) { return c.printer == name; });
    return it != all.end() ? *it : PrinterCounts {};
}

off_t FileSize(const std::string& path)
{
    struct stat st {};
    return ::stat(path.c_str(), &st) == 0 ? st.st_size : -1;
}

// Processes counting at once, taking the slots of new printers together, and killed when done,
// lose no count and make one printer of one name.
TEST(Counters, ProcessesAtOnceAndKilledOnesLoseNoCount)
{
    vanttest::DeviceMachine machine;
    ASSERT_TRUE(MapCounters());  // shared by the children, as the accept loop shares it
    constexpr int kProcesses = 8;
    constexpr int kEach = 500;
    std::vector<pid_t> children;
    for (int p = 0; p < kProcesses; ++p) {
        pid_t pid = ::fork();
        if (pid == 0) {
            for (int i = 0; i < kEach; ++i) {
                CountReceived(i % 2 == 0 ? "LPT1" : "lpt1");  // one device, in either case
                CountPrinted("cups:Office", 1024, milliseconds(i));
                CountRefused("", Refusal::Access);
            }
            ::raise(SIGKILL);
        }
        children.push_back(pid);
    }
    for (pid_t pid : children) {
        int status = 0;
        ::waitpid(pid, &status, 0);
        EXPECT_TRUE(WIFSIGNALED(status));
    }
    const std::vector<PrinterCounts> all = ReadCounters();
    ASSERT_EQ(all.size(), 3u);  // "", LPT1 and cups:Office, each once
    EXPECT_EQ(CountsOf(all, "LPT1").received, uint64_t {kProcesses * kEach});
    EXPECT_EQ(CountsOf(all, "cups:Office").printed, uint64_t {kProcesses * kEach});
    EXPECT_EQ(CountsOf(all, "cups:Office").octets, uint64_t {kProcesses * kEach} * 1024);
    EXPECT_EQ(CountsOf(all, "").refused[static_cast<size_t>(Refusal::Access)], uint64_t {kProcesses * kEach});
}

// The file keeps its size whatever names come: past the slots, and for a name too long, the
// counts go to "" and none is lost.
TEST(Counters, OneSizeWhateverNames)
{
    vanttest::DeviceMachine machine;
    ASSERT_TRUE(MapCounters());
    const off_t size = FileSize(CountersPath());
    ASSERT_GT(size, 0);
    constexpr unsigned kNames = kCountedPrinters + 100;
    for (unsigned i = 0; i < kNames; ++i)
        CountFailed("printer" + std::to_string(i));
    CountFailed(std::string(kMaxCountedName + 1, 'x'));
    EXPECT_EQ(FileSize(CountersPath()), size);
    const std::vector<PrinterCounts> all = ReadCounters();
    EXPECT_EQ(all.size(), size_t {kCountedPrinters} + 1);
    uint64_t failed = 0;
    for (const PrinterCounts& counts : all)
        failed += counts.failed;
    EXPECT_EQ(failed, uint64_t {kNames} + 1);
    EXPECT_EQ(CountsOf(all, "").failed, uint64_t {kNames - kCountedPrinters} + 1);
}

TEST(Counters, WaitsInTheirBuckets)
{
    vanttest::DeviceMachine machine;
    ASSERT_TRUE(MapCounters());
    struct Case {
        milliseconds waited;
        size_t bucket;  // index in kWaitBucketSeconds; its size: the last bucket
    } const kCases[] = {
        {milliseconds(-5), 0},  // a clock set back: no wait
        {milliseconds(0), 0},
        {milliseconds(1000), 0},  // a bound belongs to its bucket
        {milliseconds(1001), 1},
        {milliseconds(299'999), 4},
        {milliseconds(86'400'000), 8},
        {milliseconds(86'400'001), 9},
    };
    std::array<uint64_t, kWaitBuckets> expected {};
    for (const Case& c : kCases) {
        CountPrinted("LPT2", 10, c.waited);
        ++expected[c.bucket];
    }
    CountPrinted("LPT2", 10, std::nullopt);  // printed without waiting in the queue: no wait counted
    const PrinterCounts counts = CountsOf(ReadCounters(), "LPT2");
    EXPECT_EQ(counts.printed, std::size(kCases) + 1);
    EXPECT_EQ(counts.waits, expected);
    EXPECT_EQ(counts.waitedMs, 0u + 1000 + 1001 + 299'999 + 86'400'000 + 86'400'001);
}

// The metrics of printers whose names need escaping (a quote, a backslash, a line feed, an octet
// that is not UTF-8, taken as Latin-1 as the status page takes it), checked by Prometheus's own
// promtool.
TEST(Metrics, TextThatPromtoolAccepts)
{
    if (::access("/usr/bin/promtool", X_OK) != 0)
        GTEST_SKIP() << "promtool is not installed (Debian's prometheus package)";
    const std::string odd = "a\"b\\c\nd\xff";
    MetricsFacts facts;
    facts.printers = {{"LPT1", "failing", false, {{"waiting", 2}, {"held", 1}}}, {odd, "stopped", true, {{"waiting", 0}}}};
    PrinterCounts lpt1;
    lpt1.printer = "LPT1";
    lpt1.printed = 3;
    lpt1.waits = {1, 0, 2};
    lpt1.waitedMs = 12'345;
    PrinterCounts unknown;
    unknown.refused[static_cast<size_t>(Refusal::UnknownPrinter)] = 4;
    facts.counts = {unknown, lpt1};
    facts.workersBusy = 2;
    facts.workers = 150;
    const std::string text = MetricsText(facts);

    harness::RunOptions options;
    options.input = text;
    harness::RunResult check = harness::Run({"/usr/bin/promtool", "check", "metrics"}, options);
    EXPECT_EQ(check.status, 0) << check.out << check.err << text;
    for (const std::string& line : {
             std::string("vant_printer_up{printer=\"a\\\"b\\\\c?d\xC3\xBF\"} 0\n"),
             std::string("vant_printer_state{printer=\"LPT1\",state=\"failing\"} 1\n"),
             std::string("vant_queued_jobs{printer=\"LPT1\",state=\"held\"} 1\n"),
             std::string("vant_jobs_refused_total{printer=\"\",cause=\"unknown_printer\"} 4\n"),
             std::string("vant_jobs_printed_total{printer=\"LPT1\"} 3\n"),
             std::string("vant_jobs_printed_total{printer=\"a\\\"b\\\\c?d\xC3\xBF\"} 0\n"),
             std::string("vant_job_wait_seconds_bucket{printer=\"LPT1\",le=\"5\"} 1\n"),
             std::string("vant_job_wait_seconds_bucket{printer=\"LPT1\",le=\"30\"} 3\n"),
             std::string("vant_job_wait_seconds_bucket{printer=\"LPT1\",le=\"+Inf\"} 3\n"),
             std::string("vant_job_wait_seconds_sum{printer=\"LPT1\"} 12.345\n"),
             std::string("vant_workers_busy 2\n"),
         })
        EXPECT_NE(text.find(line), std::string::npos) << line;
}

}  // namespace
