// The exchange driven in-process: a silent server, files that changed size, and a file of more
// than 4 GiB.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <atomic>
#include <chrono>

#include "harness.h"
#include "socket/connect.h"
#include "submit/sendfile.h"
#include "submit/settings.h"
#include "submit/submit.h"

namespace {

class Exchange : public testing::Test {
protected:
    void SetUp() override
    {
        KEST_REQUIRE_PRIVATE_NETWORK();
        setenv("ETC", machine.Etc().c_str(), 1);
        settings.printer = "q";
        settings.server = "127.0.0.1";
        settings.user = "tester";
        settings.quiet = true;
    }
    uint16_t Send(const std::string& path, uint64_t count)
    {
        FileSource source(path, "job");
        return kest(settings, state, source, console, "job", count);
    }
    harness::Machine machine;
    SubmitSettings settings;
    SubmitState state;
    StandardOutputConsole console;
};

TEST_F(Exchange, SilentServerEndsAsFailedReceive)
{
    harness::ScriptedServer silent(515, [](harness::Conn& c) { c.ReadLine(); c.PeerClosed(); });
    settings.replyTimeoutMs = 300;
    std::string path = machine.dir.Write("job", "x");
    testing::internal::CaptureStdout();
    EXPECT_EQ(Send(path, 1), KEST_TRANSMIT);
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "Unable to receive response: timed out\nUnable to transmit: timed out\n");
}

// What a strict server saw after it acknowledged the control file.
struct AfterLastReply {
    std::string octets;      // what arrived before the end of the connection (or the wait)
    bool endedByClient = false;  // the client's end of the connection arrived within a second
    std::atomic<bool> done {false};     // the server has read what followed
    std::atomic<bool> release {false};  // the test lets a holding server close
};

// Plays a strict receive-job exchange (command, data file, control file, each acknowledged),
// then reads what follows. When `holds`, keeps the connection open after that until the test
// releases it (at most kWaitMs).
harness::ScriptedServer::Script StrictServer(AfterLastReply& seen, bool holds)
{
    return [&seen, holds](harness::Conn& c) {
        c.ReadLine();
        c.Send(std::string(1, '\0'));
        for (int file = 0; file < 2; ++file) {
            std::string line = c.ReadLine();
            c.Send(std::string(1, '\0'));
            c.ReadN(std::strtoull(line.c_str() + 1, nullptr, 10) + 1);
            c.Send(std::string(1, '\0'));
        }
        auto start = std::chrono::steady_clock::now();
        seen.octets = c.ReadAll(3000);
        seen.endedByClient = std::chrono::steady_clock::now() - start < std::chrono::seconds(1);
        seen.done = true;
        if (holds)
            harness::WaitUntil([&seen] { return seen.release.load(); }, harness::kWaitMs, 10);
    };
}

TEST_F(Exchange, NothingFollowsTheLastAcknowledgement)
{
    struct Case {
        const char* server;
        bool holds;  // the server keeps the connection after the client's end
    } cases[] = {{"closes at the client's end", false}, {"never closes", true}};
    std::string path = machine.dir.Write("job", "x\n");
    for (const auto& c : cases) {
        AfterLastReply seen;
        harness::ScriptedServer server(515, StrictServer(seen, c.holds));
        auto start = std::chrono::steady_clock::now();
        EXPECT_EQ(Send(path, 2), KEST_OK) << c.server;
        auto took = std::chrono::steady_clock::now() - start;
        seen.release = true;
        EXPECT_LT(took, std::chrono::milliseconds(sock::kServerCloseWaitMs + 4000)) << c.server;
        ASSERT_TRUE(harness::WaitUntil([&seen] { return seen.done.load(); }, harness::kWaitMs, 10)) << c.server;
        EXPECT_EQ(seen.octets, "") << c.server;
        EXPECT_TRUE(seen.endedByClient) << c.server << ": the client shuts down its side at once";
    }
}

// Against a server whose listen queue is full, the connect attempts end together at the
// connect limit and the job fails as unconnected.
TEST_F(Exchange, UnansweredConnectsFailAtTheirLimit)
{
    harness::FullListenQueue full;
    ASSERT_TRUE(full.Ready());
    settings.connectTimeoutMs = 500;
    std::string path = machine.dir.Write("job", "x");
    auto start = std::chrono::steady_clock::now();
    testing::internal::CaptureStdout();
    EXPECT_EQ(Send(path, 1), KEST_NO_CONNECT);
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "Unable to connect\n");
    auto took = std::chrono::steady_clock::now() - start;
    EXPECT_GE(took, std::chrono::milliseconds(500 - 50));
    EXPECT_LT(took, std::chrono::milliseconds(kConnectAttempts * 500)) << "one limit for all the attempts";
}

TEST_F(Exchange, ExactlyTheAnnouncedCountIsSent)
{
    std::string path = machine.dir.Write("job", "0123456789");
    {
        harness::RecordingServer server;
        EXPECT_EQ(Send(path, 4), KEST_OK) << "a file that grew keeps its surplus";
        ASSERT_TRUE(server.WaitForJobs(1));
        EXPECT_EQ(server.Jobs()[0].files['\3'], "0123");
    }
    {
        harness::RecordingServer server;
        testing::internal::CaptureStderr();
        EXPECT_EQ(Send(path, 20), KEST_DATA_FAILED) << "a file that shrank fails";
        EXPECT_EQ(testing::internal::GetCapturedStderr(), "Early EOF found transmitting file.\n");
        testing::internal::CaptureStderr();
        EXPECT_EQ(Send(machine.dir.Path("gone"), 3), KEST_DATA_FAILED);
        EXPECT_EQ(testing::internal::GetCapturedStderr(), "Can't open job: no such file or directory\n");
    }
}

TEST_F(Exchange, FileOfMoreThanFourGigabytesIsSentWhole)
{
    const uint64_t size = (uint64_t {1} << 32) + 3;
    std::string path = machine.dir.Path("huge");
    int fd = open(path.c_str(), O_CREAT | O_WRONLY, 0644);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(ftruncate(fd, static_cast<off_t>(size)), 0);
    close(fd);
    harness::RecordingServer server(515, 0);
    EXPECT_EQ(Send(path, size), KEST_OK);
    ASSERT_TRUE(server.WaitForJobs(1, 60000));
    auto job = server.Jobs()[0];
    EXPECT_EQ(job.subcommands.at(0).substr(0, 12), "\3" "4294967299 ");
    EXPECT_EQ(job.datasize, size);
}

}  // namespace
