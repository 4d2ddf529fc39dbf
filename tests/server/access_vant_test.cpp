// vant end to end in a private network whose loopback answers on 127.0.0.1 and 127.0.0.2:
// who is served under [VANT] Allow=, where vant listens under Listen=, whose removals are done
// under AllowRemove=, the bad values that stop its start; and the printers a job is taken for,
// and refusals that reach a client which has already sent its command.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cerrno>
#include <cstring>
#include <fstream>

#include "lprng.h"
#include "platform/devices.h"
#include "platform/fd.h"
#include "spooler/store.h"
#include "report_support.h"
#include "socket/names.h"
#include "server_support.h"
#include "workers_support.h"
#include "tests/spooler/spooler_support.h"

namespace {

using vanttest::JobScript;
using vanttest::kExampleControl;
using vanttest::kExampleData;

const std::string kServed(6, '\0');
// What a client outside Allow= gets: for a job the refusal octet, the reason line and the
// closing octet; for a report the reason line alone.
std::string Refused(const std::string& host)
{
    return "\1host " + host + " may not print here\n" + std::string(1, '\0');
}
using vanttest::kInvalid;
const std::string kJob = JobScript(kExampleControl, kExampleData);
const std::string kPage = vanttest::CrLf(kExampleData + "\n");  // printed with -c -b

// OFFICE prints on LASER at LPT1 and INK at LPT2: destinations "LPT1,LPT2".
const char* kOffice =
    "[PM_SPOOLER_PRINTER]\nLASER=LPT1;LASERJET;OFFICE;\nINK=LPT2;DESKJET;OFFICE;\n[PM_SPOOLER_QUEUE]\nOFFICE=\n";

// The lines of `console` that contain `text`.
int LinesWith(const std::string& console, const std::string& text)
{
    int count = 0;
    for (size_t at = console.find(text); at != std::string::npos; at = console.find(text, at + 1))
        ++count;
    return count;
}

// A flood of connections from one address outside Allow= gives a handful of console lines, not
// one per connection: the first refusal, a count now and then, and the end of the run with its
// total; another address is served meanwhile.
TEST(VantAllow, AFloodFromOneAddressIsSummedOnTheConsole)
{
    KEST_REQUIRE_PRIVATE_NETWORK();
    vanttest::DeviceMachine machine;
    ServerSettings settings = vanttest::QuickSettings(harness::kWaitMs);
    settings.printControl = settings.banner = false;
    settings.allow = ParseAccessList("127.0.0.1").value;
    settings.refusalSummaryMs = 200;
    settings.refusalQuietMs = 1000;
    vanttest::LoopServer vant(machine, settings);
    ASSERT_TRUE(vant.Listening());
    const int flood = 400;
    int refused = 0;
    for (int i = 0; i < flood; ++i) {
        refused += vanttest::ExchangeFrom("127.0.0.3", "\4lp\n") == "host 127.0.0.3 may not print here\n" ? 1 : 0;
        if (i == flood / 2)
            EXPECT_EQ(vanttest::ExchangeFrom("127.0.0.1", kJob), kServed);
    }
    EXPECT_EQ(refused, flood);
    const std::string ended =
        "vant: refusals of 127.0.0.3 (not in Allow=) ended: " + std::to_string(flood) + " connections in ";
    const std::string console = vant.WaitForConsole(ended);
    EXPECT_EQ(LinesWith(console, "Connection from 127.0.0.3 refused: not in Allow=.\n"), 1) << console;
    EXPECT_EQ(LinesWith(console, ended), 1) << console;
    EXPECT_LT(LinesWith(console, "127.0.0.3"), 20) << console;
    EXPECT_EQ(machine.WaitForPrinted(kPage.size()), kPage);
}

TEST(VantAllow, ServesListedAddressesAndRefusesOthersInBothForms)
{
    KEST_REQUIRE_PRIVATE_NETWORK();
    vanttest::DeviceMachine machine("[VANT]\nAllow=10.0.0.0/8 127.0.0.1/32\n");
    auto vant = vanttest::StartVant(machine, {"-c", "-b"});
    ASSERT_NE(vant, nullptr);
    EXPECT_EQ(vanttest::ExchangeFrom("127.0.0.1", kJob), kServed);
    EXPECT_EQ(machine.WaitForPrinted(kPage.size()), kPage);
    EXPECT_EQ(vanttest::ExchangeFrom("127.0.0.2", kJob), Refused("127.0.0.2"));
    EXPECT_EQ(vanttest::ExchangeFrom("127.0.0.2", "\4OFFICE\n"), "host 127.0.0.2 may not print here\n");
    EXPECT_EQ(vanttest::ExchangeFrom("127.0.0.2", "\6OFFICE root stop\n"), "host 127.0.0.2 may not print here\n");
    EXPECT_EQ(machine.Printed(), kPage);
    std::string console = vant->Stop().out;
    // The second refusal of the address is counted, and its total said once the run ends.
    EXPECT_EQ(LinesWith(console, "Connection from 127.0.0.2 refused: not in Allow=.\n"), 1) << console;
    EXPECT_EQ(LinesWith(console, "vant: refusals of 127.0.0.2 (not in Allow=) ended: 3 connections in "), 1) << console;
    EXPECT_EQ(LinesWith(console, "127.0.0.1"), 0) << console;

    // Handed the connection by a socket unit: the same check, the same line.
    vanttest::Inherited refused = vanttest::ServeInherited(machine, 3, kJob, "127.0.0.2");
    EXPECT_EQ(refused.replies, Refused("127.0.0.2"));
    EXPECT_EQ(refused.console, "Connection from 127.0.0.2 refused: not in Allow=.\n");
    EXPECT_EQ(refused.status, 0);
    vanttest::Inherited served = vanttest::ServeInherited(machine, 3, kJob, "127.0.0.1");
    EXPECT_EQ(served.replies, kServed);
    EXPECT_EQ(machine.Printed().size(), kPage.size() + vanttest::BannerPage("pc1", "joe", "report", "").size() +
                                            vanttest::CrLf(kExampleControl + "\n" + kExampleData + "\n").size());
}

// The uncommented Allow= line of the package's sample profile.
std::string SampleAllow()
{
    std::ifstream sample(std::string(KEST_SOURCE_DIR) + "/packaging/kest.ini.sample");
    for (std::string line; std::getline(sample, line);)
        if (line.rfind("Allow=", 0) == 0)
            return line;
    return "";
}

TEST(VantAllow, TheInstalledSocketUnitServesIPv4AndIPv6ClientsUnderTheSampleAllow)
{
    KEST_REQUIRE_PRIVATE_NETWORK();
    ASSERT_EQ(harness::AddLoopbackAddress("192.0.2.1"), "");
    const std::string allow = SampleAllow();
    ASSERT_NE(allow, "");
    vanttest::DeviceMachine machine("[VANT]\n" + allow + "\n");
    // vant 3 on a connection of ListenStream=515 (both families on one socket): an IPv4 client
    // comes as ::ffff:127.0.0.1 and is judged as 127.0.0.1.
    vanttest::Inherited served = vanttest::ServeInherited(machine, 3, kJob, "127.0.0.1", true);
    EXPECT_EQ(served.replies, kServed);
    EXPECT_EQ(vanttest::WithoutPrintedLines(served.console),
              "Print request from joe@pc1 for file letter.txt received: job 100001 for LPT1, 22 octets.\n");
    EXPECT_EQ(served.status, 0);
    const std::string page =
        vanttest::BannerPage("pc1", "joe", "report", "") + vanttest::CrLf(kExampleControl + "\n" + kExampleData + "\n");
    EXPECT_EQ(machine.Printed(), page);
    // An IPv6 client of the same socket, from loopback: served as well.
    vanttest::Inherited ipv6 = vanttest::ServeInherited(machine, 3, kJob, "::1", true);
    EXPECT_EQ(ipv6.replies, kServed);
    const std::string printed = machine.Printed();
    EXPECT_EQ(printed, page + page);
    vanttest::Inherited refused = vanttest::ServeInherited(machine, 3, kJob, "192.0.2.1", true);
    EXPECT_EQ(refused.replies, Refused("192.0.2.1"));
    EXPECT_EQ(refused.console, "Connection from 192.0.2.1 refused: not in Allow=.\n");
    EXPECT_EQ(machine.Printed(), printed);
}

TEST(VantAllow, ListenAnswersOnlyOnItsAddresses)
{
    KEST_REQUIRE_PRIVATE_NETWORK();
    {
        vanttest::DeviceMachine machine("[VANT]\nListen=127.0.0.1\n");
        auto vant = vanttest::StartVant(machine, {"-c", "-b"});
        ASSERT_NE(vant, nullptr);
        int other = vanttest::ConnectFrom("127.0.0.1", "127.0.0.2");
        EXPECT_EQ(other, -1);
        if (other >= 0)
            ::close(other);
        EXPECT_EQ(vanttest::ExchangeFrom("127.0.0.2", kJob), kServed);
    }
    // Two addresses: a socket for each, both served.
    vanttest::DeviceMachine machine("[VANT]\nListen=127.0.0.2 127.0.0.1\n");
    auto vant = vanttest::StartVant(machine, {"-c", "-b"});
    ASSERT_NE(vant, nullptr);
    harness::Conn second(vanttest::ConnectFrom("127.0.0.1", "127.0.0.2"));
    ASSERT_GE(second.Fd(), 0);
    second.Send(kJob);
    ::shutdown(second.Fd(), SHUT_WR);
    EXPECT_EQ(second.ReadAll(), kServed);
    EXPECT_EQ(vanttest::ExchangeFrom("127.0.0.1", kJob), kServed);
    EXPECT_EQ(machine.WaitForPrinted(2 * kPage.size()), kPage + kPage);
    int third = vanttest::ConnectFrom("127.0.0.1", "127.0.0.3");
    EXPECT_EQ(third, -1);
    if (third >= 0)
        ::close(third);
}

TEST(VantAllow, AllowRemoveRefusesRemovalsFromOutside)
{
    KEST_REQUIRE_PRIVATE_NETWORK();
    unsetenv("LIBPATH");
    vanttest::DeviceMachine machine(std::string(kOffice) + "[VANT]\nAllow=127.0.0.0/8\nAllowRemove=127.0.0.1\n");
    USHORT report = spoolertest::AddJob("OFFICE", "joe", "report.txt", 1234, 3);
    auto vant = vanttest::StartVant(machine);
    ASSERT_NE(vant, nullptr);
    const std::string id = std::to_string(report);
    const std::string line = reporttest::F("%5s\t%15s\t%6u\t%8lu\t", id.c_str(), "report.txt", 1u, 1234ul);
    // 127.0.0.2 may print and ask, not remove.
    EXPECT_EQ(vanttest::ExchangeFrom("127.0.0.2", "\5OFFICE joe " + id + "\n"),
              reporttest::kRemovalHead + reporttest::Refused("removals from 127.0.0.2 are not taken here") + line +
                  "-remove failed\r\n");
    EXPECT_TRUE(FindSpoolJob(report).has_value());
    EXPECT_NE(vanttest::ExchangeFrom("127.0.0.2", "\3OFFICE\n").find("report.txt"), std::string::npos);
    EXPECT_EQ(vanttest::ExchangeFrom("127.0.0.1", "\5OFFICE joe " + id + "\n"),
              reporttest::kRemovalHead + line + "-removed\r\n");
    EXPECT_FALSE(FindSpoolJob(report).has_value());
    // Queue control: the agent root from outside changes nothing; from inside, stops the printer.
    const std::string printer = "Printer: LPT1@" + sock::LocalHostName() + "\nLPT1@" + sock::LocalHostName();
    EXPECT_EQ(vanttest::ExchangeFrom("127.0.0.2", "\6LPT1 root stop\n"), printer + ": no perm\n");
    EXPECT_EQ(vanttest::ExchangeFrom("127.0.0.1", "\6LPT1 root stop\n"), printer + ": stopped\n");
    const std::string console = vant->Stop().out;
    EXPECT_EQ(LinesWith(console, "Removal from 127.0.0.2 refused: not in AllowRemove=.\n"), 1);
    EXPECT_EQ(LinesWith(console, "Queue control 'stop' from root@127.0.0.2 refused: only root from an AllowRemove= address.\n"), 1);
    EXPECT_EQ(LinesWith(console, "vant: printing on LPT1 stopped by root@127.0.0.1\n"), 1) << console;
}

TEST(VantAllow, BadValuesStopTheStart)
{
    KEST_REQUIRE_PRIVATE_NETWORK();
    struct {
        const char* section;
        const char* message;
    } cases[] = {
        {"[VANT]\nListen=printhost\n", "vant: bad value in [VANT] Listen=: \"printhost\"\n"},
        {"[VANT]\nListen=127.0.0.1/8\n", "vant: bad value in [VANT] Listen=: \"127.0.0.1/8\"\n"},
        {"[VANT]\nAllow=192.168.1.0/24 10.0.0.0/33\n", "vant: bad value in [VANT] Allow=: \"10.0.0.0/33\"\n"},
        {"[VANT]\nAllow=10.1.2\n", "vant: bad value in [VANT] Allow=: \"10.1.2\"\n"},
        {"[VANT]\nAllow=\n", "vant: bad value in [VANT] Allow=: \"\"\n"},
        {"[VANT]\nAllowRemove=127.0.0.256\n", "vant: bad value in [VANT] AllowRemove=: \"127.0.0.256\"\n"},
        {"[VANT]\nAllow=10.0.0.1\x1b[2J\n", "vant: bad value in [VANT] Allow=: \"10.0.0.1?[2J\"\n"},
        {"[VANT]\nStatus=8515\n", "vant: bad value in [VANT] Status=: \"8515\"\n"},
        {"[VANT]\nStatusAllow=everyone\n", "vant: bad value in [VANT] StatusAllow=: \"everyone\"\n"},
    };
    for (const auto& c : cases) {
        vanttest::DeviceMachine machine(c.section);
        harness::RunOptions options;
        options.env = machine.machine.Env();
        for (std::vector<std::string> args : {std::vector<std::string> {}, {"-s"}, {"3"}}) {
            args.insert(args.begin(), harness::Bin("vant"));
            harness::RunResult run = harness::Run(args, options);
            EXPECT_EQ(run.status, 1) << c.section << args.size();
            EXPECT_EQ(run.err, c.message) << c.section;
            EXPECT_EQ(run.out, "") << c.section;
        }
    }
}

TEST(VantPrinters, AJobIsTakenOnlyForADeviceThatOpensNow)
{
    KEST_REQUIRE_PRIVATE_NETWORK();
    unsetenv("LIBPATH");
    vanttest::DeviceMachine machine(kOffice);
    auto vant = vanttest::StartVant(machine, {"-c", "-b"});
    ASSERT_NE(vant, nullptr);
    EXPECT_EQ(vanttest::TcpExchange(JobScript(kExampleControl, kExampleData, "LPT10")), kInvalid);
    EXPECT_EQ(vanttest::TcpExchange(JobScript(kExampleControl, kExampleData, "COMMUNITY")), kInvalid);
    // OFFICE's first destination, LPT1, is the one printed on.
    EXPECT_EQ(vanttest::TcpExchange(JobScript(kExampleControl, kExampleData, "OFFICE")), kServed);
    EXPECT_EQ(machine.WaitForPrinted(kPage.size()), kPage);
    // LPT1 cannot be opened (a folder stands where its file goes): the job goes to LPT2.
    std::string lpt1 = machine.Printed();
    ASSERT_EQ(::unlink(machine.Path("out/lpt1.prn").c_str()), 0);
    ASSERT_EQ(::mkdir(machine.Path("out/lpt1.prn").c_str(), 0755), 0);
    EXPECT_EQ(vanttest::TcpExchange(JobScript(kExampleControl, kExampleData, "OFFICE")), kServed);
    EXPECT_EQ(machine.WaitForPrinted(kPage.size(), "out/lpt2.prn"), kPage);
    const std::string unopened = vanttest::Refusal(1, "printer LPT1 cannot be opened: Is a directory") + '\0';
    EXPECT_EQ(vanttest::TcpExchange(JobScript(kExampleControl, kExampleData, "LPT1")), unopened);
    // Neither opens: the queue is refused, naming the last destination tried and why.
    ASSERT_EQ(::unlink(machine.Path("out/lpt2.prn").c_str()), 0);
    ASSERT_EQ(::mkdir(machine.Path("out/lpt2.prn").c_str(), 0755), 0);
    const std::string neither = vanttest::Refusal(1, "printer LPT2 cannot be opened: Is a directory") + '\0';
    EXPECT_EQ(vanttest::TcpExchange(JobScript(kExampleControl, kExampleData, "OFFICE")), neither);
    EXPECT_EQ(vanttest::TcpExchange(JobScript(kExampleControl, kExampleData, "office")), neither);
}

// In a spooler directory others may write to, what they put where vant's own device files go
// (a link to a file elsewhere, a FIFO someone reads) takes no job and receives nothing; the
// client is told why, and vant's own device file beside them prints.
TEST(VantPrinters, NothingIsWrittenThroughWhatOthersPutInTheSpoolFolder)
{
    KEST_REQUIRE_PRIVATE_NETWORK();
    vanttest::DeviceMachine machine;
    const std::string spool = machine.Path("spool");
    ASSERT_EQ(::mkdir(spool.c_str(), 0700), 0);
    ASSERT_EQ(::chmod(spool.c_str(), 0777), 0);
    const std::string target = machine.machine.dir.Write("out/elsewhere", "");
    ASSERT_EQ(::symlink(target.c_str(), (spool + "/LPT3").c_str()), 0);
    ASSERT_EQ(::mkfifo((spool + "/LPT4").c_str(), 0666), 0);
    UniqueFd reader(::open((spool + "/LPT4").c_str(), O_RDONLY | O_NONBLOCK));
    ASSERT_TRUE(reader.IsOpen());
    auto vant = vanttest::StartVant(machine, {"-c", "-b"});
    ASSERT_NE(vant, nullptr);
    for (const char* name : {"LPT3", "LPT4"}) {
        const std::string refused =
            vanttest::Refusal(1, std::string("printer ") + name + " cannot be opened: " + DeviceErrorText(kForeignDeviceFile)) + '\0';
        EXPECT_EQ(vanttest::TcpExchange(JobScript(kExampleControl, kExampleData, name)), refused) << name;
    }
    EXPECT_EQ(vanttest::TcpExchange(JobScript(kExampleControl, kExampleData, "LPT5")), kServed);
    EXPECT_EQ(machine.WaitForPrinted(kPage.size(), "spool/LPT5"), kPage);
    EXPECT_EQ(machine.Printed("out/elsewhere"), "");
    char octet = 0;
    EXPECT_LE(::read(reader.Get(), &octet, 1), 0) << "nothing reached the FIFO's reader";
}

// What a client saw that sent its command line at once and read only afterwards.
struct Seen {
    std::string replies;
    int endError = -1;  // 0 when the server's close ended the reading, else the errno value
};

// Connects from `source`, port `localport` (0: any), sends `command` (not ending its side),
// waits a moment so that the server has answered and closed, then reads to the end.
Seen SendFirstThenRead(const char* source, int localport, const std::string& command)
{
    Seen seen;
    int fd = vanttest::ConnectFrom(source, "127.0.0.1", localport);
    if (fd < 0)
        return seen;
    ::send(fd, command.data(), command.size(), MSG_NOSIGNAL);
    ::usleep(300 * 1000);
    timeval limit {harness::kWaitMs / 1000, 0};
    ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
    for (int i = 0; i < 100; ++i) {
        char buffer[64];
        ssize_t got = ::recv(fd, buffer, sizeof buffer, 0);
        if (got <= 0) {
            seen.endError = got == 0 ? 0 : errno;
            break;
        }
        seen.replies.append(buffer, static_cast<size_t>(got));
    }
    ::close(fd);
    return seen;
}

TEST(VantRefusals, ReachAClientThatSentItsCommandFirst)
{
    KEST_REQUIRE_PRIVATE_NETWORK();
    vanttest::DeviceMachine machine("[VANT]\nAllow=127.0.0.1\n");
    auto vant = vanttest::StartVant(machine, {"-s"});
    ASSERT_NE(vant, nullptr);
    // Secure mode: a port outside 721..731.
    Seen secure = SendFirstThenRead("127.0.0.1", 40000, "\2LPT1\n");
    EXPECT_EQ(secure.replies, "\1host 127.0.0.1 may print here only from the ports 721-731, not 40000\n" + std::string(1, '\0'));
    EXPECT_EQ(secure.endError, 0) << std::strerror(secure.endError);
    // Allow=: an address outside it.
    Seen outside = SendFirstThenRead("127.0.0.2", 722, "\2LPT1\n");
    EXPECT_EQ(outside.replies, Refused("127.0.0.2"));
    EXPECT_EQ(outside.endError, 0) << std::strerror(outside.endError);
    EXPECT_EQ(machine.Printed(), "");
}

}  // namespace

