// vant over the stand-in spooler, end to end in a private network: the queue reports from the
// spooler's own data, printing through a queue's destination, and a machine without the
// spooler library (LIBPATH naming an empty folder).
#include <gtest/gtest.h>

#include "lprng.h"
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
                  office);
    // A destination names the queue printing to it.
    EXPECT_EQ(vanttest::TcpExchange("\3LPT2\n"), kJobHead + office);
    const std::string token = std::to_string(plot) + "abc";
    EXPECT_EQ(vanttest::TcpExchange("\3OFFICE " + token + " abc\n"),
              kJobHead + F("%5s\t%15s\t%6u\t%8lu\t%12s\r\n", token.c_str(), "<untitled>", 1u, 77ul, "Error"));

    // Removal: refused for another user, done for the owner, then the job is unknown.
    const std::string id = std::to_string(report);
    const std::string line = F("%5s\t%15s\t%6u\t%8lu\t", id.c_str(), "report.txt", 1u, 1234ul);
    EXPECT_EQ(vanttest::TcpExchange("\5OFFICE ann " + id + "\n"),
              kRemovalHead + line + "-remove failed\r\n" + reporttest::Refused("the job is joe's, not ann's"));
    EXPECT_TRUE(FindSpoolJob(report).has_value());
    EXPECT_EQ(vanttest::TcpExchange("\5OFFICE joe@pc1 " + id + "\n"), kRemovalHead + line + "-removed\r\n");
    EXPECT_FALSE(FindSpoolJob(report).has_value());
    EXPECT_EQ(vanttest::TcpExchange("\5OFFICE joe " + id + "\n"),
              kRemovalHead + Unknown(id.c_str()));
}

// LPRng's lprm against vant: a user name and "all" go out as LPRng sends them (agent and
// list), and vant removes what the agent may: its own jobs, another user's as root from an
// address in AllowRemove= only, and only on the queue named. "-" sends no list.
TEST(ReportVant, LprngLprmRemovesByUserName)
{
    KEST_REQUIRE_LPRNG();
    KEST_REQUIRE_PRIVATE_NETWORK();
    unsetenv("LIBPATH");
    vanttest::DeviceMachine machine(std::string(kQueues) + "[VANT]\nAllowRemove=127.0.0.1\n");
    USHORT joe1 = AddJob("OFFICE", "joe", "a.txt", 1);
    USHORT joe2 = AddJob("OFFICE", "joe", "b.txt", 2);
    USHORT ann = AddJob("OFFICE", "ann", "c.txt", 3);
    USHORT annBack = AddJob("BACK", "ann", "d.txt", 4);
    auto vant = vanttest::StartVant(machine);
    ASSERT_NE(vant, nullptr);
    auto lprm = [](const std::vector<std::string>& args) {
        auto run = harness::RunLprng("lprm", "OFFICE", args);
        EXPECT_EQ(run.status, 0) << run.out << run.err;
        return run.out + run.err;
    };
    auto left = [](std::initializer_list<USHORT> ids) {
        std::string held;
        for (USHORT id : ids)
            held += FindSpoolJob(id) ? "1" : "0";
        return held;
    };

    EXPECT_NE(lprm({"-U", "ann", "joe"}).find("-remove failed"), std::string::npos);
    EXPECT_EQ(left({joe1, joe2, ann, annBack}), "1111");
    EXPECT_NE(lprm({"-U", "joe", "joe"}).find("-removed"), std::string::npos);
    EXPECT_EQ(left({joe1, joe2, ann, annBack}), "0011");
    lprm({"-U", "ann", "-"});  // goes out with no list at all: nothing is named
    EXPECT_EQ(left({ann, annBack}), "11");
    lprm({"-U", "ann", "ann"});
    EXPECT_EQ(left({ann, annBack}), "01") << "only the queue named";
    USHORT bob = AddJob("OFFICE", "bob", "e.txt", 5);
    lprm({"all"});  // as root, from 127.0.0.1
    EXPECT_EQ(left({bob, annBack}), "01");
    const std::string console = vant->Stop().out;
    EXPECT_NE(console.find("Job " + std::to_string(joe1) + " (a.txt) of joe removed at the request of joe from 127.0.0.1.\n"),
              std::string::npos) << console;
    EXPECT_NE(console.find("Job " + std::to_string(bob) + " (e.txt) of bob removed at the request of root from 127.0.0.1.\n"),
              std::string::npos) << console;
}

TEST(ReportVant, ASpoolerWithoutQueues)
{
    KEST_REQUIRE_PRIVATE_NETWORK();
    unsetenv("LIBPATH");
    vanttest::DeviceMachine machine;
    auto vant = vanttest::StartVant(machine);
    ASSERT_NE(vant, nullptr);
    EXPECT_EQ(vanttest::TcpExchange("\4OFFICE\n"), kQueueHead + "\n\n" + kJobHead);
    EXPECT_EQ(vanttest::TcpExchange("\5OFFICE joe\n"), kRemovalHead);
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

    EXPECT_EQ(vanttest::TcpExchange("\4OFFICE\n"), kJobHead);
    EXPECT_EQ(vanttest::TcpExchange("\3OFFICE " + id + "\n"), kJobHead);
    EXPECT_EQ(vanttest::TcpExchange("\5OFFICE joe " + id + " 9\n"),
              kRemovalHead + Unknown(id.c_str()) + Unknown("9"));
    EXPECT_TRUE(FindSpoolJob(report).has_value());
    // A queue name is an unknown printer; a device still prints.
    EXPECT_EQ(vanttest::TcpExchange("\2OFFICE\n"), vanttest::kInvalid);
    std::string job = vanttest::JobScript("Hpc1\nPjoe\nfdfA001pc1\n", "plain\n", "LPT1");
    vanttest::TcpExchange(job);
    EXPECT_EQ(machine.WaitForPrinted(10), vanttest::CrLf("plain\n\n"));  // the data, then its trailer
    EXPECT_EQ(vanttest::TcpExchange("\4\n"), kJobHead);  // still serving
}

}  // namespace
