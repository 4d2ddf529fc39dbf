// vant serving many connections at once: clients that stall or trickle hold only their own
// worker and are ended by their limits while good jobs print; the worker limit; a worker that
// dies ends only its connection; a printer killed or crashed is reported and its job printed
// once; the stop signal drops a job being received; a console
// nobody reads never stops the server; the bad_alloc case under a small address-space limit.
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/socket.h>

#include <cstdio>
#include <memory>
#include <sstream>
#include <thread>

#include "lprng.h"
#include "platform/devices.h"
#include "workers_support.h"

namespace {

using vanttest::LoopServer;
using vanttest::QuickSettings;

const std::string kOk(1, '\0');

// The data of good job `n`: distinct octets of a few KiB.
std::string GoodData(int n)
{
    return harness::OctetPattern(4096 + 97 * static_cast<size_t>(n));
}

// A literal job (no text translation) for LPT1 with data `data`.
std::string LiteralJob(const std::string& data)
{
    return vanttest::JobScript("Hpc1\nPjoe\nldfA001pc1\n", data);
}

// The replies to a whole good exchange: command, data file (announce, end), control file
// (announce, end), and the closing octet.
const std::string kJobReplies(6, '\0');

// A test in its private network with a machine whose LPT1 is a file, and a loop server.
class Served : public testing::Test {
protected:
    void SetUp() override { KEST_REQUIRE_PRIVATE_NETWORK(); }
    // Starts the loop server with `settings` (its console: `console`, else a file).
    LoopServer& Start(const ServerSettings& settings, int console = -1)
    {
        server_ = std::make_unique<LoopServer>(machine, settings, console);
        return *server_;
    }
    vanttest::DeviceMachine machine;
    std::unique_ptr<LoopServer> server_;
};

TEST_F(Served, StallingClientsHoldOnlyTheirOwnWorkers)
{
    LoopServer& server = Start(QuickSettings(6000));
    ASSERT_TRUE(server.Listening());

    // Silent: connects and sends nothing. Stopped: inside a data file. Trickling: one octet
    // every 200 ms, never silent long enough for the idle limit, far under the minimum rate.
    harness::Conn silent(harness::ConnectTo(515));
    harness::Conn stopped(harness::ConnectTo(515));
    ASSERT_TRUE(stopped.Send("\2LPT1\n\3" "1000 dfA001pc1\n" + std::string(100, 'x')));
    harness::Conn trickling(harness::ConnectTo(515));
    std::atomic<bool> trickle {true};
    std::thread trickler([&] {
        const std::string script = "\2LPT1\n\3" "100000 dfA001pc1\n" + std::string(1000, 'y');
        for (size_t i = 0; i < script.size() && trickle; ++i) {
            if (!trickling.Send(script.substr(i, 1)))
                break;
            std::this_thread::sleep_for(std::chrono::milliseconds(200));
        }
    });
    ASSERT_EQ(server.WaitForWorkers(3).size(), 3u);

    // Ten good jobs, one after another, and a report, all while the three are connected.
    std::string expected;
    for (int n = 0; n < 10; ++n) {
        ASSERT_EQ(vanttest::TcpExchange(LiteralJob(GoodData(n))), kJobReplies) << "job " << n;
        expected += GoodData(n) + "\n";
    }
    EXPECT_EQ(machine.WaitForPrinted(expected.size()), expected) << "every job whole, in order";
    EXPECT_TRUE(vanttest::TcpExchange("\3LPT1\n").ends_with("------\r\n")) << "a report is answered";
    EXPECT_EQ(server.WaitForWorkers(3).size(), 3u) << "the three are still connected";

    // Each is ended by its limit: the silent and the stopped one by the idle limit, the
    // trickling one by the minimum rate. Each gets the closing octet; the two inside a data
    // file get 0x01 for it first.
    const std::string cutShort = kOk + kOk + "\1" + kOk;
    EXPECT_EQ(silent.ReadAll(15000), kOk);
    EXPECT_EQ(stopped.ReadAll(15000), cutShort);
    std::string trickled = trickling.ReadAll(15000);
    trickle = false;
    trickler.join();
    EXPECT_EQ(trickled, cutShort);
    EXPECT_EQ(server.WaitForWorkers(0).size(), 0u);
    EXPECT_EQ(machine.Printed(), expected) << "nothing of the three is printed";
    EXPECT_EQ(server.Stop(), 0);
}

TEST_F(Served, FurtherConnectionsWaitForAFreeWorker)
{
    ServerSettings settings = QuickSettings(1500);
    settings.workers = 2;
    settings.perAddress = 3;  // all from one address
    LoopServer& server = Start(settings);
    ASSERT_TRUE(server.Listening());
    ASSERT_EQ(server.WaitForWorkers(0).size(), 0u) << "the worker of the probe for the listener has ended";
    harness::Conn first(harness::ConnectTo(515));
    harness::Conn second(harness::ConnectTo(515));
    ASSERT_EQ(server.WaitForWorkers(2).size(), 2u);

    // The third connection waits in the listen queue until the idle limit frees a worker.
    std::string replies;
    std::thread third([&] { replies = vanttest::TcpExchange(LiteralJob("third\n")); });
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    EXPECT_EQ(machine.Printed(), "") << "not served while both workers are taken";
    EXPECT_LE(server.Workers().size(), 2u);
    third.join();
    EXPECT_EQ(replies, kJobReplies);
    EXPECT_EQ(machine.WaitForPrinted(7), "third\n\n");
}

TEST_F(Served, SparesThatDieAreReplacedAndNoneKeepsAServedConnection)
{
    LoopServer& server = Start(QuickSettings(harness::kWaitMs));
    ASSERT_TRUE(server.Listening());
    std::vector<pid_t> spares;
    harness::WaitUntil([&] { return (spares = server.Spares()).size() == kSpareWorkers; }, harness::kWaitMs, 10);
    ASSERT_EQ(spares.size(), kSpareWorkers);
    for (pid_t spare : spares)
        ::kill(spare, SIGKILL);
    // Served by spares started anew; each connection ends when its worker ends (a spare started
    // while it was handed over holds no copy of it), so every exchange sees the server's close.
    for (int job = 0; job < 3; ++job)
        EXPECT_EQ(vanttest::TcpExchange(LiteralJob("job\n")), kJobReplies) << job;
    EXPECT_EQ(machine.WaitForPrinted(15), "job\n\njob\n\njob\n\n");
    EXPECT_EQ(server.Stop(), 0);
}

TEST_F(Served, AWorkerThatDiesEndsOnlyItsConnection)
{
    LoopServer& server = Start(QuickSettings(harness::kWaitMs));
    ASSERT_TRUE(server.Listening());
    harness::Conn doomed(harness::ConnectTo(515));
    ASSERT_TRUE(doomed.Send("\2LPT1\n"));
    // The worker is ended once it has answered the command, not before it could; by then the
    // worker of the listener's probe may still run, until it sees that connection's end.
    EXPECT_EQ(doomed.ReadN(kOk.size()), kOk) << "the command's 0x00";
    auto workers = server.WaitForWorkers(1);
    ASSERT_EQ(workers.size(), 1u);
    ::kill(workers[0], SIGKILL);  // as the kernel ends a worker out of memory (a sanitizer catches SIGSEGV)
    EXPECT_EQ(doomed.ReadAll(), "") << "then the connection goes with its worker";
    std::string console = server.WaitForConsole("signal 9");
    EXPECT_NE(console.find("vant: the worker serving a connection was ended by signal 9 (Killed); that connection "
                           "alone was lost\n"),
              std::string::npos)
        << console;
    EXPECT_EQ(vanttest::TcpExchange(LiteralJob("after\n")), kJobReplies);
    EXPECT_EQ(machine.WaitForPrinted(7), "after\n\n");
}

TEST_F(Served, APrinterKilledOrCrashedIsReportedAndItsJobPrintedOnce)
{
    const rlimit noCore {0, 0};
    ::setrlimit(RLIMIT_CORE, &noCore);  // the crash below leaves no core file
    LoopServer& server = Start(QuickSettings(harness::kWaitMs));
    ASSERT_TRUE(server.Listening());
    // The test holds the device (taken after the server started, which would share it
    // otherwise), so each printer waits for it with the job queued.
    auto hold = std::make_unique<DeviceHold>(machine.Path("out/lpt1.prn"));
    EXPECT_EQ(vanttest::TcpExchange(LiteralJob("once\n")), kJobReplies);
    size_t ended = 0;
    for (int signal : {SIGKILL, SIGSEGV}) {
        std::vector<pid_t> printers;
        ASSERT_TRUE(harness::WaitUntil([&] { return (printers = server.Printers()).size() == 1; }))
            << "a printer for the job, again after the first one ended";
        ::kill(printers[0], signal);
        ++ended;
        std::string console;
        ASSERT_TRUE(harness::WaitUntil(
            [&] { return harness::Occurrences(console = server.Console(), "; its job stays queued\n") == ended; }))
            << console;
#if !defined(__SANITIZE_ADDRESS__)  // the sanitizer ends a crashed process with a status of its own
        const std::string line = "vant: printer for LPT1 was ended by signal " + std::to_string(signal) + " (" +
                                 strsignal(signal) + "); its job stays queued\n";
        EXPECT_NE(console.find(line), std::string::npos) << console;
#endif
    }
    ASSERT_TRUE(harness::WaitUntil([&] { return server.Printers().size() == 1; }));
    EXPECT_EQ(server.Stop(), 0) << "a printer waiting for its device ends at the stop";
    EXPECT_EQ(harness::Occurrences(server.Console(), "its job stays queued"), 2u) << server.Console();
    EXPECT_EQ(machine.Printed(), "");

    hold.reset();
    LoopServer& again = Start(QuickSettings(harness::kWaitMs));
    ASSERT_TRUE(again.Listening());
    EXPECT_EQ(machine.WaitForPrinted(6), "once\n\n");
    EXPECT_EQ(again.Stop(), 0);
    EXPECT_EQ(machine.Printed(), "once\n\n") << "printed once";
}

TEST_F(Served, StopDropsAJobBeingReceived)
{
    LoopServer& server = Start(QuickSettings(harness::kWaitMs));
    ASSERT_TRUE(server.Listening());
    // A job whose data file has arrived, its control file not yet: still being received.
    harness::Conn client(harness::ConnectTo(515));
    const std::string job = LiteralJob("never\n");
    ASSERT_TRUE(client.Send(job.substr(0, job.find("\2", 1))));
    EXPECT_EQ(client.ReadN(3), std::string(3, '\0'));
    EXPECT_EQ(server.Stop(), 0);
    EXPECT_TRUE(server.Workers().empty());
    EXPECT_EQ(machine.Printed(), "") << "a job being received is never printed";
}

TEST_F(Served, AJobIsKeptBeforeItsLastAcknowledgement)
{
    LoopServer& server = Start(QuickSettings(harness::kWaitMs));
    ASSERT_TRUE(server.Listening());
    // Its worker killed right after the last acknowledgement: the job prints all the same.
    harness::Conn doomed(harness::ConnectTo(515));
    auto workers = server.WaitForWorkers(1);
    ASSERT_EQ(workers.size(), 1u);
    ASSERT_TRUE(doomed.Send(LiteralJob("doomed\n")));
    EXPECT_EQ(doomed.ReadN(5), std::string(5, '\0'));
    ::kill(workers[0], SIGKILL);
    EXPECT_EQ(machine.WaitForPrinted(8), "doomed\n\n");

    // A client that stays silent after the last acknowledgement: its job prints meanwhile, and
    // nothing is reported lost when the idle limit ends the connection.
    harness::Conn silent(harness::ConnectTo(515));
    ASSERT_TRUE(silent.Send(LiteralJob("silent\n")));
    EXPECT_EQ(silent.ReadN(5), std::string(5, '\0'));
    EXPECT_EQ(machine.WaitForPrinted(16), "doomed\n\nsilent\n\n");
    EXPECT_EQ(server.Stop(), 0);
    EXPECT_EQ(server.Console().find("aborted"), std::string::npos) << server.Console();
}

TEST_F(Served, OneAddressLeavesAQuarterOfTheWorkersToOthers)
{
    ServerSettings settings = QuickSettings(harness::kWaitMs);
    settings.workers = 8;
    LoopServer& server = Start(settings);
    ASSERT_TRUE(server.Listening());
    // From 127.0.0.3 (the probe for the listener came from 127.0.0.1): six are served, idle,
    // beyond its share of two while more than two workers are free.
    std::vector<std::unique_ptr<harness::Conn>> idle;
    for (int n = 0; n < 6; ++n)
        idle.push_back(std::make_unique<harness::Conn>(vanttest::ConnectFrom("127.0.0.3", "127.0.0.1")));
    ASSERT_TRUE(harness::WaitUntil([&] { return server.Workers().size() >= 6; }));
    harness::Conn seventh(vanttest::ConnectFrom("127.0.0.3", "127.0.0.1"));
    EXPECT_EQ(seventh.ReadAll(), std::string("\1\0", 2)) << "refused at once: two stay for others";
    EXPECT_NE(server.WaitForConsole("refused").find("Connection from 127.0.0.3 refused: too many connections from it "
                                                    "at once.\n"),
              std::string::npos);
    harness::Conn other(vanttest::ConnectFrom("127.0.0.2", "127.0.0.1"));
    ASSERT_TRUE(other.Send(LiteralJob("other\n")));
    ::shutdown(other.Fd(), SHUT_WR);
    EXPECT_EQ(other.ReadAll(), kJobReplies) << "another address is served";
    EXPECT_EQ(machine.WaitForPrinted(7), "other\n\n");
}

TEST_F(Served, JobsLeaveOneWorkerForReports)
{
    ServerSettings settings = QuickSettings(harness::kWaitMs);
    settings.workers = 4;
    settings.perAddress = 4;
    LoopServer& server = Start(settings);
    ASSERT_TRUE(server.Listening());
    std::vector<std::unique_ptr<harness::Conn>> receiving;
    for (int n = 0; n < 3; ++n) {
        receiving.push_back(std::make_unique<harness::Conn>(harness::ConnectTo(515)));
        ASSERT_TRUE(receiving.back()->Send("\2LPT1\n"));
        EXPECT_EQ(receiving.back()->ReadN(1), kOk) << n;
    }
    EXPECT_TRUE(vanttest::TcpExchange("\3LPT1\n").ends_with("------\r\n")) << "a report finds the last worker";

    // A fourth job waits for one of the three to end.
    harness::Conn waiting(harness::ConnectTo(515));
    ASSERT_TRUE(waiting.Send(LiteralJob("waited\n")));
    ::shutdown(waiting.Fd(), SHUT_WR);
    receiving.front().reset();
    EXPECT_EQ(waiting.ReadAll(), kJobReplies);
    EXPECT_EQ(machine.WaitForPrinted(8), "waited\n\n");
}

TEST_F(Served, AConsoleNobodyReadsNeverStopsTheServer)
{
    int console[2];
    ASSERT_EQ(::pipe(console), 0);
    ::fcntl(console[1], F_SETPIPE_SZ, 4096);  // room for a few dozen lines
    ServerSettings settings = QuickSettings(harness::kWaitMs);
    LoopServer& server = Start(settings, console[1]);
    ::close(console[1]);
    ASSERT_TRUE(server.Listening());

    // Each job writes one console line; far more than the pipe holds.
    const int jobs = 300;
    std::string expected;
    for (int n = 0; n < jobs; ++n) {
        std::string data = "job " + std::to_string(n) + "\n";
        ASSERT_EQ(vanttest::TcpExchange(LiteralJob(data)), kJobReplies) << "job " << n;
        expected += data + "\n";
    }
    EXPECT_EQ(machine.WaitForPrinted(expected.size()), expected);

    // Once the console takes lines again, the count of those dropped is reported.
    ::fcntl(console[0], F_SETFL, O_NONBLOCK);
    auto drain = [fd = console[0]] {
        std::string text;
        char buf[8192];
        for (ssize_t got; (got = ::read(fd, buf, sizeof buf)) > 0;)
            text.append(buf, static_cast<size_t>(got));
        return text;
    };
    // Each job's lines: its reception and its printing (the printer's own process writes that).
    auto received = [](const std::string& line) {
        return line.starts_with("Print request from joe@pc1 for file <untitled> received: job ");
    };
    auto printed = [](const std::string& line) { return line.starts_with("Job ") && line.find(" printed on LPT1: ") != std::string::npos; };
    // The lines written, and the dropped ones the reports count, of `text`.
    struct Count {
        unsigned long long written = 0, dropped = 0;
        bool onlyThese = true;
    };
    auto count = [&](const std::string& text) {
        Count c;
        std::istringstream lines(text);
        for (std::string line; std::getline(lines, line);) {
            unsigned long long n = 0;
            if (std::sscanf(line.c_str(), "vant: %llu console message", &n) == 1 && line + "\n" == DroppedLinesReport("vant", n))
                c.dropped += n;
            else if (received(line) || printed(line))
                ++c.written;
            else
                c.onlyThese = false;
        }
        return c;
    };
    std::string before = drain();
    const Count first = count(before);
    EXPECT_TRUE(first.onlyThese) << before;
    EXPECT_GT(first.written, 0u);
    EXPECT_LT(first.written, 2u * jobs);
    ASSERT_EQ(vanttest::TcpExchange(LiteralJob("last\n")), kJobReplies);
    // Every line of every job is written or counted in a report once the console takes lines.
    std::string all = before;
    for (int i = 0; i < 500; ++i) {
        all += drain();
        const Count now = count(all);
        if (now.written + now.dropped >= 2u * (jobs + 1))
            break;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    const Count last = count(all);
    EXPECT_TRUE(last.onlyThese) << all;
    EXPECT_GT(last.dropped, 0u) << all;
    EXPECT_EQ(last.written + last.dropped, 2u * (jobs + 1)) << all;
    server.Stop();
    ::close(console[0]);
}

}  // namespace

namespace {

// The control file of 524,288 one-letter lines (1 MiB): its line table takes far more memory
// than the file itself.
std::string ManyLineControlFile()
{
    std::string control;
    control.reserve(1 << 20);
    while (control.size() < (1u << 20))
        control += "x\n";
    return control;
}

TEST(Memory, AControlFileWhoseLinesTakeTooMuchMemoryIsRefusedAndTheServerGoesOn)
{
#if defined(__SANITIZE_ADDRESS__)
    GTEST_SKIP() << "the address sanitizer cannot run within a 32 MiB address space";
#endif
    KEST_REQUIRE_PRIVATE_NETWORK();
    vanttest::DeviceMachine machine;
    harness::RunOptions options;
    options.env = machine.machine.Env();
    options.cwd = machine.machine.Etc();
    harness::Process vant({"/bin/sh", "-c", "ulimit -v 32768 && exec " + harness::Bin("vant") + " -c -b"}, options);
    ASSERT_TRUE(harness::WaitForListener(515));

    const std::string control = ManyLineControlFile();
    std::string script = "\2LPT1\n\3" "5 dfA001pc1\nhuge\n" + std::string(1, '\0') + "\2" +
                         std::to_string(control.size()) + " cfA001pc1\n" + control + '\0';
    // The command, the data file and the control file's announcement are taken; in place of
    // the control file's confirmation, 0x02; then the closing octet.
    EXPECT_EQ(vanttest::TcpExchange(script), std::string(4, '\0') + vanttest::kNoSpace);
    EXPECT_EQ(vanttest::TcpExchange(LiteralJob("next\n")), kJobReplies);
    EXPECT_EQ(machine.WaitForPrinted(6), "next\n\n");
    harness::RunResult end = vant.Stop();
    EXPECT_EQ(vanttest::WithoutPrintedLines(end.out), machine.StartLine() + "Print request from 127.0.0.1 refused: out of storage space.\n"
                       "Print request from joe@pc1 for file <untitled> received: job 100001 for LPT1, 5 octets.\n");
}

}  // namespace
