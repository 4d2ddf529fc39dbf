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

#include "platform/devices.h"
#include "platform/fd.h"
#include "spooler/store.h"
#include "report_support.h"
#include "server_support.h"
#include "workers_support.h"
#include "tests/spooler/spooler_support.h"

namespace {

using vanttest::JobScript;
using vanttest::kExampleControl;
using vanttest::kExampleData;

const std::string kServed(6, '\0');
const std::string kRefused("\1\0", 2);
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
        refused += vanttest::ExchangeFrom("127.0.0.3", "\4lp\n") == kRefused ? 1 : 0;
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
    EXPECT_EQ(vanttest::ExchangeFrom("127.0.0.2", kJob), kRefused);
    EXPECT_EQ(vanttest::ExchangeFrom("127.0.0.2", "\4OFFICE\n"), kRefused);
    EXPECT_EQ(machine.Printed(), kPage);
    std::string console = vant->Stop().out;
    // The second refusal of the address is counted, and its total said once the run ends.
    EXPECT_EQ(LinesWith(console, "Connection from 127.0.0.2 refused: not in Allow=.\n"), 1) << console;
    EXPECT_EQ(LinesWith(console, "vant: refusals of 127.0.0.2 (not in Allow=) ended: 2 connections in "), 1) << console;
    EXPECT_EQ(LinesWith(console, "127.0.0.1"), 0) << console;

    // Handed the connection by a socket unit: the same check, the same line.
    vanttest::Inherited refused = vanttest::ServeInherited(machine, 3, kJob, "127.0.0.2");
    EXPECT_EQ(refused.replies, kRefused);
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
    EXPECT_EQ(served.console, "Print request from joe@pc1 for file letter.txt received.\n");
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
    EXPECT_EQ(refused.replies, kRefused);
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
              reporttest::kRemovalHead + line + "-remove failed\r\n");
    EXPECT_TRUE(FindSpoolJob(report).has_value());
    EXPECT_NE(vanttest::ExchangeFrom("127.0.0.2", "\3OFFICE\n").find("report.txt"), std::string::npos);
    EXPECT_EQ(vanttest::ExchangeFrom("127.0.0.1", "\5OFFICE joe " + id + "\n"),
              reporttest::kRemovalHead + line + "-removed\r\n");
    EXPECT_FALSE(FindSpoolJob(report).has_value());
    EXPECT_EQ(LinesWith(vant->Stop().out, "Removal from 127.0.0.2 refused: not in AllowRemove=.\n"), 1);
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
    EXPECT_EQ(secure.replies, kRefused);
    EXPECT_EQ(secure.endError, 0) << std::strerror(secure.endError);
    // Allow=: an address outside it.
    Seen outside = SendFirstThenRead("127.0.0.2", 722, "\2LPT1\n");
    EXPECT_EQ(outside.replies, kRefused);
    EXPECT_EQ(outside.endError, 0) << std::strerror(outside.endError);
    EXPECT_EQ(machine.Printed(), "");
}

}  // namespace
