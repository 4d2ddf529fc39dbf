// Both address families end to end in a private network: kest, glim, zorp and kestwatch reach
// vant over ::1 and over 127.0.0.1 (named by address, in brackets, or by a name with addresses
// of both families); Listen= answers only on the addresses it names, of either family; Allow=
// and secure mode judge IPv6 peers by their prefix and port.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <regex>
#include <string>
#include <vector>

#include "harness.h"
#include "server_support.h"

namespace {

// Occurrences of `needle` in `text`.
int Count(const std::string& text, const std::string& needle)
{
    int n = 0;
    for (size_t at = text.find(needle); at != std::string::npos; at = text.find(needle, at + 1))
        ++n;
    return n;
}

const std::string kServed(6, '\0');
// What a client that is not served gets: the refusal octet, the reason line, the closing octet.
std::string Refused(const std::string& reason)
{
    return "\1" + reason + "\n" + std::string(1, '\0');
}

// The hosts file of these tests: printhost on IPv4 loopback, printhost6 on IPv6 loopback, and
// "dual" with both, IPv6 first.
constexpr const char* kHosts = "127.0.0.1 printhost localhost\n::1 printhost6\n::1 dual\n127.0.0.1 dual\n";

class Families : public testing::Test {
protected:
    void SetUp() override
    {
        KEST_REQUIRE_PRIVATE_NETWORK();
        machine.machine.dir.Write("hosts", kHosts);
    }
    // Runs `program` with `args` on the machine as user joe. Returns its result.
    harness::RunResult Run(const std::string& program, std::vector<std::string> args,
                           std::vector<std::string> env = {}) const
    {
        harness::RunOptions options;
        options.env = machine.machine.Env();
        options.env.push_back("USER=joe");
        options.env.insert(options.env.end(), env.begin(), env.end());
        options.unset = {"KEST_PRINTER", "KEST_SERVER"};
        options.cwd = machine.machine.Etc();
        args.insert(args.begin(), harness::Bin(program));
        return harness::Run(args, options);
    }
    // Adds a job of joe's to queue OFFICE of the stand-in spooler. Returns its number.
    std::string AddJob() const
    {
        harness::RunResult added = Run("spoolctl", {"add", "OFFICE", "--owner", "joe", "--document", "report.txt"});
        return added.out.substr(0, added.out.find('\n'));
    }
    vanttest::DeviceMachine machine {"[PORTS]\nLPT3=lpt3\n[PM_SPOOLER_PRINTER]\nLASER=LPT1;LASERJET;OFFICE;\n[PM_SPOOLER_QUEUE]\nOFFICE=\n"
                                     "[VANT]\nAllow=127.0.0.0/8 ::1\n"};
};

TEST_F(Families, EveryClientReachesVantOverIPv6AndIPv4)
{
    auto vant = vanttest::StartVant(machine, {"-s"});
    ASSERT_NE(vant, nullptr);
    ASSERT_TRUE(harness::WaitForListener(515, harness::kWaitMs, "::1"));
    machine.machine.dir.Write("letter.txt", "Dear Joe,\n");
    struct {
        const char* server;
        const char* host;  // the client's name in the job: its address over IPv4, else its name
        const char* jobclass;
    } cases[] = {
        {"::1", "printhost6", "printhost6"},
        {"[::1]", "printhost6", "printhost6"},
        {"printhost6", "printhost6", "printhost6"},
        {"dual", "printhost6", "printhost6"},  // its first address, ::1
        {"127.0.0.1", "printhost", "127.0.0.1"},
        {"printhost", "printhost", "127.0.0.1"},
    };
    int jobs = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.server);
        harness::RunResult sent = Run("kest", {"-pLPT1", std::string("-s") + c.server, "letter.txt"});
        EXPECT_EQ(sent.status, 0) << sent.out << sent.err;
        // The job's page: banner, control file, data.
        ++jobs;
        std::string printed;
        harness::WaitUntil([&] { return Count(printed = machine.Printed(), "Dear Joe,\r\n") >= jobs; });
        const size_t from = printed.rfind("Host:  ");
        const std::string page = from == std::string::npos ? "" : printed.substr(from);
        const std::string host = c.host, jobclass = c.jobclass;
        EXPECT_EQ(page.rfind("Host:  " + host + "\r\n", 0), 0u) << page;
        EXPECT_NE(page.find("\r\nClass: " + jobclass + "\r\n"), std::string::npos) << page;
        EXPECT_NE(page.find("\r\nH" + host + "\r\n"), std::string::npos) << page;
        EXPECT_NE(page.find("\r\nC" + jobclass + "\r\n"), std::string::npos) << page;
        const std::regex named("\r\nfdfs[0-9]{3}" + std::regex_replace(jobclass, std::regex("\\."), "\\.") +
                               "\r\nUdfs[0-9]{3}");
        EXPECT_TRUE(std::regex_search(page, named)) << page;
        EXPECT_EQ(page.find("::"), std::string::npos) << "no address with colons in the job: " << page;

        harness::RunResult status = Run("glim", {"-pOFFICE", std::string("-s") + c.server});
        EXPECT_EQ(status.status, 0) << status.err;
        EXPECT_NE(status.out.find("JobID"), std::string::npos) << status.out;

