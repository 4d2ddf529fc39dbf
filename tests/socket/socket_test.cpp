// The socket layer: repeated connects on one handle (either family), reserved ports, the error
// printer.
#include <gtest/gtest.h>

#include <cerrno>

#include "harness.h"
#include "socket/address.h"
#include "socket/reserved.h"
#include "socket/socket.h"

namespace {

// Drives the socket layer with real sockets and checks return values together with errno. The two
// tests that bind reserved ports first require a private network, because they depend on which
// ports are free: 721 in the first, and 731 in the second once the hog releases it. The other two
// need no peer: one captures stderr to compare whole error lines, the other reads the clock on
// both sides of a sleep.
TEST(SocketLayer, FailedConnectCanBeRepeatedOnTheSameHandleAndPort)
{
    KEST_REQUIRE_PRIVATE_NETWORK();
    for (const char* loopback : {"127.0.0.1", "::1"}) {
        SCOPED_TRACE(loopback);
        sock::Address him = *sock::ParseAddress(loopback);
        him.port = 515;
        int s = sock::socket(him.family, sock::STREAM_TYPE, 0);
        ASSERT_GE(s, 0);
        if (him.family == AF_INET6) {
            ASSERT_EQ(sock::setv6only(s, true), 0);
        }
        int port = 0;
        ASSERT_EQ(sock::bind_reserved(s, sock::kFirstReservedPort, &port, him.family), sock::ReservedBind::Bound);
        EXPECT_EQ(port, 721);
        EXPECT_EQ(sock::connect(s, him), -1);
        EXPECT_EQ(errno, ECONNREFUSED);
        EXPECT_EQ(sock::connect(s, him), -1) << "refused again, cleanly";

        // The server starts listening on 515 only here, so the two connects above were refused.
        // The same handle must now get through.
        harness::ScriptedServer server(515, [](harness::Conn& c) { c.Send("hi"); c.PeerClosed(); }, loopback);
        ASSERT_EQ(sock::connect(s, him), 0);
        auto me = sock::LocalAddress(s);
        ASSERT_TRUE(me.has_value());
        EXPECT_EQ(me->port, 721) << "the rebuilt socket keeps its reserved port";
        EXPECT_EQ(me->family, him.family);
        char buf[8];
        EXPECT_EQ(sock::recv(s, buf, sizeof buf, 0), 2);
        EXPECT_EQ(sock::soclose(s), 0);
    }
}

TEST(SocketLayer, ReservedRangeBusyAndSendToAGonePeer)
{
    KEST_REQUIRE_PRIVATE_NETWORK();
    harness::PortHog hog;
    int s = sock::socket(sock::AF_INET_FAMILY, sock::STREAM_TYPE, 0);
    int port = 0;
    EXPECT_EQ(sock::bind_reserved(s, sock::kFirstReservedPort, &port), sock::ReservedBind::Busy);
    hog.Release(731);
    EXPECT_EQ(sock::bind_reserved(s, sock::kFirstReservedPort, &port), sock::ReservedBind::Bound);
    EXPECT_EQ(port, 731);
    sock::soclose(s);

    // A send to a peer that has gone fails; it does not end the process.
    int pair[2];
    ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, pair), 0);
    close(pair[1]);
    EXPECT_EQ(sock::send(pair[0], "x", 1, 0), -1);
    EXPECT_EQ(errno, EPIPE);
    close(pair[0]);
}

TEST(SocketLayer, ErrorPrinterTextsByErrnoName)
{
    struct Case {
        int error;
        std::string line;
    } cases[] = {
        {ECONNREFUSED, "Connect(): Connection refused \n"},
        {EADDRINUSE, "Connect(): Address already in use \n"},
        {ETIMEDOUT, "Connect(): Connection timed out \n"},
        {EWOULDBLOCK, "Connect(): Operation would block \n"},
        {ENOTEMPTY, "Connect(): Directory not empty \n"},
        {ENOENT, "Connect(): No such file or directory\n"},
    };
    for (const auto& c : cases) {
        testing::internal::CaptureStderr();
        // Set after the capture starts and directly before the call, so that nothing in between
        // can change errno.
        errno = c.error;
        sock::perror("Connect()");
        EXPECT_EQ(testing::internal::GetCapturedStderr(), c.line);
    }
}

TEST(SocketLayer, ClockCountsMillisecondsSinceBoot)
{
    sock::timeval a {}, b {};
    sock::gettimeofday(&a);
    usleep(20000);
    sock::gettimeofday(&b);
    // tv_sec stays 0 and tv_usec holds the whole count in milliseconds, so the sleep of 20000
    // microseconds adds about 20. The lower bound of 19 leaves room for rounding, the upper one
    // for a busy machine.
    EXPECT_EQ(a.tv_sec, 0);
    EXPECT_GE(b.tv_usec - a.tv_usec, 19u);
    EXPECT_LT(b.tv_usec - a.tv_usec, 5000u);
}

}  // namespace
