// glim and zorp end to end: the request line each command line sends, and the answer copied
// to standard output unchanged.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <mutex>
#include <thread>

#include "query_support.h"

namespace {

using harness::Machine;
using querytest::AnsweringServer;
using querytest::RunQuery;

class QueryRequest : public testing::Test {
protected:
    void SetUp() override { KEST_REQUIRE_PRIVATE_NETWORK(); }
    Machine machine;
};

TEST_F(QueryRequest, EachCommandLineSendsItsLine)
{
    const std::string longname(300, 'q');
    std::vector<std::string> manyjobs;
    std::string manylist;
    for (int i = 0; i < 200; ++i) {
        manyjobs.push_back(std::to_string(1000 + i));
        manylist += std::to_string(1000 + i) + " ";
    }
    std::vector<std::string> longglim = {"-p", longname, "-slocalhost"};
    longglim.insert(longglim.end(), manyjobs.begin(), manyjobs.end());
    std::vector<std::string> longzorp = {"-a", longname + "@pc5.example.org", "-praw", "-slocalhost"};
    longzorp.insert(longzorp.end(), manyjobs.begin(), manyjobs.end());

    struct Case {
        std::string program;
        std::vector<std::string> args;
        std::vector<std::string> env;
        std::string line;
        std::string before;  // what the scan prints before the answer
    } cases[] = {
        {"glim", {"-l", "-p", "raw", "-s", "localhost", "12", "15"}, {}, "\4raw 12 15 \n", ""},
        {"glim", {"-praw", "-slocalhost"}, {}, "\3raw \n", ""},
        {"glim", {"12", "-l", "-praw", "15", "-l", "-slocalhost"}, {}, "\4raw 12 15 \n", ""},
        {"glim", {"-s127.0.0.1"}, {"KEST_PRINTER=envq"}, "\3envq \n", ""},
        {"glim", {"-pfirst", "-psecond"}, {"KEST_PRINTER=envq", "KEST_SERVER=localhost"}, "\3second \n", ""},
        {"glim", {"-p", "-slocalhost", "-s", "localhost"}, {}, "\3-slocalhost \n", ""},
        {"glim", {"-praw", "-slocalhost", "7", "", "8", "-x"}, {}, "\3raw 7 \n", ""},  // "" ends the scan
        {"glim", {"-pr\naw", "-slocalhost", "1\r2"}, {}, "\3r?aw 1?2 \n", ""},
        {"glim", longglim, {}, "\3" + longname + " " + manylist + "\n", ""},
        {"zorp", {"-p", "raw", "-s", "localhost"}, {"USER=joe"}, "\5raw joe \n", ""},
        {"zorp", {"-praw", "-s127.0.0.1", "7", "9"}, {"USER=joe"}, "\5raw joe 7 9 \n", ""},
        {"zorp", {"-aadmin@pc5.example.org", "-praw", "-slocalhost", "7"}, {"USER=joe"},
         "\5raw admin@pc5.example.org 7 \n", ""},
        {"zorp", {"-a", "admin"}, {"KEST_PRINTER=envq", "KEST_SERVER=localhost"}, "\5envq admin \n", ""},
        {"zorp", {"-praw", "-slocalhost", "7"}, {"USER=jo\te"}, "\5raw jo?e 7 \n", ""},
        {"zorp", longzorp, {}, "\5raw " + longname + "@pc5.example.org " + manylist + "\n", ""},
        // "-": every job of the agent's user, as BSD's lprm asks.
        {"zorp", {"-praw", "-slocalhost", "-"}, {"USER=joe"}, "\5raw joe joe \n", ""},
        {"zorp", {"-", "-aadmin@pc5", "-praw", "-slocalhost", "7"}, {"USER=joe"}, "\5raw admin@pc5 7 admin \n", ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.program + " " + testing::PrintToString(c.args));
        AnsweringServer server("queue is empty\n");
        auto run = RunQuery(machine, c.program, c.args, c.env);
        EXPECT_EQ(run.status, 0) << run.err;
        EXPECT_EQ(run.out, c.before + "queue is empty\n");
        EXPECT_EQ(run.err, "");
        auto requests = server.Requests();
        ASSERT_EQ(requests.size(), 1u);
        EXPECT_EQ(requests[0].line, c.line);
        EXPECT_GE(requests[0].peerport, 721);
        EXPECT_LE(requests[0].peerport, 731);
    }
}

// A dotted-decimal server is taken as the address it is: a hosts entry that would give the
// same text another address is never consulted.
TEST_F(QueryRequest, DottedServerIsNotLookedUp)
{
    machine.dir.Write("hosts", "127.0.0.9 127.0.0.1\n127.0.0.1 printhost localhost\n");
    AnsweringServer server("ok\n");
    for (const std::string program : {"glim", "zorp"}) {
        auto run = RunQuery(machine, program, {"-praw", "-s127.0.0.1"}, {"USER=joe"});
        EXPECT_EQ(run.status, 0) << program << ": " << run.err;
        EXPECT_EQ(run.out, "ok\n");
    }
    EXPECT_EQ(server.Requests().size(), 2u);
}

// zorp's default agent is the user name alone, whatever the local address is called: here an
// address of this network's own that nothing names.
TEST_F(QueryRequest, DefaultAgentIsTheUserFromAnUnnamedAddress)
{
    const char* ip = "/usr/sbin/ip";
    if (::access(ip, X_OK) != 0)
        GTEST_SKIP() << ip << " is needed to give this network a second address";
    auto added = harness::Run({ip, "addr", "add", "10.1.2.3/32", "dev", "lo"});
    ASSERT_EQ(added.status, 0) << added.err;

    int listener = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address {};
    address.sin_family = AF_INET;
    address.sin_port = htons(515);
    ASSERT_EQ(::inet_pton(AF_INET, "10.1.2.3", &address.sin_addr), 1);
    ASSERT_EQ(::bind(listener, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
    ASSERT_EQ(::listen(listener, 1), 0);
    std::string line;
    std::thread serve([&] {
        pollfd ready {listener, POLLIN, 0};
        if (::poll(&ready, 1, harness::kWaitMs) != 1)
            return;
        harness::Conn conn(::accept(listener, nullptr, nullptr));
        line = conn.ReadLine();
        conn.Send("ok\n");
    });
    auto run = RunQuery(machine, "zorp", {"-praw", "-s10.1.2.3", "7"}, {"USER=joe"});
    serve.join();
    ::close(listener);
    EXPECT_EQ(run.status, 0) << run.err;
    EXPECT_EQ(run.out, "ok\n");
    EXPECT_EQ(line, "\5raw joe 7 \n");
}

// A first reserved port whose pair of addresses with this server is still taken (here by an
// open connection of another program that shares the port) cannot reach it; the next port is
// taken, and that is no second attempt at the server.
TEST_F(QueryRequest, TakenAddressPairMovesToTheNextPort)
{
    std::mutex lock;
    std::vector<int> ports;
    harness::ScriptedServer server(515, [&](harness::Conn& conn) {
        std::string line = conn.ReadLine();
        std::lock_guard held(lock);
        ports.push_back(conn.PeerPort());
        if (!line.empty())
            conn.Send("ok\n");
    });
    int holder = ::socket(AF_INET, SOCK_STREAM, 0);
    int on = 1;
    ::setsockopt(holder, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
    sockaddr_in local {};
    local.sin_family = AF_INET;
    local.sin_port = htons(721);
    sockaddr_in remote {};
    remote.sin_family = AF_INET;
    remote.sin_port = htons(515);
    remote.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ASSERT_EQ(::bind(holder, reinterpret_cast<sockaddr*>(&local), sizeof local), 0);
    ASSERT_EQ(::connect(holder, reinterpret_cast<sockaddr*>(&remote), sizeof remote), 0);
    // Its exchange ends and the server closes its side; the pair stays taken until the close here.
    ASSERT_EQ(::send(holder, "\3raw \n", 6, 0), 6);

    auto run = RunQuery(machine, "glim", {"-praw", "-s127.0.0.1"});
    ::close(holder);
    EXPECT_EQ(run.status, 0) << run.err;
    EXPECT_EQ(run.out, "ok\n");
    std::lock_guard held(lock);
    EXPECT_EQ(ports, (std::vector<int> {721, 722}));
}

// A refusal (a status octet first, with or without a reason) is shown as a line in words, never
// as the raw octet; the status stays 0, that of a copied answer. The octet may come alone, its
// reason in a later piece.
TEST_F(QueryRequest, ARefusedRequestIsShownAsALine)
{
    const struct Case {
        std::vector<std::string> pieces;
        std::string shown;
    } cases[] = {
        {{std::string("\1\0", 2)}, "The server refused the request.\n"},
        {{"\1"}, "The server refused the request.\n"},
        {{"\1", "host 127.0.0.3 may not ask here\n"}, "The server refused the request: host 127.0.0.3 may not ask here\n"},
        {{"\1no such \x1bqueue\nsee the log\n"}, "The server refused the request: no such queue\nsee the log\n"},
        {{"\2"}, "The server refused the request: it has no room.\n"},
        {{"\x05odd"}, "The server refused the request (status octet 5): odd\n"},
        {{"lp is ready\n\1"}, "lp is ready\n\1"},  // a status octet later is the server's text
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::PrintToString(c.pieces));
        harness::ScriptedServer server(515, [&](harness::Conn& conn) {
            conn.ReadLine();
            for (const std::string& piece : c.pieces) {
                conn.Send(piece);
                std::this_thread::sleep_for(std::chrono::milliseconds(20));
            }
        });
        for (const std::string program : {"glim", "zorp"}) {
            auto run = RunQuery(machine, program, {"-praw", "-slocalhost"}, {"USER=joe"});
            EXPECT_EQ(run.status, 0) << program << run.err;
            EXPECT_EQ(run.out, c.shown) << program;
        }
    }
}

// The answer arrives in pieces of many sizes; every octet reaches standard output in order, up
// to a zero octet in the last piece.
TEST_F(QueryRequest, AnswerIsCopiedUnchangedAcrossChunks)
{
    std::string report;
    for (int i = 0; i < 400; ++i)
        report += "job " + std::to_string(i) + "\towner\t\x7f\xe9 size " + std::to_string(i * 37) + "\r\n";
    const std::vector<size_t> pieces = {1, 511, 512, 513, 4000, report.size()};
    harness::ScriptedServer server(515, [&](harness::Conn& conn) {
        conn.ReadLine();
        size_t at = 0;
        for (size_t size : pieces) {
            if (at >= report.size())
                break;
            conn.Send(report.substr(at, size));
            at += size;
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
        conn.Send(std::string("end\0not shown", 13));
    });
    for (const std::string program : {"glim", "zorp"}) {
        auto run = RunQuery(machine, program, {"-praw", "-slocalhost"}, {"USER=joe"});
        EXPECT_EQ(run.status, 0) << run.err;
        EXPECT_EQ(run.out.size(), report.size() + 3) << program;
        EXPECT_TRUE(run.out == report + "end") << program;
    }
}

// What arrives is on standard output before the server sends more: the server holds back the
// rest of its answer until the first part has reached the pipe glim writes to.
TEST_F(QueryRequest, EachChunkReachesStandardOutputAsItArrives)
{
    std::atomic<bool> shown = false;
    harness::ScriptedServer server(515, [&shown](harness::Conn& conn) {
        conn.ReadLine();
        conn.Send("first part\n");
        for (int i = 0; i < 500 && !shown; ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        conn.Send("second part\n");
    });
    harness::RunOptions options;
    options.env = machine.Env();
    harness::Process glim({harness::Bin("glim"), "-praw", "-slocalhost"}, options);
    std::string early;
    for (int i = 0; i < 500 && early.empty(); ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
        early = glim.OutSoFar();
    }
    shown = true;
    auto run = glim.Wait();
    EXPECT_EQ(early, "first part\n");
    EXPECT_EQ(run.status, 0) << run.err;
    EXPECT_EQ(run.out, "first part\nsecond part\n");
}

}  // namespace
