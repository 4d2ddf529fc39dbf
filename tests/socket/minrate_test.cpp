// The socket layer's minimum rate: a receive that would wait fails once the connection has
// averaged under the rate past its grace time, while a connection at the rate, and the idle
// limit, behave as before.
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <thread>

#include "socket/socket.h"

namespace {

// A connected pair whose first end is in the layer's list; closed when it goes.
struct Pair {
    int ends[2] = {-1, -1};
    Pair()
    {
        ::socketpair(AF_UNIX, SOCK_STREAM, 0, ends);
        sock::addsockettolist(ends[0]);
    }
    ~Pair()
    {
        sock::soclose(ends[0]);
        ::close(ends[1]);
    }
};

// Receives on `s` until a receive fails or the peer closes. Returns the octets received and
// leaves errno as the last receive set it.
size_t ReceiveUntilFailure(int s)
{
    size_t total = 0;
    char buf[4096];
    for (long got; (got = sock::recv(s, buf, sizeof buf, 0)) > 0;)
        total += static_cast<size_t>(got);
    return total;
}

TEST(MinimumRate, ATricklingPeerIsEndedOnceTheAverageFallsUnderTheRate)
{
    Pair pair;
    sock::setminimumrate(pair.ends[0], 1024, 300);
    std::atomic<bool> go {true};
    std::thread trickler([&] {
        for (int i = 0; i < 200 && go; ++i) {
            ::send(pair.ends[1], "x", 1, MSG_NOSIGNAL);
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
    });
    size_t got = ReceiveUntilFailure(pair.ends[0]);
    int error = errno;
    go = false;
    trickler.join();
    EXPECT_EQ(error, ETIMEDOUT);
    EXPECT_GT(got, 0u);
    EXPECT_LT(got, 200u) << "ended before the trickle ran out";
}

TEST(MinimumRate, APeerAtTheRateIsServedToItsEnd)
{
    Pair pair;
    sock::setminimumrate(pair.ends[0], 1024, 100);
    std::thread sender([&] {
        std::string burst(4096, 'y');  // far above 1 KiB/s, with pauses in between
        for (int i = 0; i < 10; ++i) {
            ::send(pair.ends[1], burst.data(), burst.size(), MSG_NOSIGNAL);
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        }
        ::shutdown(pair.ends[1], SHUT_WR);
    });
    EXPECT_EQ(ReceiveUntilFailure(pair.ends[0]), 40960u);
    sender.join();
}

TEST(MinimumRate, TheIdleLimitStillEndsASilentPeerFirst)
{
    Pair pair;
    sock::setrecvtimeout(pair.ends[0], 100);
    sock::setminimumrate(pair.ends[0], 1024, 60000);
    char c;
    EXPECT_EQ(sock::recv(pair.ends[0], &c, 1, 0), -1);
    EXPECT_EQ(errno, EAGAIN);
    sock::setminimumrate(pair.ends[0], 0, 0);  // the rule removed: an ordinary receive
    ::send(pair.ends[1], "z", 1, 0);
    EXPECT_EQ(sock::recv(pair.ends[0], &c, 1, 0), 1);
}

}  // namespace
