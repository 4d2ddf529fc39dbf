// The LPRng peer itself: its lpd prints what its own lpr sends byte for byte, keeps jobs of a
// held queue, and answers queue-state and removal requests from a reserved port, as our
// clients make them, without touching the machine's LPRng configuration.
#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

#include "harness.h"
#include "lprng.h"

namespace {

using harness::Conn;
using harness::LprngServer;
using harness::RunLprng;

class LprngPeer : public testing::Test {
protected:
    void SetUp() override
    {
        KEST_REQUIRE_LPRNG();
        KEST_REQUIRE_PRIVATE_NETWORK();
    }
};

std::string ReadFile(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

// Sends one request line from the first free reserved port. Returns the whole answer.
std::string Request(const std::string& line)
{
    for (int port = 721; port <= 731; ++port) {
        int fd = harness::ConnectTo(515, port);
        if (fd < 0)
            continue;
        Conn conn(fd);
        if (!conn.Send(line))
            return "";
        return conn.ReadAll();
    }
    return "";
}

TEST_F(LprngPeer, PrintsWhatLprSendsByteForByteAndLeavesTheMachineAlone)
{
    const std::string machineconf = ReadFile("/etc/lprng/lpd.conf");
    LprngServer server;
    ASSERT_TRUE(server.Started()) << server.Error();

    struct Case {
        std::string name, content, flag;
    } cases[] = {
        {"text.txt", "first line\nsecond line\n\fthird page\n", ""},
        {"binary.dat", harness::OctetPattern(300000), "-b"},
    };
    std::string printed;
    for (const auto& c : cases) {
        std::string path = server.dir.Write("in/" + c.name, c.content);
        std::vector<std::string> args = {path};
        if (!c.flag.empty())
            args.insert(args.begin(), c.flag);
        auto run = RunLprng("lpr", "lp", args);
        ASSERT_EQ(run.status, 0) << run.out << run.err << server.Log();
        // Jobs are appended to the printer's file, one after the other.
        printed += c.content;
        ASSERT_EQ(server.WaitForPrinted("lp", printed.size()), printed) << c.name << "\n" << server.Log();
    }
    EXPECT_EQ(server.Spooled("lp"), 0u);
    EXPECT_EQ(ReadFile("/etc/lprng/lpd.conf"), machineconf);
}

TEST_F(LprngPeer, HeldQueueKeepsJobsAndAnswersReservedPortRequests)
{
    LprngServer server;
    ASSERT_TRUE(server.Started()) << server.Error();
    std::string path = server.dir.Write("in/report.txt", "kept for later\n");
    for (const char* user : {"pc-user", "other"}) {
        auto run = RunLprng("lpr", "held", {"-U", user, path});
        ASSERT_EQ(run.status, 0) << run.out << run.err << server.Log();
    }
    ASSERT_TRUE(server.WaitForSpooled("held", 2)) << server.Log();

    auto lpq = RunLprng("lpq", "held", {});
    EXPECT_EQ(lpq.status, 0) << lpq.err;
    EXPECT_NE(lpq.out.find("hold"), std::string::npos) << lpq.out;
    EXPECT_NE(lpq.out.find("pc-user@"), std::string::npos) << lpq.out;
    EXPECT_NE(lpq.out.find("other@"), std::string::npos) << lpq.out;

    // The requests glim and zorp make, from a reserved port of 127.0.0.1.
    EXPECT_NE(Request("\3held\n").find("2 held"), std::string::npos) << server.Log();
    std::string listing = Request("\4held\n");
    EXPECT_NE(listing.find("pc-user@"), std::string::npos) << listing;
    // A user removes only their own job; root may remove any.
    std::string removal = Request("\5held pc-user\n");
    EXPECT_NE(removal.find("dequeued 'pc-user@"), std::string::npos) << removal << server.Log();
    EXPECT_TRUE(server.WaitForSpooled("held", 1));
    std::string refused = Request("\5held pc-user\n");
    EXPECT_NE(refused.find("no permissions 'other@"), std::string::npos) << refused;
    EXPECT_EQ(refused.find("dequeued"), std::string::npos) << refused;
    EXPECT_NE(Request("\5held root\n").find("dequeued 'other@"), std::string::npos);
    EXPECT_TRUE(server.WaitForSpooled("held", 0));
    EXPECT_EQ(server.Printed("held"), "");
}

TEST_F(LprngPeer, LprSendsToAnyServerFromAReservedPort)
{
    harness::RecordingServer server;
    harness::TempDir files;
    const std::string content = harness::OctetPattern(70000);
    std::string path = files.Write("photo.bin", content);
    auto run = RunLprng("lpr", "raw", {"-b", path});
    EXPECT_EQ(run.status, 0) << run.out << run.err;
    ASSERT_TRUE(server.WaitForJobs(1));
    auto job = server.Jobs().at(0);
    EXPECT_EQ(job.command, "\2raw\n");
    EXPECT_GE(job.peerport, 721);
    EXPECT_LE(job.peerport, 731);
    EXPECT_EQ(job.files['\3'], content);
    EXPECT_NE(job.files['\2'].find("\nProot\n"), std::string::npos) << job.files['\2'];
}

}  // namespace
