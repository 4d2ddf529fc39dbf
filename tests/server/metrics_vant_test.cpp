// vant's counters and metrics over real connections: a hundred jobs printed, three refused (an
// unknown printer, an address not allowed, a broken exchange) and one failed on a device that is
// gone, as /metrics (which promtool accepts) and /status.json say, and still say after vant
// restarts, whose later jobs add to them; and a real Prometheus server scraping vant, whose
// query API then returns the printed-jobs counter.
#include <gtest/gtest.h>
#include <sys/socket.h>

#include <memory>
#include <string>

#include "status_support.h"

namespace {

using vanttest::Ask;
using vanttest::kPrinterPort;
using vanttest::kStatusPort;
using vanttest::RunningVant;
using vanttest::StatusMachine;

constexpr int kPrinted = 100;

class Metrics : public ::testing::Test {
protected:
    void SetUp() override
    {
        KEST_REQUIRE_PRIVATE_NETWORK();
        if (::getuid() != 0 || !vanttest::CanRunAsAnotherUser())
            GTEST_SKIP() << "vant must run as a user of its own here, which needs root";
    }
};

// Runs `script` as a client of vant from `source`. Returns vant's replies.
std::string Exchange(const std::string& script, const char* source = "127.0.0.1")
{
    harness::Conn conn(harness::ConnectFrom(source, "127.0.0.1", kPrinterPort));
    conn.Send(script);
    ::shutdown(conn.Fd(), SHUT_WR);
    return conn.ReadAll();
}

// The body of `path` of the status page (whose look at the queue may be a second old).
std::string Fetch(const std::string& path)
{
    return Ask("GET " + path + " HTTP/1.1").body;
}

// Checks `text` with Prometheus's promtool. Returns its complaints; "" when it accepts it.
std::string PromtoolProblems(const std::string& text)
{
    harness::RunOptions options;
    options.input = text;
    const harness::RunResult check = harness::Run({"/usr/bin/promtool", "check", "metrics"}, options);
    return check.status == 0 ? "" : check.out + check.err;
}

TEST_F(Metrics, HundredPrintedThreeRefusedOneFailedAcrossARestart)
{
    if (std::string why = harness::AddLoopbackAddress("127.0.0.7"); !why.empty())
        GTEST_SKIP() << why;
    StatusMachine machine("Status=127.0.0.1:" + std::to_string(kStatusPort) + "\nAllow=127.0.0.1\n");
    const std::string job = vanttest::JobScript(vanttest::kExampleControl, vanttest::kExampleData);
    const std::string taken(6, '\0');
    auto vant = std::make_unique<RunningVant>(machine);
    for (int i = 0; i < kPrinted; ++i)
        ASSERT_EQ(Exchange(job), taken) << i;
    EXPECT_EQ(Exchange(vanttest::JobScript(vanttest::kExampleControl, vanttest::kExampleData, "NOSUCH")),
              vanttest::kInvalid);
    EXPECT_EQ(Exchange(job, "127.0.0.7")[0], '\1');  // not in Allow=
    EXPECT_EQ(Exchange("\2LPT1\n\7junk\n"), std::string("\0\1\0", 3));  // no such subcommand
    ASSERT_TRUE(machine.Send("LPT3", "alice", "lost.txt"));
    ASSERT_TRUE(vant->WaitForFailure()) << vant->console;
    const std::string printed = "vant_jobs_printed_total{printer=\"LPT1\"} " + std::to_string(kPrinted) + "\n";
    ASSERT_TRUE(harness::WaitUntil([&] { return Fetch("/metrics").find(printed) != std::string::npos; }));

    // What /metrics and /status.json say (of a look taken after the last change), now and after
    // a restart (the failed job's retry waits a minute, so nothing changes meanwhile).
    auto expectCounts = [&](int jobs) {
        const std::string metrics = Fetch("/metrics");
        EXPECT_EQ(PromtoolProblems(metrics), "");
        for (const std::string& line : {
                 "vant_jobs_received_total{printer=\"LPT1\"} " + std::to_string(jobs),
                 "vant_jobs_printed_total{printer=\"LPT1\"} " + std::to_string(jobs),
                 "vant_printed_bytes_total{printer=\"LPT1\"} " + std::to_string(jobs * vanttest::kExampleData.size()),
                 "vant_job_wait_seconds_count{printer=\"LPT1\"} " + std::to_string(jobs),
                 std::string("vant_jobs_refused_total{printer=\"LPT1\",cause=\"bad_request\"} 1"),
                 std::string("vant_jobs_refused_total{printer=\"\",cause=\"unknown_printer\"} 1"),
                 std::string("vant_jobs_refused_total{printer=\"\",cause=\"access\"} 1"),
                 std::string("vant_jobs_failed_total{printer=\"LPT3\"} 1"),
                 std::string("vant_jobs_failed_total{printer=\"LPT1\"} 0"),
                 std::string("vant_printer_state{printer=\"LPT3\",state=\"failing\"} 1"),
                 std::string("vant_queued_jobs{printer=\"LPT3\",state=\"failed\"} 1"),
             })
            EXPECT_NE(metrics.find("\n" + line + "\n"), std::string::npos) << line << "\n" << metrics;
        machine.dir.Write("status.json", Fetch("/status.json"));
        const harness::RunResult json = harness::Run(
            {"/usr/bin/python3", "-c",
             "import json,sys\n"
             "c={x['printer']:x for x in json.load(open(sys.argv[1]))['counters']}\n"
             "print(c['LPT1']['received'],c['LPT1']['printed'],c['LPT3']['failed'],"
             "sum(sum(x['refused'].values()) for x in c.values()))",
             machine.Path("status.json")});
        EXPECT_EQ(json.out, std::to_string(jobs) + " " + std::to_string(jobs) + " 1 3\n")
            << json.err << machine.dir.Read("status.json");
    };
    expectCounts(kPrinted);
    vant.reset();
    vant = std::make_unique<RunningVant>(machine);
    expectCounts(kPrinted);
    ASSERT_EQ(Exchange(job), taken);
    const std::string more = "vant_jobs_printed_total{printer=\"LPT1\"} " + std::to_string(kPrinted + 1) + "\n";
    ASSERT_TRUE(harness::WaitUntil([&] { return Fetch("/metrics").find(more) != std::string::npos; }));
    expectCounts(kPrinted + 1);
}

// A Prometheus server of the test's own, one scrape job at vant: its query API gives the
// printed-jobs counter as vant counted it.
TEST_F(Metrics, PrometheusScrapesThePrintedJobs)
{
    if (::access("/usr/bin/prometheus", X_OK) != 0)
        GTEST_SKIP() << "Prometheus is not installed (Debian's prometheus package)";
    StatusMachine machine;
    RunningVant vant(machine);
    const std::string job = vanttest::JobScript(vanttest::kExampleControl, vanttest::kExampleData);
    for (int i = 0; i < 2; ++i)
        ASSERT_EQ(Exchange(job), std::string(6, '\0'));
    ASSERT_TRUE(harness::WaitUntil(
        [] { return Fetch("/metrics").find("\nvant_jobs_printed_total{printer=\"LPT1\"} 2\n") != std::string::npos; }));

    constexpr int kPrometheusPort = 9090;
    machine.dir.Write("prometheus.yml", "global:\n  scrape_interval: 1s\nscrape_configs:\n  - job_name: vant\n"
                                        "    static_configs:\n      - targets: ['127.0.0.1:" +
                                            std::to_string(kStatusPort) + "']\n");
    harness::RunOptions options;
    options.timeoutms = 60000;
    harness::Process prometheus({"/usr/bin/prometheus", "--config.file=" + machine.Path("prometheus.yml"),
                                 "--storage.tsdb.path=" + machine.Path("tsdb"),
                                 "--web.listen-address=127.0.0.1:" + std::to_string(kPrometheusPort), "--log.level=warn"},
                                options);
    ASSERT_TRUE(harness::WaitForListener(kPrometheusPort, 30000)) << prometheus.ErrSoFar();
    // The query: the counter of LPT1, percent-encoded.
    const std::string query = "/api/v1/query?query=vant_jobs_printed_total%7Bprinter%3D%22LPT1%22%7D";
    std::string answer;
    const bool scraped = harness::WaitUntil(
        [&] {
            harness::Conn conn(harness::ConnectTo(kPrometheusPort));
            conn.Send("GET " + query + " HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: close\r\n\r\n");
            answer = conn.ReadAll();
            return answer.find("\"result\":[{") != std::string::npos;
        },
        30000, 200);
    ASSERT_TRUE(scraped) << answer << prometheus.ErrSoFar();
    EXPECT_NE(answer.find("\"job\":\"vant\""), std::string::npos) << answer;
    EXPECT_NE(answer.find("\"printer\":\"LPT1\""), std::string::npos) << answer;
    EXPECT_NE(answer.find(",\"2\"]"), std::string::npos) << answer;  // [time, "2"]
}

}  // namespace
