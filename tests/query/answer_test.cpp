// The copy of the answer and the send of the request, driven over socket pairs.
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <string>
#include <thread>
#include <vector>

#include "query/answer.h"
#include "query/connection.h"
#include "socket/socket.h"

namespace {

// A connected pair of sockets that keeps message bounds, so each receive takes one message.
struct MessagePair {
    int fds[2] = {-1, -1};
    MessagePair() { ::socketpair(AF_UNIX, SOCK_SEQPACKET, 0, fds); }
    ~MessagePair()
    {
        for (int fd : fds)
            if (fd >= 0)
                ::close(fd);
    }
    void Send(const std::string& message) { ASSERT_EQ(::send(fds[1], message.data(), message.size(), 0), static_cast<ssize_t>(message.size())); }
    void CloseWriter()
    {
        ::close(fds[1]);
        fds[1] = -1;
    }
};

// What CopyAnswer wrote, and its result.
struct Copied {
    int status;
    std::string out;
};

Copied CopyFrom(int s, AnswerLimits limits = {})
{
    std::FILE* out = std::tmpfile();
    int status = CopyAnswer(s, out, limits);
    std::string text;
    std::rewind(out);
    for (int c; (c = std::fgetc(out)) != EOF;)
        text += static_cast<char>(c);
    std::fclose(out);
    return {status, text};
}

TEST(CopyAnswer, EachChunkIsShownUpToItsFirstZeroOctet)
{
    MessagePair pair;
    ASSERT_GE(pair.fds[0], 0);
    const std::string full(kAnswerChunk, 'x');
    pair.Send("first\n");
    pair.Send(std::string("sec\0hidden\n", 11));
    pair.Send(std::string("\0all hidden", 11));
    pair.Send("third\n");
    pair.Send(full);
    // One receive of several chunks: each is judged on its own.
    std::string twoChunks = std::string("a\0", 2) + std::string(kAnswerChunk - 2, 'h') + "next\n";
    pair.Send(twoChunks);
    pair.CloseWriter();
    Copied copied = CopyFrom(pair.fds[0]);
    EXPECT_EQ(copied.status, kExitDone);
    EXPECT_EQ(copied.out, "first\nsecthird\n" + full + "anext\n");
}

TEST(CopyAnswer, SilentServerEndsAsTimedOutFailure)
{
    MessagePair pair;
    ASSERT_GE(pair.fds[0], 0);
    pair.Send("partial");
    testing::internal::CaptureStderr();
    Copied copied = CopyFrom(pair.fds[0], {100, 10000});
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "Recv(): Connection timed out \n");
    EXPECT_EQ(copied.status, kExitConnection);
    EXPECT_EQ(copied.out, "partial");
}

// A server that never closes, streaming without pause or sending one octet now and then
// (each pause shorter than the silence limit), is cut off when the answer's time is up.
TEST(CopyAnswer, AnswerThatNeverEndsIsCutOffAtItsLimit)
{
    struct Case {
        const char* server;
        int pauseMs;  // between two octets
    } cases[] = {{"streams without end", 0}, {"trickles", 50}};
    for (const auto& c : cases) {
        MessagePair pair;
        ASSERT_GE(pair.fds[0], 0);
        std::atomic<bool> stop {false};
        std::thread server([&] {
            for (int i = 0; i < 1000000 && !stop; ++i) {
                if (::send(pair.fds[1], "x", 1, MSG_NOSIGNAL) != 1)
                    break;
                if (c.pauseMs > 0)
                    std::this_thread::sleep_for(std::chrono::milliseconds(c.pauseMs));
            }
        });
        auto start = std::chrono::steady_clock::now();
        testing::internal::CaptureStderr();
        Copied copied = CopyFrom(pair.fds[0], {1000, 600});
        std::string said = testing::internal::GetCapturedStderr();
        auto took = std::chrono::steady_clock::now() - start;
        stop = true;
        ::shutdown(pair.fds[0], SHUT_RDWR);
        server.join();
        EXPECT_EQ(copied.status, kExitConnection) << c.server;
        EXPECT_EQ(said.rfind("The answer did not end within ", 0), 0u) << c.server << ": " << said;
        EXPECT_FALSE(copied.out.empty()) << c.server;
        // Only a bound that shows the copy ended by itself: its limit, not the server, ended it.
        EXPECT_LT(took, std::chrono::seconds(30)) << c.server;
    }
}

TEST(CopyAnswer, OutputThatTakesNothingEndsTheCopy)
{
    MessagePair pair;
    ASSERT_GE(pair.fds[0], 0);
    std::FILE* full = std::fopen("/dev/full", "w");
    ASSERT_NE(full, nullptr);
    pair.Send("report\n");
    testing::internal::CaptureStderr();
    EXPECT_EQ(CopyAnswer(pair.fds[0], full), kExitOutput);
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "Unable to write the answer: No space left on device\n");
    std::fclose(full);
}

TEST(SendRequest, GoneServerIsAFailure)
{
    sock::sock_init();
    MessagePair pair;
    ASSERT_GE(pair.fds[0], 0);
    EXPECT_EQ(SendRequest(pair.fds[0], "\3raw \n"), kExitDone);
    char got[16] = {};
    EXPECT_EQ(::recv(pair.fds[1], got, sizeof got, 0), 6);
    EXPECT_STREQ(got, "\3raw \n");

    pair.CloseWriter();
    testing::internal::CaptureStderr();
    EXPECT_EQ(SendRequest(pair.fds[0], "\3raw \n"), kExitConnection);
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "Send(): Broken pipe\n");
}

}  // namespace
