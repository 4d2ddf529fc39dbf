// glim and zorp against the real vant, over the stand-in spooler: the reports arrive whole and
// unchanged, and a removal by the job's owner (by number or by name) takes the job away.
#include <gtest/gtest.h>

#include <cstdarg>
#include <cstdio>
#include <filesystem>

#include "query_support.h"

namespace {

using harness::Machine;
using querytest::RunQuery;

// The attribute lets the compiler check the arguments against the format: argument 1 is the
// format, and the values start at 2.
__attribute__((format(printf, 1, 2))) std::string Format(const char* format, ...)
{
    // vsnprintf cuts a longer result to 511 characters and the closing zero; the table rows built
    // here are far shorter.
    char line[512];
    va_list args;
    va_start(args, format);
    std::vsnprintf(line, sizeof line, format, args);
    va_end(args);
    return line;
}

// Columns are right-aligned to a minimum width, so "File Name" gets six spaces in front to fill
// 15. The job rows below use the same widths.
const std::string kJobHeader = "\r\n" +
                               Format("%5s\t%15s\t%6s\t%8s\t%12s\r\n", "JobID", "File Name", "Rank", "Size", "Status") +
                               Format("%5s\t%15s\t%6s\t%8s\t%12s\r\n", "-----", "---------", "----", "----", "------");
// The last column is 6 wide here against 12 in the status report, so the two headers cannot be
// shared.
const std::string kRemovalHeader = "\r\n" +
                                   Format("%5s\t%15s\t%6s\t%8s\t%6s\r\n", "JobID", "File Name", "Rank", "Size", "Status") +
                                   Format("%5s\t%15s\t%6s\t%8s\t%6s\r\n", "-----", "---------", "----", "----", "------");

class QueryVant : public testing::Test {
protected:
    void SetUp() override
    {
        // A skip in SetUp keeps the test body from running, so a build without these programs does
        // not count as a failure.
        for (const char* program : {"vant", "spoolctl"})
            if (!std::filesystem::exists(harness::Bin(program)))
                GTEST_SKIP() << harness::Bin(program) << " is not built in this build folder";
        KEST_REQUIRE_PRIVATE_NETWORK();
        // OFFICE is the queue name that spoolctl, glim and zorp all use below.
        machine.dir.Write("kest.ini",
                          "[PM_SPOOLER_PRINTER]\nLASER=LPT1;LASERJET;OFFICE;\n"
                          "[PM_SPOOLER_QUEUE]\nOFFICE=\n"
                          "[DEVICES]\nLPT1=out/lpt1.prn\n"
                          "[SPOOLER]\nDirectory=spool\n");
    }

    // Runs spoolctl with `args`. Returns its result.
    harness::RunResult Spoolctl(std::vector<std::string> args)
    {
        harness::RunOptions options;
        options.env = machine.Env();
        args.insert(args.begin(), harness::Bin("spoolctl"));
        return harness::Run(args, options);
    }

    Machine machine;
};

TEST_F(QueryVant, StatusAndRemovalReports)
{
    auto added = Spoolctl({"add", "OFFICE", "--owner", "joe", "--document", "report.txt", "--size", "1234"});
    ASSERT_EQ(added.status, 0) << added.err;
    const int id = std::stoi(added.out);
    const std::string token = std::to_string(id);

    harness::RunOptions options;
    options.env = machine.Env();
    options.cwd = machine.dir.path;
    harness::Process vant({harness::Bin("vant")}, options);
    ASSERT_TRUE(harness::WaitForListener(515)) << vant.ErrSoFar();

    const std::string jobline = Format("%5d\t%15s\t%6u\t%8lu\t%12s\r\n", id, "report.txt", 1u, 1234ul, "Unknown");
    auto status = RunQuery(machine, "glim", {"-pOFFICE", "-slocalhost"});
    EXPECT_EQ(status.status, 0) << status.err;
    EXPECT_EQ(status.out, kJobHeader + jobline);

    auto listed = RunQuery(machine, "glim", {"-l", "-pOFFICE", "-slocalhost", token});
    EXPECT_EQ(listed.status, 0) << listed.err;
    EXPECT_NE(listed.out.find("Queue Name"), std::string::npos) << listed.out;
    EXPECT_NE(listed.out.find("OFFICE"), std::string::npos) << listed.out;
    EXPECT_EQ(listed.out.substr(listed.out.find("\r\n")),
              kJobHeader + Format("%5s\t%15s\t%6u\t%8lu\t%12s\r\n", token.c_str(), "report.txt", 1u, 1234ul, "Unknown"));

    const std::string removalline = Format("%5s\t%15s\t%6u\t%8lu\t", token.c_str(), "report.txt", 1u, 1234ul);
    auto refused = RunQuery(machine, "zorp", {"-pOFFICE", "-slocalhost", "-amallory", token}, {"USER=joe"});
    EXPECT_EQ(refused.status, 0) << refused.err;
    EXPECT_EQ(refused.out, kRemovalHeader + removalline + "-remove failed\r\nrefused: the job is joe's, not mallory's\r\n");
    EXPECT_NE(Spoolctl({"list", "OFFICE"}).out.find("report.txt"), std::string::npos);

    auto removed = RunQuery(machine, "zorp", {"-pOFFICE", "-slocalhost", token}, {"USER=joe"});
    EXPECT_EQ(removed.status, 0) << removed.err;
    EXPECT_EQ(removed.out, kRemovalHeader + removalline + "-removed\r\n");
    EXPECT_EQ(Spoolctl({"list", "OFFICE"}).out.find("report.txt"), std::string::npos);

    auto again = RunQuery(machine, "zorp", {"-pOFFICE", "-slocalhost", token}, {"USER=joe"});
    EXPECT_EQ(again.out,
              kRemovalHeader + Format("%5s\t%15s\t%6u\t%8lu\t%6s\r\n", token.c_str(), "<unknown>", 0u, 0ul, "-unknown jobid"));
    auto empty = RunQuery(machine, "glim", {"-pOFFICE", "-slocalhost"});
    EXPECT_EQ(empty.out, kJobHeader);

    // A user name goes out as typed and names that user's jobs on the queue.
    added = Spoolctl({"add", "OFFICE", "--owner", "joe", "--document", "notes.txt", "--size", "5"});
    const std::string next = std::to_string(std::stoi(added.out));
    auto byname = RunQuery(machine, "zorp", {"-pOFFICE", "-slocalhost", "joe"}, {"USER=joe"});
    EXPECT_EQ(byname.out, kRemovalHeader + Format("%5s\t%15s\t%6u\t%8lu\t", next.c_str(), "notes.txt", 1u, 5ul) +
                              "-removed\r\n");
}

}  // namespace
