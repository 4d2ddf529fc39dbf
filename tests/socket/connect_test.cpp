// The reserved-port connection: the server's addresses by number (either family) and by name,
// the bind walk against a port hog, the connect against a refusing and an accepting server, the
// move to the next address and to the next port while an address pair lingers, and the owned
// socket's close.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>

#include "harness.h"
#include "socket/address.h"
#include "socket/connect.h"
#include "socket/socket.h"

namespace {

int LocalPort(int s)
{
    return sock::LocalAddress(s).value_or(sock::Address {}).port;
}

bool IsOpen(int fd)
{
    return fcntl(fd, F_GETFD) != -1;
}

class Connector : public testing::Test {
protected:
    void SetUp() override
    {
        KEST_REQUIRE_PRIVATE_NETWORK();
        setenv("ETC", machine.Etc().c_str(), 1);
    }
    void TearDown() override { unsetenv("ETC"); }
    // The printer service of the local host.
    std::vector<sock::Address> Server(const char* address = "127.0.0.1")
    {
        return sock::ResolveServer(address, *sock::PrinterServicePort())->addresses;
    }
    harness::Machine machine;
};

TEST_F(Connector, ServerByAddressAndByName)
{
    struct Case {
        const char* server;
        bool found;
        const char* official;
        std::vector<std::string> addresses;
    };
    const Case cases[] = {
        {"127.0.0.1", true, "", {"127.0.0.1"}},
        {"127.1", true, "", {"127.0.0.1"}},  // as inet_addr reads it
        {"::1", true, "", {"::1"}},
        {"[::1]", true, "", {"::1"}},
        {"printhost", true, "printhost", {"127.0.0.1"}},
        {"localhost", true, "printhost", {"127.0.0.1"}},  // an alias gives the official name
        {"both", true, "both6", {"::1", "127.0.0.1"}},   // every row, in the file's order
        {"[::1", false, "", {}},
        {"no-such-host.invalid", false, "", {}},
    };
    machine.dir.Write("hosts", "127.0.0.1 printhost localhost\n::1 both6 both\n127.0.0.1 both\n");
    for (const Case& c : cases) {
        std::optional<sock::ServerAddress> found = sock::ResolveServer(c.server, 515);
        ASSERT_EQ(found.has_value(), c.found) << c.server;
        if (!found)
            continue;
        std::vector<std::string> texts;
        for (const sock::Address& address : found->addresses) {
            texts.push_back(sock::AddressText(address));
            EXPECT_EQ(address.port, 515) << c.server;
        }
        EXPECT_EQ(texts, c.addresses) << c.server;
        EXPECT_EQ(found->officialName, c.official) << c.server;
    }
    EXPECT_EQ(sock::PrinterServicePort(), 515);
}

TEST_F(Connector, BindWalksPastBusyPortsAndReportsAFullRange)
{
    const sock::ConnectLimits limits {1000, true, 1};
    harness::PortHog hog;
    sock::Connection none = sock::BindReserved(AF_INET, sock::kFirstReservedPort, limits);
    EXPECT_EQ(none.failure, sock::ConnectFailure::PortsBusy);
    EXPECT_FALSE(none.socket);

    hog.Release(725);
    sock::Connection bound = sock::BindReserved(AF_INET, sock::kFirstReservedPort, limits);
    ASSERT_TRUE(bound.ok());
    EXPECT_EQ(bound.port, 725);
    EXPECT_EQ(LocalPort(bound.socket.Get()), 725);
    EXPECT_EQ(sock::BindReserved(AF_INET, 726, limits).failure, sock::ConnectFailure::PortsBusy)
        << "the walk never goes back below its first port";
}

// A server whose listen queue is full never completes the connect: the connection fails once
// the connect limit is over, not after the kernel's minutes of SYN retries, and its rounds share
// that limit rather than waiting it out each.
TEST_F(Connector, UnansweredConnectFailsAtItsLimit)
{
    harness::FullListenQueue full;
    ASSERT_TRUE(full.Ready());
    sock::ConnectLimits limits {5000, false, 10};
    EXPECT_EQ(limits.connectTimeoutMs, 30000u);
    limits.connectTimeoutMs = 1000;
    sock::Connection bound = sock::BindReserved(AF_INET, sock::kFirstReservedPort, limits);
    ASSERT_TRUE(bound.ok());
    auto start = std::chrono::steady_clock::now();
    sock::Connection failed = sock::ConnectBound(std::move(bound), Server(), limits);
    auto took = std::chrono::steady_clock::now() - start;
    EXPECT_EQ(failed.failure, sock::ConnectFailure::ConnectFailed);
    EXPECT_EQ(failed.error, ETIMEDOUT);
    EXPECT_GE(took, std::chrono::milliseconds(1000 - 50)) << "the limit is waited out";
    EXPECT_LT(took, std::chrono::milliseconds(10 * 1000)) << "not once for each of the ten rounds";
}

TEST_F(Connector, RefusingServerFailsAfterTheAttemptsAndLeavesNoSocket)
{
    const sock::ConnectLimits limits {1000, false, 3};
    sock::Connection bound = sock::BindReserved(AF_INET, sock::kFirstReservedPort, limits);
    ASSERT_TRUE(bound.ok());
    int fd = bound.socket.Get();
    sock::Connection refused = sock::ConnectBound(std::move(bound), Server(), limits);
    EXPECT_EQ(refused.failure, sock::ConnectFailure::ConnectFailed);
    EXPECT_EQ(refused.error, ECONNREFUSED);
    EXPECT_FALSE(refused.socket);
    EXPECT_FALSE(IsOpen(fd)) << "the failed socket is closed";
}

TEST_F(Connector, AcceptingServerGivesAnOwnedConnectedSocket)
{
    harness::ScriptedServer server(515, [](harness::Conn& c) { c.Send("hi"); c.PeerClosed(); });
    const sock::ConnectLimits limits {1000, true, 1};
    int fd = -1;
    {
        sock::Connection connected =
            sock::ConnectBound(sock::BindReserved(AF_INET, sock::kFirstReservedPort, limits), Server(), limits);
        ASSERT_TRUE(connected.ok());
        fd = connected.socket.Get();
        EXPECT_EQ(LocalPort(fd), 721);
        char buf[8];
        EXPECT_EQ(sock::recv(fd, buf, sizeof buf, 0), 2);
        sock::Socket moved = std::move(connected.socket);
        EXPECT_FALSE(connected.socket);
        EXPECT_EQ(moved.Get(), fd);
    }
    EXPECT_FALSE(IsOpen(fd)) << "the owned socket closes when it goes";
}

TEST_F(Connector, LingeringAddressPairMovesToTheNextPort)
{
    harness::ScriptedServer server(515, [](harness::Conn& c) { c.PeerClosed(); });
    const sock::ConnectLimits limits {1000, false, 1};
    // A connection from `port` that is still open holds its address pair: a second connection
    // from that port to the same server cannot be made. (A pair left in TIME_WAIT would not do:
    // on loopback the kernel may reuse it at once.)
    auto hold = [&](int port) {
        sock::Connection first = sock::ConnectBound(sock::BindReserved(AF_INET, port, limits), Server(), limits);
        EXPECT_TRUE(first.ok());
        EXPECT_EQ(first.port, port);
        return first;
    };
    sock::Connection held721 = hold(721);
    sock::Connection moved = sock::ConnectBound(sock::BindReserved(AF_INET, 721, limits), Server(), limits);
    ASSERT_TRUE(moved.ok()) << moved.error;
    EXPECT_EQ(moved.port, 722);
    EXPECT_EQ(LocalPort(moved.socket.Get()), 722);

    sock::Connection held731 = hold(731);
    sock::Connection exhausted = sock::ConnectBound(sock::BindReserved(AF_INET, 731, limits), Server(), limits);
    EXPECT_EQ(exhausted.failure, sock::ConnectFailure::PortsExhausted);
    EXPECT_TRUE(exhausted.error == EADDRNOTAVAIL || exhausted.error == EADDRINUSE) << exhausted.error;
    EXPECT_FALSE(exhausted.socket);
}

// Every address is tried in order, each from a reserved port of its own family: one that
// refuses passes the connection on to the next, of either family.
TEST_F(Connector, EachAddressInTurnFromAReservedPortOfItsFamily)
{
    const sock::ConnectLimits limits {1000, false, 1};
    std::vector<sock::Address> both = Server("::1");
    both.push_back(Server("127.0.0.1").front());
    for (const char* listening : {"127.0.0.1", "::1"}) {
        SCOPED_TRACE(listening);
        harness::ScriptedServer server(515, [](harness::Conn& c) { c.PeerClosed(); }, listening);
        ASSERT_TRUE(server.Listening());
        sock::Connection connected = sock::ConnectBound(sock::BindReserved(AF_INET6, 721, limits), both, limits);
        ASSERT_TRUE(connected.ok()) << connected.error;
        EXPECT_EQ(connected.family, sock::ParseAddress(listening)->family);
        auto me = sock::LocalAddress(connected.socket.Get());
        ASSERT_TRUE(me.has_value());
        EXPECT_EQ(me->family, connected.family);
        EXPECT_EQ(me->port, 721);
    }
    // Neither answers: one round over both addresses, the last one's error.
    sock::Connection refused = sock::ConnectBound(sock::BindReserved(AF_INET6, 721, limits), both, limits);
    EXPECT_EQ(refused.failure, sock::ConnectFailure::ConnectFailed);
    EXPECT_EQ(refused.error, ECONNREFUSED);
}

}  // namespace
