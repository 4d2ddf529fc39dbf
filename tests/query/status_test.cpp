// glim and zorp end to end: every exit status with its message, the usage texts, and the
// failures of the connection.
#include <gtest/gtest.h>
#include <sys/socket.h>

#include <atomic>
#include <fstream>
#include <sstream>

#include "query_support.h"

namespace {

using harness::Machine;
using querytest::AnsweringServer;
using querytest::RunQuery;

// Tests compare this with standard output as a whole, so tabs, padding and blank lines count.
// Adjacent literals are joined without a separator: the joblist line ends at the "\n" that opens
// the next literal. The leading "\n" leaves an empty line between a message such as "No Printer
// was specified!" and the usage.
const std::string kGlimUsage =
    "\n"
    "Usage:  glim -? | {[-p<printer>] [-s<server>] [<joblist>]}\n"
    "\n\tjoblist - A list of job identifiers to display."
    "\n\t          If omitted, all jobs are returned\n"
    "\n\tOptions -\n"
    "\t\t-?          Display this message\n"
    "\t\t-l          Request Long output from server\n"
    "\t\t-p<printer> Specifies Printer device name on the server\n"
    "\t\t            Defaults to the KEST_PRINTER environment variable\n"
    "\t\t-s<server>  Specifies Printer server\n"
    "\t\t            Defaults to the KEST_SERVER environment variable\n";

const std::string kZorpUsage =
    "\n"
    "Usage:  zorp -? | {[-p<printer>] [-s<server>] [-a<agent>] [-] [<joblist>]}\n"
    "\n\tjoblist - A list of job identifiers to remove."
    "\n\t-       - Every job of the agent's user"
    "\n\tOptions -\n"
    "\t\t-?          Display this message\n"
    "\t\t-p<printer> Specifies Printer device name on the server\n"
    "\t\t            Defaults to the KEST_PRINTER environment variable\n"
    "\t\t-s<server>  Specifies Printer server\n"
    "\t\t            Defaults to the KEST_SERVER environment variable\n"
    "\t\t-a<agent>   Specifies Agent Name to send to server\n"
    "\t\t            Defaults to the USER environment variable\n"
    "\t\t            For example: jdoe@pc5.example.org\n";

// Kept apart from kPrivilege because the two bind failures differ: with the ports taken this line
// stands alone, while a user without the right to bind them gets both lines.
const std::string kUnbound = "Unable to bind socket.\n";
const std::string kPrivilege = "The reserved ports 721-731 need root or the cap_net_bind_service capability.\n";

const std::string& Usage(const std::string& program)
{
    // A name other than "glim" gets zorp's text. The reference stays valid because both strings
    // live as long as the program.
    return program == "glim" ? kGlimUsage : kZorpUsage;
}

// The count of connections this network has begun (its TCP ActiveOpens).
long ActiveOpens()
{
    // The file holds two lines per protocol, first the field names and then the values, each
    // opening with the protocol's label. Reading two lines per round keeps names and values
    // paired.
    std::ifstream snmp("/proc/net/snmp");
    std::string header, values;
    while (std::getline(snmp, header) && std::getline(snmp, values)) {
        // With start position 0, rfind can match at the beginning of the line alone, so this is a
        // prefix test.
        if (header.rfind("Tcp:", 0) != 0)
            continue;
        std::istringstream names(header), numbers(values);
        std::string name, number;
        // Both lines are walked in step, so the n-th name meets the n-th value. The first pair is
        // the label "Tcp:" on both sides, which matches nothing and is passed over.
        while (names >> name && numbers >> number)
            if (name == "ActiveOpens")
                return std::stol(number);
    }
    // Reached when the file cannot be read or has no such field. No real count is negative, so
    // callers can test for it.
    return -1;
}

class QueryStatus : public testing::Test {
protected:
    void SetUp() override { KEST_REQUIRE_PRIVATE_NETWORK(); }
    Machine machine;
};

TEST_F(QueryStatus, SettingErrorsEndWithUsageBeforeAnyConnection)
{
    struct Case {
        std::string program;
        std::vector<std::string> args;
        std::vector<std::string> env;
        std::string message;
        int status = 1;
        std::string err = "";
    } cases[] = {
        {"glim", {"-?"}, {}, ""},
        {"glim", {"-praw", "-slocalhost", "-?", "-x"}, {}, ""},
        {"zorp", {"-?"}, {}, ""},
        {"glim", {"-x", "-praw", "-slocalhost"}, {}, "", 1, "Unknown Option 'x'\n"},
        {"glim", {"-praw", "-slocalhost", "-a", "7"}, {}, "", 1, "Unknown Option 'a'\n"},
        {"glim", {"-praw", "-slocalhost", "-"}, {}, "", 1, "Unknown Option '-'\n"},
        {"zorp", {"-a", "admin", "-l"}, {"KEST_PRINTER=envq", "KEST_SERVER=localhost"}, "", 1, "Unknown Option 'l'\n"},
        {"glim", {"-slocalhost"}, {}, "No Printer was specified!\n"},
        {"glim", {"-slocalhost"}, {"KEST_PRINTER="}, "No Printer was specified!\n"},
        {"glim", {"-praw"}, {}, "No Server was specified!\n"},
        {"zorp", {"-praw", "-s"}, {"USER=joe"}, "No Server was specified!\n"},
        {"zorp", {"-praw", "-slocalhost"}, {}, "No User or Agent was specified!\n"},
        {"zorp", {"-praw", "-slocalhost"}, {"USER="}, "No User or Agent was specified!\n"},
        {"zorp", {"-praw", "-slocalhost", "", "-ajoe"}, {}, "No User or Agent was specified!\n"},
    };
    AnsweringServer server("");
    for (const auto& c : cases) {
        SCOPED_TRACE(c.program + " " + testing::PrintToString(c.args));
        auto run = RunQuery(machine, c.program, c.args, c.env);
        EXPECT_EQ(run.status, c.status);
        EXPECT_EQ(run.out, c.message + Usage(c.program));
        EXPECT_EQ(run.err, c.err);
    }
    EXPECT_EQ(server.Connections(), 0);
}

TEST_F(QueryStatus, LookupAndBindFailures)
{
    // A second machine whose services file lacks printer/tcp. The shared one must keep its own,
    // since the other runs need to get past that lookup.
    Machine noservice;
    noservice.dir.Write("services", "ftp 21/tcp\n");
    for (const std::string program : {"glim", "zorp"}) {
        SCOPED_TRACE(program);
        // The .invalid top-level domain is reserved and never resolves, so the failure does not
        // depend on the name service of the host.
        auto host = RunQuery(machine, program, {"-praw", "-sno-such-host.invalid"}, {"USER=joe"});
        EXPECT_EQ(host.status, 2);
        EXPECT_EQ(host.err, "Unknown host \"no-such-host.invalid\".\n");
        EXPECT_EQ(host.out, "");

        auto service = RunQuery(noservice, program, {"-praw", "-slocalhost"}, {"USER=joe"});
        EXPECT_EQ(service.status, 1);
        EXPECT_EQ(service.err, "printer: printer/tcp: unknown service\n");

        // RunQuery overwrites env, unset and cwd but leaves uid as given, so the program runs as
        // an unprivileged user, who may not bind ports 721-731.
        harness::RunOptions asnobody;
        asnobody.uid = 65534;
        auto forbidden = RunQuery(machine, program, {"-praw", "-slocalhost"}, {"USER=joe"}, asnobody);
        EXPECT_EQ(forbidden.status, 2);
        EXPECT_EQ(forbidden.err, kUnbound + kPrivilege);

        // Must come after the runs above: they would otherwise meet taken ports. It goes out of
        // scope with the loop body, before the next program's turn.
        harness::PortHog hog;
        auto busy = RunQuery(machine, program, {"-praw", "-slocalhost"}, {"USER=joe"});
        EXPECT_EQ(busy.status, 2);
        EXPECT_EQ(busy.err, kUnbound);
    }
}

TEST_F(QueryStatus, SocketThatCannotBeMadeEndsWithStatus3)
{
    // RunQuery would put the program itself first on the command line, but here query_nosocket has
    // to come first with the program as its argument. So the environment is put together by hand.
    harness::RunOptions options;
    options.env = machine.Env();
    options.env.push_back("USER=joe");
    options.unset = {"KEST_PRINTER", "KEST_SERVER"};
    for (const std::string program : {"glim", "zorp"}) {
        SCOPED_TRACE(program);
        auto run = harness::Run({harness::Bin("query_nosocket"), harness::Bin(program), "-praw", "-slocalhost"},
                                options);
        EXPECT_EQ(run.status, 3);
        EXPECT_EQ(run.err, "Socket(): No buffer space available \n");
        EXPECT_EQ(run.out, "");
    }
}

TEST_F(QueryStatus, RefusedConnectionIsTriedOnce)
{
    for (const std::string program : {"glim", "zorp"}) {
        SCOPED_TRACE(program);
        // The counter covers the whole network, so the test compares the values before and after
        // the run. An attempt is counted when it begins, even if refused; a retry would make the
        // difference 2.
        long before = ActiveOpens();
        ASSERT_GE(before, 0);
        auto run = RunQuery(machine, program, {"-praw", "-s127.0.0.1"}, {"USER=joe"});
        EXPECT_EQ(run.status, 4);
        EXPECT_EQ(run.err, "Connect(): Connection refused \n");
        EXPECT_EQ(run.out, "");
        EXPECT_EQ(ActiveOpens() - before, 1);
    }
}

// A silent close is an empty answer; a reset connection is a failure, not an answer.
TEST_F(QueryStatus, ServerClosingOrResettingAfterTheRequest)
{
    // Declared before the server, whose handler refers to it, so that it is destroyed after the
    // server.
    std::atomic<bool> reset = false;
    harness::ScriptedServer server(515, [&reset](harness::Conn& conn) {
        // The request is read in both modes. Closing a socket with unread data makes Linux send a
        // reset, and the silent close would then look like the broken one.
        conn.ReadLine();
        if (reset) {
            // Linger switched on with a time of 0 makes the close send a reset instead of the
            // normal end of stream.
            linger abort {1, 0};
            ::setsockopt(conn.Fd(), SOL_SOCKET, SO_LINGER, &abort, sizeof abort);
        }
    });
    for (const std::string program : {"glim", "zorp"}) {
        SCOPED_TRACE(program);
        // The previous program's turn left this true.
        reset = false;
        auto closed = RunQuery(machine, program, {"-praw", "-slocalhost"}, {"USER=joe"});
        EXPECT_EQ(closed.status, 0);
        EXPECT_EQ(closed.out, "");
        EXPECT_EQ(closed.err, "");

        reset = true;
        auto broken = RunQuery(machine, program, {"-praw", "-slocalhost"}, {"USER=joe"});
        EXPECT_EQ(broken.status, 4);
        EXPECT_EQ(broken.out, "");
        EXPECT_EQ(broken.err, "Recv(): Connection reset by peer \n");
    }
}

}  // namespace
