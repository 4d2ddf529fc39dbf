// kest's failures: option errors, retries by class, busy and forbidden reserved ports,
// negative replies, and servers that go away.
#include <gtest/gtest.h>

#include "kest_support.h"

namespace {

using harness::Conn;
using harness::Machine;
using harness::ScriptedServer;
using kesttest::Count;
using kesttest::RunKest;

// Runs kest as a separate process and compares its exit status, standard output and standard error
// with the texts it must print. Option errors need only a Machine. The KestFailure tests add a
// private network and play the other side with scripted or recording servers and with helpers that
// keep ports busy. Status 1 stands for a run stopped by its options or settings, status 2 for a
// file that was not sent. The usage text below is compared whole, so any change to kest's wording
// or defaults has to be made here too.
const std::string kUsage =
    "\nUsage: \n  kest -?\n  kest [-{f|b}] [-n] [-r<retries>] [-q<delay>] [-p<printer>] [-s<server>] <files>\n"
    "\n\tfiles   - Files to be sent to the server"
    "\n\t          Global file characters are accepted\n"
    "\n\tOptions -\n"
    "\t\t-?          Display this message\n"
    "\t\t-b          Send as Binary File to the server\n"
    "\t\t-f          Notify server to format output through PR\n"
    "\t\t-n          Display Error messages only\n"
    "\t\t-r<retries> Sets the number of retries\n"
    "\t\t            Default = 3 retries\n"
    "\t\t-q<delay>   Sets retry delay in seconds\n"
    "\t\t            Default = 10 seconds\n"
    "\t\t-p<printer> Specifies Printer device name on the server\n"
    "\t\t            Defaults to the KEST_PRINTER environment variable\n"
    "\t\t-s<server>  Specifies Printer server\n"
    "\t\t            Defaults to the KEST_SERVER environment variable\n";

// Two numbers probe the range checks beyond the plain limits: 65536 becomes 0 when cut to 16 bits,
// and 4294967 seconds are 4294967000 milliseconds, which is -296 as a signed 32-bit value. Both
// must be refused as typed, before any narrowing or scaling. A KEST_PRINTER that is set but empty
// counts as no printer.
TEST(KestOptions, ErrorsEndWithStatusOneBeforeAnyConnection)
{
    Machine machine;
    struct Case {
        std::vector<std::string> args;
        std::vector<std::string> env;
        std::string out;  // exact standard output
        std::string err;  // exact standard error
        // No row overrides this, so even a plain request for help with -? ends with status 1.
        int status = 1;
    } cases[] = {
        {{"-?"}, {}, kUsage, ""},
        {{"-r", "2", "-q0", "-?"}, {}, [] {
             // The usage shows the values in force, not fixed defaults: options read before -?
             // have already changed them. Here "-r 2" and "-q0" also show that a value may stand
             // apart from its letter or directly after it.
             std::string u = kUsage;
             u.replace(u.find("= 3 retries"), 11, "= 2 retries");
             u.replace(u.find("= 10 seconds"), 12, "= 0 seconds");
             return u;
         }(), ""},
        {{"-r6", "-pp", "-ss", "x"}, {}, kUsage,
         "Invalid Number of retries specified!\nRespecify with 0 <= retries <= 5\n"},
        {{"-r65536", "-pp", "-ss", "x"}, {}, kUsage,
         "Invalid Number of retries specified!\nRespecify with 0 <= retries <= 5\n"},
        {{"-r-1", "-pp", "-ss", "x"}, {}, kUsage,
         "Invalid Number of retries specified!\nRespecify with 0 <= retries <= 5\n"},
        {{"-q31", "-pp", "-ss", "x"}, {}, kUsage, "Invalid delay specified!\nRespecify with 0 <= delay <= 30\n"},
        {{"-q4294967", "-pp", "-ss", "x"}, {}, kUsage,
         "Invalid delay specified!\nRespecify with 0 <= delay <= 30\n"},
        {{"-f", "-b", "x"}, {}, kUsage, "Cannot specify -f and -b flags together!\n"},
        {{"-ss", "x"}, {}, "No Printer was specified!\n" + kUsage, ""},
        {{"-pp", "x"}, {}, "No Server was specified!\n" + kUsage, ""},
        {{"x"}, {"KEST_PRINTER=", "KEST_SERVER=s"}, "No Printer was specified!\n" + kUsage, ""},
        {{"-ss", "-x", "x"}, {}, kUsage, "Unknown Option 'x'\n"},
        {{"-pp", "-ss", "--printer", "x"}, {}, kUsage, "Unknown Option '--printer'\n"},
    };
    for (const auto& c : cases) {
        auto run = RunKest(machine, c.args, c.env);
        EXPECT_EQ(run.status, c.status) << testing::PrintToString(c.args);
        EXPECT_EQ(run.out, c.out) << testing::PrintToString(c.args);
        EXPECT_EQ(run.err, c.err) << testing::PrintToString(c.args);
    }
}

class KestFailure : public testing::Test {
protected:
    void SetUp() override
    {
        KEST_REQUIRE_PRIVATE_NETWORK();
        // Five octets; with the zero octet that ends a data file on the wire they make the 6 that
        // the "data refused" script reads.
        machine.dir.Write("job.txt", "data\n");
    }
    Machine machine;
};

TEST_F(KestFailure, RefusingServerIsTriedRetriesPlusOneTimes)
{
    // Nothing listens on the printer port here, so connecting fails at once; -r 2 allows two tries
    // after the first, 3 in all, and -q 0 removes the pause between them.
    auto run = RunKest(machine, {"-r", "2", "-q", "0", "-pq", "-slocalhost", "job.txt"});
    EXPECT_EQ(run.status, 2);
    EXPECT_EQ(Count(run.out, "Trying VANT print server printhost, device q.\n"), 3u);
    EXPECT_EQ(Count(run.out, "Unable to connect\n"), 3u);
    EXPECT_EQ(run.err, "Unable to send file job.txt after 3 tries!\n");

    auto once = RunKest(machine, {"-r0", "-pq", "-slocalhost", "job.txt"});
    EXPECT_EQ(once.status, 2);
    EXPECT_EQ(Count(once.out, "Unable to connect\n"), 1u);
    EXPECT_EQ(once.err, "") << "with -r0 the driver adds nothing";
}

// The first octet of a reply is its code, and text after it is shown as the reason. A server that
// sends plain text first therefore yields "Unknown error: 105", the code of the letter i in
// "invalid", and its later octet 1 is not looked at.
TEST_F(KestFailure, NegativeRepliesAndEarlyCloseAreNotRetried)
{
    struct Case {
        std::string name;
        ScriptedServer::Script script;
        std::string printed;
    } cases[] = {
        {"refused printer", [](Conn& c) { c.ReadLine(); c.Send("\1"); c.PeerClosed(); },
         "Server Error\n: Server cannot open or write to printer\nUnable to transmit: refused by the server\n"},
        {"text and nack together", [](Conn& c) { c.ReadLine(); c.Send("invalid printer name\n\1"); c.PeerClosed(); },
         "Server Error\n: Unknown error: 105\nUnable to transmit: refused by the server\n"},
        {"closed after the command", [](Conn& c) { c.ReadLine(); },
         "Server closed connection prematurely\nUnable to transmit: connection closed by the server\n"},
        {"data refused", [](Conn& c) {
             c.ReadLine(); c.Send(std::string(1, '\0'));
             c.ReadLine(); c.Send(std::string(1, '\0'));
             c.ReadN(6); c.Send("\2no room\n"); c.PeerClosed(); },
         "Server Error\n: Out of storage space: no room\nUnable to transmit: refused by the server\n"},
    };
    for (const auto& c : cases) {
        // A server for each case, so that Connections() counts the connections of that case alone.
        ScriptedServer server(515, c.script);
        // No -r is given, so the default of 3 retries stands: a single connection shows that kest
        // chose not to try again, not that its tries had run out.
        auto run = RunKest(machine, {"-n", "-q0", "-pq", "-slocalhost", "job.txt"});
        EXPECT_EQ(run.status, 2) << c.name;
        EXPECT_EQ(run.out, "\nPrinting job.txt:\n" + c.printed) << c.name;
        EXPECT_EQ(server.Connections(), 1) << c.name;
    }
}

TEST_F(KestFailure, AllReservedPortsBusyWaitsInOneAttempt)
{
    harness::PortHog hog;
    harness::RecordingServer server;
    harness::RunOptions options;
    options.env = machine.Env();
    options.cwd = machine.dir.path;
    // Started without waiting for its end, unlike RunKest, because a port has to be freed while
    // kest is still running.
    harness::Process kest({harness::Bin("kest"), "-q30", "-pq", "-slocalhost", "job.txt"}, options);
    // Bounded wait until kest has begun its attempt, then free one port.
    for (int i = 0; i < 100 && kest.OutSoFar().find("Printing job.txt:") == std::string::npos; ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    hog.Release(726);
    // The limit of 20 seconds is shorter than the 30 of -q30: if busy ports ended the attempt, the
    // pause before the next one would outlast this wait.
    auto run = kest.Wait(20000);
    EXPECT_EQ(run.status, 0) << run.out << run.err;
    EXPECT_EQ(Count(run.out, "Printing job.txt:"), 1u) << "the port is waited for within the one attempt";
    EXPECT_EQ(run.out.find("Unable to bind socket."), std::string::npos) << run.out;
    ASSERT_TRUE(server.WaitForJobs(1));
    EXPECT_EQ(server.Jobs()[0].peerport, 726);
}

TEST_F(KestFailure, ClientPortsSetting)
{
    // A range of its own is bound from; a value that is no range stops kest before it sends.
    harness::RecordingServer server;
    machine.dir.Write("kest.ini", "[CLIENT]\nPorts = 800-802\n");
    // Only the first port of the range is taken, so kest has to move on to the next one, 801.
    harness::PortHog hog({800});
    auto run = RunKest(machine, {"-pq", "-slocalhost", "job.txt"});
    EXPECT_EQ(run.status, 0) << run.out << run.err;
    ASSERT_TRUE(server.WaitForJobs(1));
    EXPECT_EQ(server.Jobs()[0].peerport, 801);

    // In turn: no number, first above last, below 1, above 1023, no last port, and a space inside
    // a number.
    for (const char* bad : {"abc", "731-721", "0-10", "1000-1024", "721-", "72 1"}) {
        machine.dir.Write("kest.ini", std::string("[CLIENT]\nPorts=") + bad + "\n");
        auto refused = RunKest(machine, {"-pq", "-slocalhost", "job.txt"});
        EXPECT_EQ(refused.status, 1) << bad;
        EXPECT_EQ(refused.out, "") << bad;
        EXPECT_EQ(refused.err, "kest: " + machine.dir.path + "/kest.ini: [CLIENT] Ports=" + bad +
                                   " is no range of ports from 1 to 1023 (first-last, such as 721-731)\n")
            << bad;
    }
    // Still the one job from the valid range: the server listened throughout, and none of the six
    // refused settings let anything reach it.
    EXPECT_EQ(server.Jobs().size(), 1u);
}

TEST_F(KestFailure, ReservedPortsWithoutPrivilegeFailAtOnce)
{
    harness::RunOptions options;
    options.env = machine.Env();
    options.cwd = machine.dir.path;
    // A user without privileges. Unlike busy ports, which kest waits for, a bind refused for lack
    // of rights cannot succeed later, so the run has to end by itself.
    options.uid = 65534;
    auto run = harness::Run({harness::Bin("kest"), "-pq", "-slocalhost", "job.txt"}, options);
    EXPECT_FALSE(run.timedout) << "a privilege failure must not be retried for ever";
    EXPECT_EQ(run.status, 2);
    EXPECT_NE(run.out.find("Unable to bind socket.\n"
                           "The reserved ports 721-731 need root or the cap_net_bind_service capability.\n"),
              std::string::npos)
        << run.out;
}

TEST_F(KestFailure, UnknownHostAndUnknownService)
{
    // A name that does not resolve is named once and never tried again, whatever the retries.
    auto host = RunKest(machine, {"-r3", "-q0", "-pq", "-sno-such-host.invalid", "job.txt"});
    EXPECT_EQ(host.status, 2);
    EXPECT_EQ(host.out, "\nPrinting job.txt:\nUnknown host \"no-such-host.invalid\".\n");
    // The line "Unable to send file ... after 3 tries!" belongs to failures that are retried; it
    // must not appear here.
    EXPECT_EQ(host.err, "");

    // This services file has no printer entry, so kest cannot learn the port. That is a fault of
    // the setup and not of one file, hence status 1 where the unknown host gave 2.
    machine.dir.Write("services", "ftp 21/tcp\n");
    auto service = RunKest(machine, {"-pq", "-slocalhost", "job.txt"});
    EXPECT_EQ(service.status, 1);
    EXPECT_EQ(service.err, "printer: printer/tcp: unknown service\n");
}

}  // namespace
