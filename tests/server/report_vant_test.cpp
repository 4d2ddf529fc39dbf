// vant over the stand-in spooler, end to end in a private network: the queue reports from the
// spooler's own data, printing through a queue's destination, and a machine without the
// spooler library (LIBPATH naming an empty folder).
#include <gtest/gtest.h>

#include "spooler/store.h"
#include "report_support.h"
#include "server_support.h"
#include "tests/spooler/spooler_support.h"

namespace {

using reporttest::F;
using reporttest::kJobHead;
using reporttest::kQueueHead;
using reporttest::kRemovalHead;
using reporttest::Unknown;
using spoolertest::AddJob;

// Two queues: OFFICE prints on LASER at LPT2 (a file of the machine), BACK is paused.
const char* kQueues =
    "[PM_SPOOLER_PRINTER]\nLASER=LPT2;LASERJET4PLUS;OFFICE;\nSLOW=COM1;PLOTTER;BACK;\n"
    "[PM_SPOOLER_QUEUE]\nOFFICE=\nBACK=paused\n";

const std::string kEnd(1, '\0');

TEST(ReportVant, ReportsFromTheSpoolersData)
{
    KEST_REQUIRE_PRIVATE_NETWORK();
    unsetenv("LIBPATH");
    vanttest::DeviceMachine machine(kQueues);
    USHORT report = AddJob("OFFICE", "joe", "report.txt", 1234, 3);
    USHORT plot = AddJob("BACK", "ann", "", 77, 0x0110);
    auto vant = vanttest::StartVant(machine);
    ASSERT_NE(vant, nullptr);

    const std::string office = F("%5d\t%15s\t%6u\t%8lu\t%12s\r\n", report, "report.txt", 1u, 1234ul, "Unknown");
    EXPECT_EQ(vanttest::TcpExchange("\4OFFICE\n"),
              kQueueHead + F("%10s\t%5u\t%8s\t%10s\t%8s\n", "OFFICE", 1u, "LASER", "LASERJET4P", "Idle") +
                  F("%10s\t%5u\t%8s\t%10s\t%8s\n", "BACK", 1u, "SLOW", "PLOTTER", "Paused") + "\n\n" + kJobHead +
                  office + kEnd);
    // A destination names the queue printing to it.
    EXPECT_EQ(vanttest::TcpExchange("\3LPT2\n"), kJobHead + office + kEnd);
    const std::string token = std::to_string(plot) + "abc";
    EXPECT_EQ(vanttest::TcpExchange("\3OFFICE " + token + " abc\n"),
              kJobHead + F("%5s\t%15s\t%6u\t%8lu\t%12s\r\n", token.c_str(), "<untitled>", 1u, 77ul, "Error") + kEnd);

    // Removal: refused for another user, done for the owner, then the job is unknown.
    const std::string id = std::to_string(report);
    const std::string line = F("%5s\t%15s\t%6u\t%8lu\t", id.c_str(), "report.txt", 1u, 1234ul);
    EXPECT_EQ(vanttest::TcpExchange("\5OFFICE ann " + id + "\n"), kRemovalHead + line + "-remove failed\r\n" + kEnd);
    EXPECT_TRUE(FindSpoolJob(report).has_value());
    EXPECT_EQ(vanttest::TcpExchange("\5OFFICE joe@pc1 " + id + "\n"), kRemovalHead + line + "-removed\r\n" + kEnd);
    EXPECT_FALSE(FindSpoolJob(report).has_value());
    EXPECT_EQ(vanttest::TcpExchange("\5OFFICE joe " + id + "\n"),
              kRemovalHead + Unknown(id.c_str()) + kEnd);
}

TEST(ReportVant, ASpoolerWithoutQueues)
{
    KEST_REQUIRE_PRIVATE_NETWORK();
    unsetenv("LIBPATH");
    vanttest::DeviceMachine machine;
    auto vant = vanttest::StartVant(machine);
    ASSERT_NE(vant, nullptr);
    EXPECT_EQ(vanttest::TcpExchange("\4OFFICE\n"), kQueueHead + "\n\n" + kJobHead + kEnd);
    EXPECT_EQ(vanttest::TcpExchange("\5OFFICE joe\n"), kRemovalHead + kEnd);
}

TEST(ReportVant, PrintingThroughAQueuesDestination)
{
    KEST_REQUIRE_PRIVATE_NETWORK();
    unsetenv("LIBPATH");
    vanttest::DeviceMachine machine(kQueues);
    auto vant = vanttest::StartVant(machine, {"-c", "-b"});
    ASSERT_NE(vant, nullptr);
    machine.machine.dir.Write("notes.txt", "to the office\n");
    harness::RunOptions options;
    options.env = machine.machine.Env();
    options.env.push_back("USER=joe");
    options.cwd = machine.machine.Etc();
    auto sent = harness::Run({harness::Bin("kest"), "-s127.0.0.1", "-pOFFICE", "-n", "notes.txt"}, options);
    EXPECT_EQ(sent.status, 0) << sent.out << sent.err;
    // vant prints once kest has closed the connection: wait (bounded) for the output.
    for (int i = 0; i < 200 && machine.Printed("out/lpt2.prn").size() < 17; ++i)
        usleep(25000);
    EXPECT_EQ(machine.Printed("out/lpt2.prn"), vanttest::CrLf("to the office\n\n")) << vant->OutSoFar() << vant->ErrSoFar();
    EXPECT_EQ(machine.Printed("out/lpt1.prn"), "");
    // A name that is neither a device nor a queue is refused.
    EXPECT_EQ(vanttest::TcpExchange("\2NOPE\n"), vanttest::kInvalid);
}

TEST(ReportVant, WithoutTheSpoolerLibrary)
{
    KEST_REQUIRE_PRIVATE_NETWORK();
    harness::TempDir empty;
    setenv("LIBPATH", empty.path.c_str(), 1);
    vanttest::DeviceMachine machine(kQueues);
    USHORT report = AddJob("OFFICE", "joe", "report.txt", 1234, 3);
    auto vant = vanttest::StartVant(machine, {"-c", "-b"});
    ASSERT_NE(vant, nullptr);
    const std::string id = std::to_string(report);

    EXPECT_EQ(vanttest::TcpExchange("\4OFFICE\n"), kJobHead + kEnd);
    EXPECT_EQ(vanttest::TcpExchange("\3OFFICE " + id + "\n"), kJobHead + kEnd);
    EXPECT_EQ(vanttest::TcpExchange("\5OFFICE joe " + id + " 9\n"),
              kRemovalHead + Unknown(id.c_str()) + Unknown("9") + kEnd);
    EXPECT_TRUE(FindSpoolJob(report).has_value());
    // A queue name is an unknown printer; a device still prints.
    EXPECT_EQ(vanttest::TcpExchange("\2OFFICE\n"), vanttest::kInvalid);
    std::string job = vanttest::JobScript("Hpc1\nPjoe\nfdfA001pc1\n", "plain\n", "LPT1");
    vanttest::TcpExchange(job);
    EXPECT_EQ(machine.Printed("out/lpt1.prn"), vanttest::CrLf("plain\n\n"));  // the data, then its trailer
    EXPECT_EQ(vanttest::TcpExchange("\4\n"), kJobHead + kEnd);  // still serving
}

}  // namespace
