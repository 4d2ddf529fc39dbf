// The exchange driven in-process: a silent server, files that changed size, and a file of more
// than 4 GiB.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include "harness.h"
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
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "Unable to receive response: \nUnable to transmit: \n");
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
        EXPECT_EQ(testing::internal::GetCapturedStderr(), "Can't open job: \n");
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
