// The socket layer: repeated connects on one handle, reserved ports, the error printer.
#include <gtest/gtest.h>

#include <cerrno>

#include "harness.h"
#include "socket/reserved.h"
#include "socket/socket.h"

namespace {

sockaddr_in Loopback(int port)
{
    sockaddr_in addr {};
    addr.sin_family = AF_INET;
    addr.sin_port = sock::bswap(static_cast<uint16_t>(port));
    addr.sin_addr.s_addr = sock::lswap(0x7F000001);
    return addr;
}

int LocalPort(int s)
{
    sockaddr_in me {};
    socklen_t len = sizeof me;
    sock::getsockname(s, reinterpret_cast<sockaddr*>(&me), &len);
    return sock::bswap(me.sin_port);
}

TEST(SocketLayer, FailedConnectCanBeRepeatedOnTheSameHandleAndPort)
{
    KEST_REQUIRE_PRIVATE_NETWORK();
    int s = sock::socket(sock::AF_INET_FAMILY, sock::STREAM_TYPE, 0);
    ASSERT_GE(s, 0);
    int port = 0;
    ASSERT_EQ(sock::bind_reserved(s, sock::kFirstReservedPort, &port), sock::ReservedBind::Bound);
    EXPECT_EQ(port, 721);
    sockaddr_in him = Loopback(515);
    EXPECT_EQ(sock::connect(s, reinterpret_cast<sockaddr*>(&him), sizeof him), -1);
    EXPECT_EQ(errno, ECONNREFUSED);
    EXPECT_EQ(sock::connect(s, reinterpret_cast<sockaddr*>(&him), sizeof him), -1) << "refused again, cleanly";

    harness::ScriptedServer server(515, [](harness::Conn& c) { c.Send("hi"); c.PeerClosed(); });
    ASSERT_EQ(sock::connect(s, reinterpret_cast<sockaddr*>(&him), sizeof him), 0);
    EXPECT_EQ(LocalPort(s), 721) << "the rebuilt socket keeps its reserved port";
    char buf[8];
    EXPECT_EQ(sock::recv(s, buf, sizeof buf, 0), 2);
    EXPECT_EQ(sock::soclose(s), 0);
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
    EXPECT_EQ(a.tv_sec, 0);
    EXPECT_GE(b.tv_usec - a.tv_usec, 19u);
    EXPECT_LT(b.tv_usec - a.tv_usec, 5000u);
}

}  // namespace
