// The status page end to end, in a private network: a stand-alone vant with a failed printer and
// waiting jobs, its page in a real browser (headless Chromium), its JSON, the methods and paths
// it answers, its allow-list, the process it runs in, and the page served alone for the socket
// unit's form.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <sstream>

#include "harness.h"
#include "server/children.h"
#include "server/statusserver.h"
#include "status_support.h"

namespace {

using vanttest::Ask;
using vanttest::CanRunAsAnotherUser;
using vanttest::HttpReply;
using vanttest::kStatusPort;
using vanttest::RunningVant;
using vanttest::StatusMachine;

// The status server that vant `vant` started: its process id and /proc/PID/status; -1 and ""
// when it has none.
std::pair<pid_t, std::string> StatusServerOf(pid_t vant)
{
    for (const auto& entry : std::filesystem::directory_iterator("/proc")) {
        std::ifstream comm(entry.path() / "comm");
        std::string name;
        std::getline(comm, name);
        std::ifstream file(entry.path() / "status");
        std::stringstream text;
        text << file.rdbuf();
        if (name == kStatusServerName && text.str().find("\nPPid:\t" + std::to_string(vant) + "\n") != std::string::npos)
            return {std::stoi(entry.path().filename().string()), text.str()};
    }
    return {-1, ""};
}

class StatusPage : public ::testing::Test {
protected:
    void SetUp() override
    {
        KEST_REQUIRE_PRIVATE_NETWORK();
        if (::getuid() != 0 || !CanRunAsAnotherUser())
            GTEST_SKIP() << "vant must run as a user of its own here, which needs root";
    }
};

// What a person sees: the failed printer with its error, the waiting jobs behind its failed one,
// and a job whose name is markup shown as that text, with no script run; and a screenshot.
TEST_F(StatusPage, BrowserShowsFailedPrinterAndWaitingJobs)
{
    StatusMachine machine("Status=127.0.0.1:" + std::to_string(kStatusPort) + "\n[PRINTER LPT1]\nKeepPrinted=1h\n");
    RunningVant vant(machine);
    const std::string markup = "<script>alert(1)</script>";
    ASSERT_TRUE(machine.Send("LPT3", "alice", markup));
    ASSERT_TRUE(vant.WaitForFailure()) << vant.console;
    ASSERT_TRUE(machine.Send("LPT3", "bob", "second.txt"));
    ASSERT_TRUE(machine.Send("LPT3", "carol", "third.txt"));
    ASSERT_TRUE(machine.Send("LPT1", "dave", "printed.txt"));
    EXPECT_FALSE(machine.Send("NOSUCH", "eve", "refused.txt"));
    ASSERT_TRUE(harness::WaitUntil([&] { return machine.Printed().find("printed.txt") != std::string::npos; }));

    const std::string png = machine.Path("status.png");
    harness::RunOptions options;
    options.timeoutms = 90000;
    const harness::RunResult browser =
        harness::Run({"/usr/bin/python3", KEST_SOURCE_DIR "/tests/server/status_browser.py",
                      "http://127.0.0.1:" + std::to_string(kStatusPort) + "/", png},
                     options);
    ASSERT_EQ(browser.status, 0) << browser.err;
    const std::string& text = browser.out;
    EXPECT_NE(text.find("LPT3 " + machine.Path("out/missing/lpt3.dev") + " failing 2 0 0 1 0"), std::string::npos)
        << text;
    EXPECT_NE(text.find("No such file or directory ("), std::string::npos) << text;  // the printer's last error, and when
    EXPECT_NE(text.find("failed alice " + markup), std::string::npos) << text;
    EXPECT_NE(text.find("waiting bob second.txt"), std::string::npos) << text;
    EXPECT_NE(text.find("waiting carol third.txt"), std::string::npos) << text;
    EXPECT_NE(text.find("LPT1 printed dave printed.txt 9 B"), std::string::npos) << text;  // kept for a reprint
    EXPECT_NE(text.find("\nCounters\n"), std::string::npos) << text;
    EXPECT_NE(text.find("\n(no printer known) 0 0 0 1 (unknown_printer 1) 0 B\n"), std::string::npos) << text;
    EXPECT_NE(text.find("\nLPT1 1 1 0 0 9 B\nLPT3 3 0 1 0 0 B\n"), std::string::npos) << text;
    EXPECT_NE(text.find("\nLPT1 " + machine.Path("out/lpt1.prn") + " idle 0 0 0 0 1\n"), std::string::npos) << text;
    EXPECT_NE(text.find("\nscripts: 0\nalert: no\n"), std::string::npos) << text;
    const std::string shot = machine.dir.Read("status.png");
    EXPECT_EQ(shot.substr(0, 8), "\x89PNG\r\n\x1a\n");
    if (const char* keep = std::getenv("KEST_STATUS_SCREENSHOT"))
        std::filesystem::copy_file(png, keep, std::filesystem::copy_options::overwrite_existing);
}

// Only GET and HEAD of the two paths are answered; the JSON is well-formed and names the schema;
// the server runs without privilege.
TEST_F(StatusPage, AnswersOnlyItsPathsAndMethods)
{
    StatusMachine machine;
    RunningVant vant(machine);
    ASSERT_TRUE(machine.Send("LPT3", "alice", "a \"quoted\" name"));
    ASSERT_TRUE(vant.WaitForFailure()) << vant.console;

    struct Case {
        const char* request;
        int code;
        const char* header;  // a header field the reply holds
    } cases[] = {
        {"GET / HTTP/1.1", 200, "Content-Type: text/html; charset=utf-8"},
        {"GET /status.json HTTP/1.1", 200, "Content-Type: application/json"},
        {"GET /status.json?refresh=1&x=%3Cb%3E HTTP/1.1", 200, "Content-Type: application/json"},
        {"GET /metrics HTTP/1.1", 200, "Content-Type: text/plain; version=0.0.4; charset=utf-8"},
        {"HEAD / HTTP/1.1", 200, "Content-Length: "},
        {"GET /index.html HTTP/1.1", 404, "Content-Type: text/plain"},
        {"GET /status.json/ HTTP/1.1", 404, ""},
        {"GET /%2e%2e/etc/passwd HTTP/1.1", 404, ""},
        {"GET /metrics/../status.json HTTP/1.1", 404, ""},
        {"POST / HTTP/1.1\r\nContent-Length: 3\r\nContent-Type: text/plain", 405, "Allow: GET, HEAD"},
        {"PUT /status.json HTTP/1.1", 405, "Allow: GET, HEAD"},
        {"DELETE / HTTP/1.1", 405, "Allow: GET, HEAD"},
        {"get / HTTP/1.1", 405, ""},
    };
    for (const Case& c : cases) {
        const HttpReply reply = Ask(c.request);
        EXPECT_EQ(reply.code, c.code) << c.request << "\n" << reply.head;
        EXPECT_NE(reply.head.find(c.header), std::string::npos) << c.request << "\n" << reply.head;
        if (std::string(c.request).starts_with("HEAD")) {
            EXPECT_EQ(reply.body, "");
        }
    }

    const HttpReply json = Ask("GET /status.json HTTP/1.1");
    machine.dir.Write("status.json", json.body);
    const harness::RunResult parsed = harness::Run(
        {"/usr/bin/python3", "-c",
         "import json,sys; d=json.load(open(sys.argv[1])); j=d['jobs'][0]; "
         "print(d['schema'], d['version'], j['owner'], j['name'], j['state'], d['printers'][2]['state'])",
         machine.Path("status.json")});
    EXPECT_EQ(parsed.out, "vant-status 1 alice a \"quoted\" name failed failing\n") << parsed.err << json.body;

    // The page's server: a child of vant's of its own name, as the machine's user, with no
    // capability and no way to gain one.
    const std::string status = StatusServerOf(vant.vant.Pid()).second;
    ASSERT_NE(status, "");
    EXPECT_NE(status.find("\nUid:\t" + std::to_string(machine.user)), std::string::npos) << status;
    EXPECT_NE(status.find("\nCapEff:\t0000000000000000\n"), std::string::npos) << status;
    EXPECT_NE(status.find("\nCapPrm:\t0000000000000000\n"), std::string::npos) << status;
    EXPECT_NE(status.find("\nNoNewPrivs:\t1\n"), std::string::npos) << status;
}

// The page's server is one of vant's children: one that ends unexpectedly is said on the console
// and started again; vant's stop ends it, and its port is free then.
TEST_F(StatusPage, ItsServerIsStartedAgainAndEndsWithVant)
{
    StatusMachine machine;
    RunningVant vant(machine);
    // The port listens before the server's process has started (vant opens it): wait for that.
    pid_t first = -1;
    ASSERT_TRUE(harness::WaitUntil([&] { return (first = StatusServerOf(vant.vant.Pid()).first) > 0; }));
    ASSERT_EQ(::kill(first, SIGKILL), 0);
    ASSERT_TRUE(harness::WaitUntil(
        [&] {
            const pid_t now = StatusServerOf(vant.vant.Pid()).first;
            return now > 0 && now != first;
        },
        kStatusRestartMs + harness::kWaitMs));
    ASSERT_TRUE(harness::WaitForListener(kStatusPort));
    EXPECT_EQ(Ask("GET / HTTP/1.1").code, 200);
    const harness::RunResult stopped = vant.vant.Stop();
    EXPECT_EQ(stopped.status, 0);
    EXPECT_NE((stopped.out + stopped.err).find("vant: the status page's server was ended by signal 9 (Killed); it is started "
                                               "again shortly\n"),
              std::string::npos)
        << stopped.out << stopped.err;
    EXPECT_EQ(harness::ConnectTo(kStatusPort), -1);
}

// StatusAllow= names who may see the page: any other client is closed before it is answered.
TEST_F(StatusPage, AllowListClosesOthers)
{
    const std::string why = harness::AddLoopbackAddress("10.1.2.3");
    if (!why.empty())
        GTEST_SKIP() << why;
    StatusMachine machine("Status=127.0.0.1:" + std::to_string(kStatusPort) + "\nStatusAllow=10.1.2.0/24\n");
    RunningVant vant(machine);
    EXPECT_EQ(Ask("GET / HTTP/1.1", "10.1.2.3").code, 200);
    EXPECT_EQ(Ask("GET / HTTP/1.1", "127.0.0.1").code, 0);
    EXPECT_EQ(Ask("GET /status.json HTTP/1.1", "127.0.0.1").code, 0);
}

// The socket unit's form: no vant outlives its connection, and "vant --serve-status" serves the
// page alone, from the job queue on disk; without Status= it ends at once.
TEST_F(StatusPage, ServedAloneForTheSocketUnit)
{
    StatusMachine machine;
    {
        RunningVant vant(machine);
        ASSERT_TRUE(machine.Send("LPT3", "alice", "kept.txt"));
        ASSERT_TRUE(vant.WaitForFailure()) << vant.console;
    }
    harness::Process alone({harness::Bin("vant"), "--serve-status"}, machine.Options());
    ASSERT_TRUE(harness::WaitForListener(kStatusPort));
    const HttpReply json = Ask("GET /status.json HTTP/1.1");
    EXPECT_NE(json.body.find(R"("owner":"alice","name":"kept.txt","size":9,)"), std::string::npos) << json.body;
    EXPECT_EQ(alone.Stop().status, 0);

    StatusMachine off("");
    const harness::RunResult nothing = harness::Run({harness::Bin("vant"), "--serve-status"}, off.Options());
    EXPECT_EQ(nothing.status, 0);
    EXPECT_NE(nothing.err.find("[VANT] Status= is not set"), std::string::npos) << nothing.err;
}

}  // namespace