        const std::string job = AddJob();
        ASSERT_FALSE(job.empty());
        harness::RunResult removed = Run("zorp", {"-pOFFICE", std::string("-s") + c.server, job});
        EXPECT_EQ(removed.status, 0) << removed.err;
        EXPECT_NE(removed.out.find("-removed\r\n"), std::string::npos) << removed.out;
    }

    // kestwatch, with KEST_SERVER naming either family.
    for (const char* server : {"::1", "127.0.0.1"}) {
        SCOPED_TRACE(server);
        harness::RunOptions options;
        options.env = machine.machine.Env();
        options.env.insert(options.env.end(), {"KEST_PRINTER=LPT2", std::string("KEST_SERVER=") + server, "USER=ann"});
        harness::Process watch({harness::Bin("kestwatch"), "-b", "-q0", "lpt3"}, options);
        const std::string text = std::string("captured over ") + server + "\n";
        int fd = -1;
        harness::WaitUntil([&] { return (fd = ::open(machine.Path("lpt3").c_str(), O_WRONLY | O_NONBLOCK)) >= 0; });
        ASSERT_GE(fd, 0) << watch.ErrSoFar();
        EXPECT_EQ(::write(fd, text.data(), text.size()), static_cast<ssize_t>(text.size()));
        ::close(fd);
        EXPECT_NE(machine.WaitForText(text, "out/lpt2.prn").find(text), std::string::npos) << watch.ErrSoFar();
    }
}

TEST_F(Families, ListenAnswersOnlyOnTheAddressesItNames)
{
    struct {
        const char* listen;
        std::vector<const char*> answering;
        std::vector<const char*> silent;
    } cases[] = {
        {"::1", {"::1"}, {"127.0.0.1"}},
        {"127.0.0.1", {"127.0.0.1"}, {"::1"}},
        {"::1, 127.0.0.1", {"::1", "127.0.0.1"}, {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.listen);
        vanttest::DeviceMachine listening(std::string("[VANT]\nListen=") + c.listen + "\n");
        harness::RunOptions options;
        options.env = listening.machine.Env();
        harness::Process vant({harness::Bin("vant"), "-c", "-b"}, options);
        ASSERT_TRUE(harness::WaitForListener(515, harness::kWaitMs, c.answering.front())) << vant.ErrSoFar();
        for (const char* address : c.answering) {
            harness::Conn conn(harness::ConnectFrom(nullptr, address, 515));
            ASSERT_GE(conn.Fd(), 0) << address;
            conn.Send(vanttest::JobScript(vanttest::kExampleControl, vanttest::kExampleData));
            ::shutdown(conn.Fd(), SHUT_WR);
            EXPECT_EQ(conn.ReadAll(), kServed) << address;
        }
        for (const char* address : c.silent) {
            int fd = harness::ConnectFrom(nullptr, address, 515);
            EXPECT_EQ(fd, -1) << address;
            if (fd >= 0)
                ::close(fd);
        }
        vant.Stop();
    }
}

// From `source`, port `localport`, to vant at `target`: sends a job, ends its side. Returns
// every octet the server sent until it closed.
std::string ExchangeBetween(const char* source, const char* target, int localport = 0)
{
    harness::Conn conn(harness::ConnectFrom(source, target, 515, localport));
    if (conn.Fd() < 0)
        return "no connection";
    conn.Send(vanttest::JobScript(vanttest::kExampleControl, vanttest::kExampleData));
    ::shutdown(conn.Fd(), SHUT_WR);
    return conn.ReadAll();
}

TEST_F(Families, AllowWithAnIPv6PrefixAndSecureMode)
{
    for (const char* address : {"fd00:1::5", "fd00:2::5"})
        ASSERT_EQ(harness::AddLoopbackAddress(address), "");
    vanttest::DeviceMachine prefixed("[VANT]\nAllow=fd00:1::/32 127.0.0.1\n");
    auto vant = vanttest::StartVant(prefixed, {"-s", "-c", "-b"});
    ASSERT_NE(vant, nullptr);
    EXPECT_EQ(ExchangeBetween("fd00:1::5", "fd00:1::5", 722), kServed);
    EXPECT_EQ(ExchangeBetween("fd00:1::5", "::1", 731), kServed);
    EXPECT_EQ(ExchangeBetween("fd00:1::5", "fd00:1::5", 40000),
              Refused("host fd00:1::5 may print here only from the ports 721-731, not 40000"));
    EXPECT_EQ(ExchangeBetween("fd00:2::5", "fd00:1::5", 722), Refused("host fd00:2::5 may not print here"));
    EXPECT_EQ(ExchangeBetween("::1", "::1", 723), Refused("host ::1 may not print here"));
    EXPECT_EQ(ExchangeBetween("127.0.0.1", "127.0.0.1", 724), kServed);
    const std::string page = vanttest::CrLf(vanttest::kExampleData + "\n");
    EXPECT_EQ(prefixed.WaitForPrinted(3 * page.size()), page + page + page);
    std::string console = vant->Stop().out;
    EXPECT_NE(console.find("Connection from fd00:2::5 refused: not in Allow=.\n"), std::string::npos) << console;
    EXPECT_NE(console.find("Connection from ::1 refused: not in Allow=.\n"), std::string::npos) << console;
}

}  // namespace