namespace {

// One refusal as a client meets it: the request on the wire and every octet vant answers, what
// each of our clients and LPRng's prints of it, and the console's line.
struct RefusalCase {
    const char* what;
    std::string request;  // the raw command (and for a job nothing more: the refusal comes first)
    std::string answer;   // every octet vant sends back
    std::vector<std::string> ours;   // kest, glim or zorp and its arguments (-s127.0.0.1 added)
    int oursStatus;
    std::vector<std::string> lprng;  // lpr, lpq or lprm, its queue and arguments
    std::string shown;    // the line both clients print
    std::string console;  // vant's console line
};

// Runs our client `argv` as joe against 127.0.0.1. Returns its result.
harness::RunResult Ours(std::vector<std::string> argv)
{
    argv[0] = harness::Bin(argv[0]);
    argv.push_back("-s127.0.0.1");
    harness::RunOptions options;
    options.env = {"USER=joe"};
    options.unset = {"KEST_PRINTER", "KEST_SERVER"};
    return harness::Run(argv, options);
}

// Every refusal with its reason: a host outside Allow= (for a job, a status request and a
// removal), a removal from outside AllowRemove=, another user's job, a CUPS queue while cupsd is
// down; and BSD's root "-all" from an AllowRemove= address, which removes every job.
TEST(VantRefusals, SayWhyToEveryClientAndTheConsole)
{
    KEST_REQUIRE_LPRNG();
    KEST_REQUIRE_PRIVATE_NETWORK();
    unsetenv("LIBPATH");
    const std::string head = reporttest::kRemovalHead;
    const std::string job = "\2LPT1\n";
    for (const char* allow : {"Allow=10.0.0.0/8\n", "Allow=127.0.0.0/8\nAllowRemove=10.0.0.0/8\n",
                              "Allow=127.0.0.0/8\nAllowRemove=127.0.0.1\n", "cups"}) {
        SCOPED_TRACE(allow);
        const bool cups = std::string(allow) == "cups";
        vanttest::DeviceMachine machine(std::string(kOffice) + (cups ? "" : std::string("[VANT]\n") + allow));
        const std::string file = machine.machine.dir.Write("letter.txt", "Dear Ann,\n");
        if (cups)
            machine.machine.dir.Write("kest.ini", "[SPOOLER]\nDirectory=spool\nBackend=cups\n");
        setenv("CUPS_SERVER", machine.Path("no-cupsd.sock").c_str(), 1);
        const USHORT id = cups ? 0 : spoolertest::AddJob("OFFICE", "ann", "report.txt", 1234, 3);
        const std::string number = std::to_string(id);
        const std::string line = reporttest::F("%5s\t%15s\t%6u\t%8lu\t", number.c_str(), "report.txt", 1u, 1234ul);
        auto vant = vanttest::StartVant(machine, {"-c", "-b"});
        ASSERT_NE(vant, nullptr);
        std::vector<RefusalCase> cases;
        if (std::string(allow).starts_with("Allow=10.")) {
            const std::string reason = "host 127.0.0.1 may not print here";
            cases = {
                {"a job from outside Allow=", job, "\1" + reason + "\n" + std::string(1, '\0'),
                 {"kest", "-n", "-r0", "-pLPT1", file}, 2, {"lpr", "LPT1", file}, reason,
                 "Connection from 127.0.0.1 refused: not in Allow=."},
                {"a status request from outside Allow=", "\3LPT1\n", reason + "\n", {"glim", "-pLPT1"}, 0,
                 {"lpq", "LPT1"}, reason, "Connection from 127.0.0.1 refused: not in Allow=."},
                {"a removal from outside Allow=", "\5OFFICE joe " + number + "\n", reason + "\n",
                 {"zorp", "-pOFFICE", number}, 0, {"lprm", "OFFICE", "-U", "joe", number}, reason,
                 "Connection from 127.0.0.1 refused: not in Allow=."},
            };
        } else if (std::string(allow).find("AllowRemove=10.") != std::string::npos) {
            const std::string reason = "refused: removals from 127.0.0.1 are not taken here";
            cases = {{"a removal from outside AllowRemove=", "\5OFFICE joe " + number + "\n",
                      head + reason + "\r\n" + line + "-remove failed\r\n", {"zorp", "-pOFFICE", number}, 0,
                      {"lprm", "OFFICE", "-U", "joe", number}, reason,
                      "Removal from 127.0.0.1 refused: not in AllowRemove=."}};
        } else if (!cups) {
            const std::string reason = "refused: the job is ann's, not joe's";
            cases = {{"another user's job", "\5OFFICE joe " + number + "\n",
                      head + line + "-remove failed\r\n" + reason + "\r\n", {"zorp", "-pOFFICE", number}, 0,
                      {"lprm", "OFFICE", "-U", "joe", number}, reason,
                      "Removal of job " + number + " (report.txt) of ann refused: the job is ann's, not joe's, asked by joe "
                      "from 127.0.0.1."}};
        } else {
            const std::string reason = "printer office: CUPS is not answering";
            cases = {{"a CUPS queue while cupsd is down", "\2office\n", "\1" + reason + "\n" + std::string(1, '\0'),
                      {"kest", "-n", "-r0", "-poffice", file}, 2, {"lpr", "office", file}, reason,
                      "Print request from 127.0.0.1 for printer office refused: printer office: CUPS is not answering."}};
        }
        for (const RefusalCase& c : cases) {
            SCOPED_TRACE(c.what);
            EXPECT_EQ(vanttest::TcpExchange(c.request), c.answer);
            harness::RunResult ours = Ours(c.ours);
            EXPECT_EQ(ours.status, c.oursStatus) << ours.out << ours.err;
            EXPECT_NE((ours.out + ours.err).find(c.shown), std::string::npos) << ours.out << ours.err;
            harness::RunResult lprng = harness::RunLprng(c.lprng[0], c.lprng[1], {c.lprng.begin() + 2, c.lprng.end()});
            EXPECT_NE((lprng.out + lprng.err).find(c.shown), std::string::npos) << lprng.out << lprng.err;
        }
        if (!cups && std::string(allow).find("AllowRemove=127.0.0.1") != std::string::npos) {
            // BSD's lprm run by root with "-": the agent -all, from an address of AllowRemove=.
            spoolertest::AddJob("OFFICE", "joe", "memo.txt", 10, 3);
            const std::string answer = vanttest::TcpExchange("\5OFFICE -all\n");
            EXPECT_EQ(LinesWith(answer, "-removed\r\n"), 2) << answer;
            EXPECT_FALSE(FindSpoolJob(id).has_value());
        }
        unsetenv("CUPS_SERVER");
        const std::string console = vant->Stop().out;
        for (const RefusalCase& c : cases)
            EXPECT_NE(console.find(c.console + "\n"), std::string::npos) << c.console << "\n" << console;
    }
}

}  // namespace
