// kest against an independent print server (LPRng's lpd): what the server's printer writes
// is the file, octet for octet, the server reads owner and name from kest's control file, and
// a refusal is reported as one.
#include <gtest/gtest.h>

#include "kest_support.h"
#include "lprng.h"

namespace {

using harness::LprngServer;
using harness::Machine;
using kesttest::RunKest;

class KestToLprng : public testing::Test {
protected:
    void SetUp() override
    {
        KEST_REQUIRE_LPRNG();
        KEST_REQUIRE_PRIVATE_NETWORK();
    }
    Machine machine;
};

TEST_F(KestToLprng, PrintedOutputIsTheFile)
{
    LprngServer server;
    ASSERT_TRUE(server.Started()) << server.Error();
    struct Case {
        std::string name, content, flag;
    } cases[] = {
        {"REPORT.TXT", "hello\r\nworld\n\fpage two\n", ""},
        {"IMAGE.BIN", harness::OctetPattern(200000), "-b"},  // several chunks
    };
    std::string printed;
    for (const auto& c : cases) {
        machine.dir.Write(c.name, c.content);
        std::vector<std::string> args = {"-plp", "-s127.0.0.1", "-r0", c.name};
        if (!c.flag.empty())
            args.insert(args.begin(), c.flag);
        auto run = RunKest(machine, args);
        EXPECT_EQ(run.status, 0) << run.out << run.err;
        EXPECT_NE(run.out.find("The entire document was sent.\n"), std::string::npos) << run.out << run.err;
        printed += c.content;
        ASSERT_EQ(server.WaitForPrinted("lp", printed.size()), printed) << c.name << "\n" << server.Log();
    }
}

TEST_F(KestToLprng, ServerKnowsOwnerAndNameOfAHeldJob)
{
    LprngServer server;
    ASSERT_TRUE(server.Started()) << server.Error();
    machine.dir.Write("REPORT.TXT", "kept\n");
    auto run = RunKest(machine, {"-pheld", "-slocalhost", "-r0", "REPORT.TXT"}, {"USER=alice"});
    EXPECT_EQ(run.status, 0) << run.out << run.err;
    ASSERT_TRUE(server.WaitForSpooled("held", 1)) << run.out << server.Log();

    auto lpq = harness::RunLprng("lpq", "held", {});
    EXPECT_NE(lpq.out.find("alice@printhost"), std::string::npos) << lpq.out;
    EXPECT_NE(lpq.out.find("REPORT.TXT"), std::string::npos) << lpq.out;
    EXPECT_EQ(server.Printed("held"), "");
}

TEST_F(KestToLprng, UnknownQueueIsReportedAsRefused)
{
    LprngServer server;
    ASSERT_TRUE(server.Started()) << server.Error();
    machine.dir.Write("REPORT.TXT", "lost?\n");
    auto run = RunKest(machine, {"-pnosuch", "-s127.0.0.1", "-r0", "REPORT.TXT"});
    EXPECT_EQ(run.status, 2) << run.err;  // a file was not sent
    // lpd refuses with octet 3 followed by its reason, which is shown on the same line.
    EXPECT_NE(run.out.find("Server Error\n: Unknown error: 3: spool queue for 'nosuch' does not exist on server "
                           "localhost\nUnable to transmit: refused by the server\n"),
              std::string::npos)
        << run.out;
    EXPECT_EQ(run.out.find("The entire document was sent."), std::string::npos) << run.out;
    EXPECT_EQ(server.Printed("lp"), "");
}

}  // namespace
