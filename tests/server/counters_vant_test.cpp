// vant's counters over real connections: a hundred jobs printed, three refused (an unknown
// printer, an address not allowed, a broken exchange) and one failed on a device that is gone,
// counted so, and still so after vant restarts, whose later jobs add to them.
#include <gtest/gtest.h>
#include <sys/socket.h>

#include <algorithm>
#include <filesystem>

#include "server/counters.h"
#include "server_support.h"

namespace {

constexpr int kPrinted = 100;

// The counts of printer `name`; none when it has none.
PrinterCounts CountsOf(const std::string& name)
{
    const std::vector<PrinterCounts> all = ReadCounters();
    auto it = std::find_if(all.begin(), all.end(), [&](const PrinterCounts& c) { return c.printer == name; });
    return it != all.end() ? *it : PrinterCounts {};
}

uint64_t Refused(const PrinterCounts& counts, Refusal cause)
{
    return counts.refused[static_cast<size_t>(cause)];
}

// Runs `script` as a client of vant from `source`. Returns vant's replies.
std::string Exchange(const std::string& script, const char* source = "127.0.0.1")
{
    harness::Conn conn(harness::ConnectFrom(source, "127.0.0.1", 515));
    conn.Send(script);
    ::shutdown(conn.Fd(), SHUT_WR);
    return conn.ReadAll();
}

// The failed jobs in the machine's queue.
int FailedJobs(const vanttest::DeviceMachine& machine)
{
    int failed = 0;
    std::error_code error;
    for (const auto& entry : std::filesystem::directory_iterator(machine.Path("spool/queue"), error))
        failed += entry.path().string().ends_with(".failed.job");
    return failed;
}

TEST(CountersVant, HundredPrintedThreeRefusedOneFailedAcrossARestart)
{
    KEST_REQUIRE_PRIVATE_NETWORK();
    if (std::string why = harness::AddLoopbackAddress("127.0.0.7"); !why.empty())
        GTEST_SKIP() << why;
    // LPT3's file is gone: a job for it is taken, and fails when it is printed.
    vanttest::DeviceMachine machine("LPT3=out/gone.dev\n[VANT]\nAllow=127.0.0.1\n");
    const std::string job = vanttest::JobScript(vanttest::kExampleControl, vanttest::kExampleData);
    const size_t size = vanttest::kExampleData.size();
    {
        auto vant = vanttest::StartVant(machine, {"-c", "-b"});
        ASSERT_TRUE(vant);
        for (int i = 0; i < kPrinted; ++i)
            ASSERT_EQ(Exchange(job), std::string(6, '\0')) << i;
        EXPECT_EQ(Exchange(vanttest::JobScript(vanttest::kExampleControl, vanttest::kExampleData, "NOSUCH")),
                  vanttest::kInvalid);
        EXPECT_EQ(Exchange(job, "127.0.0.7")[0], '\1');  // not in Allow=
        EXPECT_EQ(Exchange("\2LPT1\n\7junk\n"), std::string("\0\1\0", 3));  // no such subcommand
        EXPECT_EQ(Exchange(vanttest::JobScript(vanttest::kExampleControl, vanttest::kExampleData, "LPT3")),
                  std::string(6, '\0'));
        EXPECT_TRUE(harness::WaitUntil([&] { return FailedJobs(machine) == 1 && CountsOf("LPT1").printed == kPrinted; }));
        EXPECT_EQ(vant->Stop().status, 0);
    }
    auto expectCounts = [&](uint64_t printed) {
        const PrinterCounts lpt1 = CountsOf("LPT1");
        EXPECT_EQ(lpt1.received, printed);
        EXPECT_EQ(lpt1.printed, printed);
        EXPECT_EQ(lpt1.octets, printed * size);
        EXPECT_EQ(lpt1.failed, 0u);
        uint64_t waits = 0;
        for (uint64_t bucket : lpt1.waits)
            waits += bucket;
        EXPECT_EQ(waits, printed);
        EXPECT_EQ(Refused(lpt1, Refusal::BadRequest), 1u);
        const PrinterCounts lpt3 = CountsOf("LPT3");
        EXPECT_EQ(lpt3.received, 1u);
        EXPECT_EQ(lpt3.failed, 1u);  // once, however often it is retried
        EXPECT_EQ(lpt3.printed, 0u);
        const PrinterCounts none = CountsOf("");
        EXPECT_EQ(Refused(none, Refusal::UnknownPrinter), 1u);
        EXPECT_EQ(Refused(none, Refusal::Access), 1u);
    };
    expectCounts(kPrinted);
    auto vant = vanttest::StartVant(machine, {"-c", "-b"});
    ASSERT_TRUE(vant);
    expectCounts(kPrinted);  // the failed job's retry waits a minute
    ASSERT_EQ(Exchange(job), std::string(6, '\0'));
    EXPECT_TRUE(harness::WaitUntil([&] { return CountsOf("LPT1").printed == kPrinted + 1; }));
    expectCounts(kPrinted + 1);
}

}  // namespace
