// The kestwatch program: its command line, jobs printed to a FIFO port reaching a print
// server (detached, messages on standard error), the port's spooler queue, port errors, the
// status screen in a real terminal, a job reaching vant byte for byte, and the captured jobs'
// temporary files: none left after a job or a failure, a full disk mid-job.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <iostream>
#include <regex>

#include "harness.h"
#include "kestwatch_support.h"

using monitortest::PrintToPort;
using monitortest::Terminal;
using monitortest::WaitUntil;

namespace {

constexpr const char* kQueueProfile =
    "[PORTS]\nLPT1=lpt1\n"
    "[PM_SPOOLER_PRINTER]\nLASER=LPT1;LASERJET;OFFICE;\n"
    "[PM_SPOOLER_QUEUE]\nOFFICE=\n"
    "[SPOOLER]\nDirectory=spool\n";

class Kestwatch : public testing::Test {
protected:
    void SetUp() override
    {
        KEST_REQUIRE_PRIVATE_NETWORK();
        machine.dir.Write("kest.ini", "[PORTS]\nLPT1=lpt1\n");
    }
    std::vector<std::string> Env() const
    {
        std::vector<std::string> env = machine.Env();
        env.insert(env.end(), {"KEST_PRINTER=lp", "KEST_SERVER=127.0.0.1", "USER=ann", "LIBPATH=" KEST_LIB_DIR});
        return env;
    }
    harness::RunOptions Options() const
    {
        harness::RunOptions options;
        options.env = Env();
        return options;
    }
    std::vector<std::string> Command(std::vector<std::string> args) const
    {
        args.insert(args.begin(), harness::Bin("kestwatch"));
        return args;
    }
    // The command line for a terminal: the environment, then the program and `args`.
    std::string Shell(const std::string& args) const
    {
        std::string line = "exec env";
        for (const std::string& var : Env())
            line += " " + var;
        return line + " " + harness::Bin("kestwatch") + " " + args;
    }
    std::string Port() const { return machine.dir.Path("lpt1"); }
    // The line a detached kestwatch on lpt1 logs once it has taken the port.
    std::string StartLine() const
    {
        return "kestwatch " KEST_PROGRAM_VERSION " started on port LPT1 (" + Port() +
               "), forwarding to printer lp of server 127.0.0.1, settings " + machine.dir.Path("kest.ini") +
               ", job numbers " + JobNumbersSaid() + "\n";
    }
    // How the start line names the job numbers of the fixture's profile, which names none:
    // the host's file, where this machine has it.
    static std::string JobNumbersSaid()
    {
        const std::string file = "/var/lib/kest/jobnumber";  // kDefaultJobNumberFile
        if (::access(file.c_str(), W_OK) == 0)
            return "shared in " + file;
        return "counted by this kestwatch alone (" + file + ": " + std::strerror(errno) + ")";
    }
    // What `watch` wrote on standard error after its start line.
    static std::string Messages(harness::Process& watch)
    {
        std::string err = watch.ErrSoFar();
        if (err.rfind("kestwatch ", 0) == 0 && err.find(" started on ") < err.find('\n'))
            err.erase(0, err.find('\n') + 1);
        return err;
    }
    harness::Machine machine;
};

TEST_F(Kestwatch, CommandLineErrors)
{
    struct Case {
        std::vector<std::string> args;
        std::vector<std::string> unset;
        const char* out;  // expected at the start of standard output
        const char* err;
        int status = 1;
    };
    const Case cases[] = {
        {{}, {}, "\nUsage: \n  kestwatch -?\n", "No device name was specified!\n"},
        {{"-r6", "lpt1"}, {}, "\nUsage: ", "Invalid Number of retries specified!\nRespecify with 0 <= retries <= 5\n"},
        {{"-q", "31", "lpt1"}, {}, "\nUsage: ", "Invalid delay specified!\nRespecify with 0 <= delay <= 30\n"},
        {{"-f", "-b", "lpt1"}, {}, "\nUsage: ", "Cannot specify -f and -b flags together!\n"},
        {{"-b", "-f", "lpt1"}, {}, "\nUsage: ", "Cannot specify -f and -b flags together!\n"},
        {{"lpt1"}, {"KEST_PRINTER"}, "No Printer was specified!\n\nUsage: ", ""},
        {{"lpt1"}, {"KEST_SERVER"}, "No Server was specified!\n\nUsage: ", ""},
        {{"-x", "lpt1"}, {}, "\nUsage: ", "Unknown Option 'x'\n"},
        {{"-r2", "-?"}, {}, "\nUsage: ", ""},
    };
    for (const Case& c : cases) {
        harness::RunOptions options = Options();
        options.unset = c.unset;
        for (const std::string& name : c.unset)
            std::erase_if(options.env, [&](const std::string& var) { return var.rfind(name + "=", 0) == 0; });
        harness::RunResult r = harness::Run(Command(c.args), options);
        SCOPED_TRACE(testing::PrintToString(c.args));
        EXPECT_EQ(r.status, c.status);
        EXPECT_EQ(r.out.rfind(c.out, 0), 0u) << r.out;
        EXPECT_EQ(r.err, c.err);
    }
    harness::RunResult help = harness::Run(Command({"-r2", "-?"}), Options());
    EXPECT_NE(help.out.find("\t\t-n          Disable beep when errors displayed\n"), std::string::npos);
    EXPECT_NE(help.out.find("\t\t            Default = 2 retries\n"), std::string::npos);
    harness::RunResult defaults = harness::Run(Command({"-?"}), Options());
    EXPECT_NE(defaults.out.find("\t\t            Default = 3 retries\n"), std::string::npos) << defaults.out;
    EXPECT_NE(defaults.out.find("\t\t            Default = 10 seconds\n"), std::string::npos) << defaults.out;
    EXPECT_NE(help.out.find("[-p<printer>] [-s<server>] <device>\n\n\tdevice  - Parallel port to monitor"),
              std::string::npos);
}

TEST_F(Kestwatch, PrintedJobsReachTheServer)
{
    harness::RecordingServer recorder;
    {
        harness::Process watch(Command({"-q0", "lpt1"}), Options());
        ASSERT_TRUE(PrintToPort(Port(), "A\r\nB\r"));
        ASSERT_TRUE(recorder.WaitForJobs(1));
        ASSERT_TRUE(PrintToPort(Port(), "\nC"));
        ASSERT_TRUE(recorder.WaitForJobs(2)) << watch.ErrSoFar();
    }
    harness::Process binary(Command({"-b", "-q0", "lpt1"}), Options());
    ASSERT_TRUE(PrintToPort(Port(), "A\r\nB"));
    ASSERT_TRUE(recorder.WaitForJobs(3));
    std::vector<harness::ReceivedJob> jobs = recorder.Jobs();
    EXPECT_EQ(jobs[0].files['\3'], "A\nB\r") << "text mode: CR LF stored as LF";
    EXPECT_EQ(jobs[1].files['\3'], "\nC") << "a job ends at its close: nothing joins the next";
    EXPECT_EQ(jobs[2].files['\3'], "A\r\nB") << "binary mode";
    EXPECT_NE(jobs[0].files['\2'].find("\nfdfs"), std::string::npos);
    EXPECT_NE(jobs[2].files['\2'].find("\nldfs"), std::string::npos);
    EXPECT_NE(jobs[0].files['\2'].find("\nJLPT1-job1\n"), std::string::npos) << "named by its port and number";
    EXPECT_NE(jobs[1].files['\2'].find("\nNLPT1-job2\n"), std::string::npos);
    EXPECT_GE(jobs[0].peerport, 721);
    EXPECT_LE(jobs[0].peerport, 731);
    // Detached, it logs its start, each job it sent and, when stopped, its stop.
    const std::string sent = "job LPT1-job1 sent: 4 bytes to printer lp of server 127.0.0.1, job number " +
                             jobs[2].subcommands.at(0).substr(jobs[2].subcommands[0].find(" dfs") + 4, 3) + "\n";
    EXPECT_TRUE(WaitUntil([&] { return binary.ErrSoFar() == StartLine() + sent; })) << binary.ErrSoFar();
    EXPECT_EQ(binary.Stop().err, StartLine() + sent + "kestwatch stopped on port LPT1\n");
}

TEST_F(Kestwatch, EveryLineOnAJournalStreamHasItsPriority)
{
    // The journal's stream is a file here: JOURNAL_STREAM names its device and inode.
    const std::string log = machine.dir.Write("journal", "");
    struct stat info {};
    ASSERT_EQ(::stat(log.c_str(), &info), 0);
    harness::RunOptions options = Options();
    options.env.push_back("JOURNAL_STREAM=" + std::to_string(info.st_dev) + ":" + std::to_string(info.st_ino));
    harness::RecordingServer recorder;
    {
        harness::Process watch({"/bin/sh", "-c", "exec \"$0\" -q0 lpt1 lpt2 >>\"$1\" 2>&1", harness::Bin("kestwatch"), log},
                               options);
        ASSERT_TRUE(PrintToPort(Port(), "first"));
        ASSERT_TRUE(recorder.WaitForJobs(1));
        ASSERT_TRUE(WaitUntil([&] { return machine.dir.Read("journal").find(" sent: ") != std::string::npos; }));
    }
    const std::string number = recorder.Jobs()[0].subcommands.at(0).substr(recorder.Jobs()[0].subcommands[0].find(" dfs") + 4, 3);
    EXPECT_EQ(machine.dir.Read("journal"),
              "<4>WARNING: Multiple devices specified, lpt1 used!\n"
              "<5>kestwatch: settings read from " + machine.dir.Path("kest.ini") + "\n" +
              "<5>" + StartLine() +
              "<6>job LPT1-job1 sent: 5 bytes to printer lp of server 127.0.0.1, job number " + number + "\n"
              "<5>kestwatch stopped on port LPT1\n");

    // A command line it refuses: the error lines too.
    machine.dir.Write("journal", "");
    harness::Run({"/bin/sh", "-c", "exec \"$0\" -r6 lpt1 >>\"$1\" 2>&1", harness::Bin("kestwatch"), log}, options);
    EXPECT_EQ(machine.dir.Read("journal").rfind("<3>Invalid Number of retries specified!\n"
                                                "<3>Respecify with 0 <= retries <= 5\n",
                                                0),
              0u)
        << machine.dir.Read("journal");
}

TEST_F(Kestwatch, WithAQueueAndNoRetriesOneAttemptAtTheClose)
{
    machine.dir.Write("kest.ini", kQueueProfile);
    harness::Process watch(Command({"-r0", "-q1", "lpt1"}), Options());
    ASSERT_TRUE(PrintToPort(Port(), "refused"));
    EXPECT_TRUE(WaitUntil([&] { return watch.ErrSoFar().find("Unable to connect") != std::string::npos; }));
    std::this_thread::sleep_for(std::chrono::seconds(3));
    EXPECT_EQ(Messages(watch), "Unable to connect\njob LPT1-job1 dropped without being sent: couldn't contact server\n")
        << "one attempt, then the job is gone";
}

TEST_F(Kestwatch, JobIsNamedAfterTheDocumentTheQueuePrints)
{
    machine.dir.Write("kest.ini", kQueueProfile);
    harness::RunOptions options = Options();
    harness::RunResult added = harness::Run({harness::Bin("spoolctl"), "add", "OFFICE", "--document",
                                             "C:\\REPORTS\\MAY.TXT", "--status", "3"}, options);
    ASSERT_EQ(added.status, 0) << added.err;
    harness::RecordingServer recorder;
    harness::Process watch(Command({"lpt1"}), options);
    ASSERT_TRUE(PrintToPort(Port(), "monthly figures\n"));
    ASSERT_TRUE(recorder.WaitForJobs(1)) << "with a queue the job is sent at its close";
    std::string control = recorder.Jobs()[0].files['\2'];
    EXPECT_NE(control.find("\nJMAY.TXT\n"), std::string::npos) << control;
    EXPECT_NE(control.find("\nNMAY.TXT\n"), std::string::npos) << control;
}

TEST_F(Kestwatch, PortsThatCannotBeTaken)
{
    harness::RunResult bogus = harness::Run(Command({"bogus"}), Options());
    EXPECT_EQ(bogus.status, 1);
    EXPECT_EQ(bogus.err,
              "Unable to open device \\dev\\bogus: no such port (LPT1-LPT9, COM1-COM9, or a [PORTS] entry of kest.ini).\n");

    harness::Process first(Command({"lpt1", "lpt2"}), Options());
    ASSERT_TRUE(WaitUntil([&] { return first.OutSoFar().find("WARNING") != std::string::npos; }));
    EXPECT_EQ(first.OutSoFar().rfind("WARNING: Multiple devices specified, lpt1 used!\n", 0), 0u) << first.OutSoFar();
    std::this_thread::sleep_for(std::chrono::milliseconds(700));
    harness::RunResult second = harness::Run(Command({"LPT1"}), Options());
    EXPECT_EQ(second.status, 1);
    EXPECT_EQ(second.err, "Unable to monitor device \\dev\\LPT1: another monitor holds " + machine.dir.Path("lpt1") + ".\n");
}

TEST_F(Kestwatch, StopsOnAnUnknownSectionButLeavesTheServersKeysToIt)
{
    machine.dir.Write("kest.ini", "[DEVICES]\nLPT1=lpt1\n[KESTWACH]\nServer=x\n");
    harness::RunResult unknown = harness::Run(Command({"lpt1"}), Options());
    EXPECT_EQ(unknown.status, 1);
    EXPECT_EQ(unknown.err, "kestwatch: " + machine.dir.Path("kest.ini") + ":3: unknown section [KESTWACH]\n");

    // Its own sections are judged, and their values read once at the start.
    const std::string file = machine.dir.Path("kest.ini");
    struct Case {
        const char* profile;
        std::string err;
    } cases[] = {
        {"[KESTWATCH]\nStreams=yes\n", "kestwatch: " + file + ":4: unknown key Streams= in [KESTWATCH]\n"},
        {"[CLIENT]\nPort=800\n", "kestwatch: " + file + ":4: unknown key Port= in [CLIENT]\n"},
        {"[KESTWATCH]\nStream=maybe\n", "kestwatch: " + file + ": [KESTWATCH] Stream=maybe is neither yes nor no\n"},
        {"[CLIENT]\nPorts=800-\n",
         "kestwatch: " + file + ": [CLIENT] Ports=800- is no range of ports from 1 to 1023 (first-last, such as 721-731)\n"},
    };
    for (const auto& c : cases) {
        machine.dir.Write("kest.ini", std::string("[DEVICES]\nLPT1=lpt1\n") + c.profile);
        harness::RunResult refused = harness::Run(Command({"lpt1"}), Options());
        EXPECT_EQ(refused.status, 1) << c.profile;
        EXPECT_EQ(refused.err, c.err);
    }

    machine.dir.Write("kest.ini", "[DEVICES]\nLPT1=lpt1\n[VANT]\nAlow=127.0.0.1\n");
    harness::Process watch(Command({"lpt1"}), Options());
    const std::string started = "kestwatch: settings read from " + machine.dir.Path("kest.ini") + "\n";
    EXPECT_TRUE(WaitUntil([&] { return watch.OutSoFar().find(started) != std::string::npos; })) << watch.ErrSoFar();
}

TEST_F(Kestwatch, ForwardingThreadThatCannotStartEndsTheProgram)
{
#if defined(__SANITIZE_THREAD__)
    GTEST_SKIP() << "the thread sanitizer needs a thread of its own";
#endif
    constexpr const char* kPrlimit = "/usr/bin/prlimit";
    if (geteuid() != 0 || access(kPrlimit, X_OK) != 0)
        GTEST_SKIP() << "needs root and prlimit to run as a user allowed one task";
    // As a user that may run one task only, the forwarding thread cannot be made.
    harness::RunOptions options = Options();
    options.uid = 65534;
    options.env.push_back("ASAN_OPTIONS=detect_leaks=0");  // the leak check's own task could not start either
    std::vector<std::string> args = Command({"lpt1"});
    args.insert(args.begin(), {kPrlimit, "--nproc=1"});
    harness::RunResult r = harness::Run(args, options);
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, "Unable to start the forwarding thread.\n");
}

TEST_F(Kestwatch, ScreenWithMoreJobsThanRows)
{
    if (!monitortest::HaveTerminal())
        GTEST_SKIP() << "tmux is not installed";
    Terminal term(Shell("-n -q5 -r5 lpt1"), 25, 80);
    ASSERT_TRUE(term.started);
    ASSERT_TRUE(WaitUntil([&] { return term.Screen()[0].find("Job") != std::string::npos; }));
    EXPECT_EQ(term.Pane("#{cursor_flag}"), "0") << "the cursor is hidden";
    // Thirty jobs, one at a time: each shows as being captured on row 3 while its writer is
    // open, and moves on to wait for the (refusing) server when the writer closes.
    for (int i = 0; i < 30; ++i) {
        int fd = -1;
        ASSERT_TRUE(WaitUntil([&] { return (fd = ::open(Port().c_str(), O_WRONLY | O_NONBLOCK)) >= 0; }));
        ASSERT_EQ(::write(fd, "x", 1), 1);
        EXPECT_TRUE(WaitUntil([&] { return term.Screen()[2].find("-spooling") != std::string::npos; })) << i;
        ::close(fd);
        EXPECT_TRUE(WaitUntil([&] { return term.Screen()[2].find("-spooling") == std::string::npos; })) << i;
    }
    std::vector<std::string> screen;
    ASSERT_TRUE(WaitUntil([&] {
        screen = term.Screen();
        return screen[24].find("ERROR: Unable to connect") != std::string::npos;
    }, 20000)) << "the message line";
    EXPECT_EQ(screen[24].find("ERROR:"), 2u) << "column 3";
    EXPECT_EQ(screen[0], "        Job             Status          Info");
    EXPECT_EQ(screen[1], "        ---             ------          ----");
    for (int row = 3; row <= 24; ++row)
        EXPECT_EQ(screen[static_cast<size_t>(row - 1)].rfind("   LPT1-job", 0), 0u) << "row " << row << ": " << screen[static_cast<size_t>(row - 1)];
    EXPECT_EQ(screen[23].substr(67), "(more...)") << "row 24 from column 68";
    EXPECT_TRUE(WaitUntil([&] { return term.Screen()[2].find("(couldn't contact server)") != std::string::npos; }))
        << term.Screen()[2];

    // Ended by a signal, the program shows the cursor again.
    std::string log = term.dir.Path("output");
    ASSERT_EQ(term.Tmux({"pipe-pane", "-t", "k", "cat > " + log}).status, 0);
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    std::string pid = term.Pane("#{pane_pid}");
    ASSERT_EQ(::kill(std::stoi(pid), SIGTERM), 0);
    ASSERT_TRUE(WaitUntil([&] { return term.Pane("#{pane_dead}") == "1"; }));
    EXPECT_TRUE(WaitUntil([&] { return term.dir.Read("output").find("\033[?25h") != std::string::npos; }, 3000));
}

TEST_F(Kestwatch, ARowIsRedrawnWhole)
{
    if (!monitortest::HaveTerminal())
        GTEST_SKIP() << "tmux is not installed";
    Terminal term(Shell("-n -q1 lpt1"), 25, 80);
    ASSERT_TRUE(term.started);
    ASSERT_TRUE(PrintToPort(Port(), "x"));
    // The job waits for the refusing server; after its first attempt row 3 counts it.
    ASSERT_TRUE(WaitUntil([&] { return term.Screen()[2].find("-pending(1)") != std::string::npos; }, 10000))
        << term.Screen()[2];
    // A job being captured takes row 3: its shorter state keeps nothing of what the row showed.
    int fd = -1;
    ASSERT_TRUE(WaitUntil([&] { return (fd = ::open(Port().c_str(), O_WRONLY | O_NONBLOCK)) >= 0; }));
    ASSERT_EQ(::write(fd, "y", 1), 1);
    std::string row;
    EXPECT_TRUE(WaitUntil([&] { return (row = term.Screen()[2]).find("1 bytes") != std::string::npos; })) << row;
    ::close(fd);
    EXPECT_EQ(row.substr(0, 11), "   LPT1-job") << row;
    EXPECT_EQ(row.substr(24), "-spooling       1 bytes") << row;
}

TEST_F(Kestwatch, RefusingServerWithDefaultRetries)
{
    if (!monitortest::HaveTerminal())
        GTEST_SKIP() << "tmux is not installed";
    // The default retries with a short delay (the default delay is shown by -?): long enough
    // that the screen, read every 100 ms, sees each attempt's message go before the next.
    constexpr int kDelayMs = 2000;
    Terminal term(Shell("-n -q2 lpt1"), 25, 80);
    ASSERT_TRUE(term.started);
    ASSERT_TRUE(PrintToPort(Port(), "refused\n"));
    // Four attempts (each shown by its message for a second), a delay apart, then the job is
    // gone from the screen.
    using Clock = std::chrono::steady_clock;
    std::vector<Clock::time_point> attempts;
    std::vector<std::string> rows;
    bool showing = false;
    Clock::time_point removed {};
    auto deadline = Clock::now() + std::chrono::seconds(60);
    while (Clock::now() < deadline) {
        std::vector<std::string> screen = term.Screen();
        bool message = screen[24].find("ERROR: Unable to connect") != std::string::npos;
        if (message && !showing)
            attempts.push_back(Clock::now());
        showing = message;
        if (!screen[2].empty() && (rows.empty() || rows.back() != screen[2]))
            rows.push_back(screen[2]);
        if (attempts.size() == 4 && screen[2].empty() && !message) {
            removed = Clock::now();
            break;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    ASSERT_EQ(attempts.size(), 4u);
    for (size_t i = 1; i < attempts.size(); ++i) {
        auto apart = std::chrono::duration_cast<std::chrono::milliseconds>(attempts[i] - attempts[i - 1]).count();
        EXPECT_GE(apart, kDelayMs) << "attempt " << i + 1;
        EXPECT_LE(apart, kDelayMs + 2500) << "attempt " << i + 1;
    }
    EXPECT_NE(removed, Clock::time_point {}) << "removed after the fourth attempt";
    bool counted = false;
    for (const std::string& row : rows)
        counted = counted || (row.rfind("   LPT1-job", 0) == 0 && row.substr(24) == "-pending(2)     (couldn't contact server)");
    EXPECT_TRUE(counted) << testing::PrintToString(rows);
    // A fifth attempt would show its message within a delay of the job's removal.
    std::string fifth;
    for (auto until = Clock::now() + std::chrono::milliseconds(kDelayMs + 2000); Clock::now() < until && fifth.empty();) {
        fifth = term.Screen()[24];
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    EXPECT_EQ(fifth, "") << "no fifth attempt";
}

TEST_F(Kestwatch, JobReachesVantByteForByte)
{
    if (access(harness::Bin("vant").c_str(), X_OK) != 0)
        GTEST_SKIP() << "vant is not built";
    // Stored, then forwarded; and sent while it is captured.
    for (const char* stream : {"", "[KESTWATCH]\nStream=yes\n"}) {
        machine.dir.Write("kest.ini", std::string("[PORTS]\nLPT1=lpt1\n[DEVICES]\nLPT2=out/lpt2.prn\n[SPOOLER]\nDirectory=spool\n") +
                                          stream);
        machine.dir.Write("out/lpt2.prn", "");  // vant makes no device file outside its spool folder
        harness::RunOptions options = Options();
        options.env.push_back("KEST_PRINTER=LPT2");
        harness::Process vant({harness::Bin("vant"), "-c", "-b"}, options);
        ASSERT_TRUE(harness::WaitForListener(515));
        harness::Process watch(Command({"-b", "-q0", "lpt1"}), options);
        std::string bytes;
        for (int i = 0; i < 300000; ++i)
            bytes += static_cast<char>((i * 131) >> 3);
        ASSERT_TRUE(PrintToPort(Port(), bytes));
        EXPECT_TRUE(WaitUntil([&] {
            return access(machine.dir.Path("out/lpt2.prn").c_str(), R_OK) == 0 &&
                   machine.dir.Read("out/lpt2.prn").size() > bytes.size();
        }, 20000)) << vant.OutSoFar() << watch.ErrSoFar();
        // The server ends each printed part with a line feed.
        EXPECT_TRUE(machine.dir.Read("out/lpt2.prn") == bytes + "\n") << "printed exactly as captured: " << stream;
        EXPECT_EQ(watch.ErrSoFar().find("Server Error"), std::string::npos) << "in one attempt: " << watch.ErrSoFar();
    }
}

TEST_F(Kestwatch, AFinishedJobIsSentAtOnceWhateverTheRetryDelay)
{
    if (access(harness::Bin("vant").c_str(), X_OK) != 0)
        GTEST_SKIP() << "vant is not built";
    machine.dir.Write("kest.ini", "[PORTS]\nLPT1=lpt1\n[DEVICES]\nLPT2=out/lpt2.prn\n[SPOOLER]\nDirectory=spool\n");
    machine.dir.Write("out/lpt2.prn", "");
    harness::RunOptions options = Options();
    options.env.push_back("KEST_PRINTER=LPT2");
    harness::Process vant({harness::Bin("vant"), "-c", "-b"}, options);
    ASSERT_TRUE(harness::WaitForListener(515));
    harness::Process watch(Command({"-b", "-q10", "lpt1"}), options);
    auto printed = [&](const std::string& text) {
        return machine.dir.Read("out/lpt2.prn").find(text) != std::string::npos;
    };
    // The first job is sent; the forwarding thread then waits on an empty list, for as long as
    // the retry delay (10 s) unless a finished job wakes it. The second job is printed the
    // moment the first reached vant, so that it comes at the start of that wait.
    ASSERT_TRUE(PrintToPort(Port(), "first job\n"));
    ASSERT_TRUE(WaitUntil([&] { return printed("first job"); }, 20000)) << watch.ErrSoFar();
    ASSERT_TRUE(PrintToPort(Port(), "second job\n"));
    const auto closed = std::chrono::steady_clock::now();
    ASSERT_TRUE(WaitUntil([&] { return printed("second job"); }, 20000, 5)) << watch.ErrSoFar();
    const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - closed);
    std::cout << "second job printed by vant " << ms.count() << " ms after the writer's close (retry delay 10000 ms)\n";
    EXPECT_LT(ms.count(), 5000) << "sent at once, not at the next look after the retry delay";
}

// What a server saw of a job sent while it was captured.
struct StreamedJob {
    std::string control;         // the control file's subcommand line and text
    std::string dataline;        // the data file's subcommand line
    std::string data;
    bool ended = false;          // the client closed its side after the data
};

// Serves one streamed job on `c` into `job`: control file first, then a data file of count 0 up
// to the client's close; `dataSeen` is set at its first octet. With `refuseData` the data file
// is refused instead.
void ServeStreamed(harness::Conn& c, StreamedJob& job, std::atomic<bool>& dataSeen, bool refuseData)
{
    const std::string ack(1, '\0');
    c.ReadLine();
    c.Send(ack);
    job.control = c.ReadLine();
    c.Send(ack);
    size_t length = job.control.size() > 1 ? std::stoul(job.control.substr(1)) : 0;
    job.control += c.ReadN(length + 1);
    c.Send(ack);
    job.dataline = c.ReadLine();
    if (refuseData) {
        c.Send("\1");
        c.PeerClosed();
        return;
    }
    c.Send(ack);
    job.data = c.ReadN(1);
    dataSeen = !job.data.empty();
    job.data += c.ReadAll();
    job.ended = true;
    c.Send(ack);
    c.PeerClosed();
}

TEST_F(Kestwatch, StreamedJobIsSentWhileItIsCaptured)
{
    machine.dir.Write("kest.ini", "[PORTS]\nLPT1=lpt1\n[KESTWATCH]\nStream=yes\n");
    StreamedJob job;
    std::atomic<bool> dataSeen {false};
    harness::ScriptedServer server(515, [&](harness::Conn& c) { ServeStreamed(c, job, dataSeen, false); });
    harness::Process watch(Command({"-b", "-q0", "lpt1"}), Options());

    // The port stays open while the first part reaches the server.
    int fd = -1;
    ASSERT_TRUE(WaitUntil([&] { return (fd = ::open(Port().c_str(), O_WRONLY | O_NONBLOCK)) >= 0; }));
    fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) & ~O_NONBLOCK);
    const std::string first(1 << 20, 'a'), second(300000, 'b');
    ASSERT_EQ(::write(fd, first.data(), first.size()), static_cast<ssize_t>(first.size()));
    EXPECT_TRUE(WaitUntil([&] { return dataSeen.load(); }, 20000)) << "sent while the port is still open";
    ASSERT_EQ(::write(fd, second.data(), second.size()), static_cast<ssize_t>(second.size()));
    ::close(fd);

    ASSERT_TRUE(WaitUntil([&] { return server.Connections() == 1 && job.ended; }, 20000)) << watch.ErrSoFar();
    EXPECT_TRUE(std::regex_match(job.control, std::regex("\x02[0-9]+ cfs[0-9]{3}127\\.0\\.0\\.1\n(.|\n)*")))
        << testing::PrintToString(job.control);
    EXPECT_TRUE(std::regex_search(job.control, std::regex("\nJLPT1-job[0-9]+\n"))) << "named as it was then";
    EXPECT_TRUE(std::regex_match(job.dataline, std::regex("\x03" "0 dfs[0-9]{3}127\\.0\\.0\\.1\n")))
        << testing::PrintToString(job.dataline);
    EXPECT_TRUE(job.data == first + second) << job.data.size();
}

TEST_F(Kestwatch, FailedStreamIsSentFromTheCapturedFile)
{
    // A server that does not take a data file of unknown length gets the job as any other:
    // one that refuses the count 0, and one that takes it, reads the first octet as the end of
    // an empty data file and refuses the job then (as CUPS's cups-lpd does), while the data is
    // on its way. Either way the refusal is the cause shown, never a bare "Unable to transmit: ".
    machine.dir.Write("kest.ini", "[PORTS]\nLPT1=lpt1\n[KESTWATCH]\nStream=yes\n");
    for (bool refuseAtFirstOctet : {false, true}) {
        SCOPED_TRACE(refuseAtFirstOctet ? "refused at the first octet" : "refused at the announcement");
        StreamedJob refused;
        std::string data;
        std::atomic<bool> dataSeen {false};
        std::atomic<bool> taken {false};  // the second connection's job acknowledged whole
        int connection = 0;
        harness::ScriptedServer server(515, [&](harness::Conn& c) {
            const std::string ack(1, '\0');
            if (++connection == 1 && !refuseAtFirstOctet)
                return ServeStreamed(c, refused, dataSeen, true);
            c.ReadLine();
            c.Send(ack);
            std::string line = c.ReadLine();
            c.Send(ack);
            if (connection == 1) {  // the control file, then the data file of count 0
                c.ReadN(std::stoul(line.substr(1)) + 1);
                c.Send(ack);
                c.ReadLine();
                c.Send(ack);
                c.ReadN(1);
                c.Send("\1");
                return;
            }
            data = c.ReadN(std::stoul(line.substr(1)));
            c.ReadN(1);
            c.Send(ack);
            line = c.ReadLine();
            c.Send(ack);
            c.ReadN(std::stoul(line.substr(1)) + 1);
            c.Send(ack);
            taken = true;
            c.PeerClosed();
        });
        harness::Process watch(Command({"-b", "-q0", "lpt1"}), Options());
        const std::string bytes(700000, 'x');
        ASSERT_TRUE(PrintToPort(Port(), bytes));
        // Until the job's last acknowledgement: kestwatch is stopped at the end of the round, and
        // one stopped while its control file is on the way leaves the server without it.
        ASSERT_TRUE(WaitUntil([&] { return server.Connections() == 2 && taken.load(); }, 20000))
            << watch.ErrSoFar();
        EXPECT_TRUE(data == bytes);
        EXPECT_FALSE(dataSeen.load());
        const std::string said = Messages(watch);
        EXPECT_NE(said.find("Server Error\n: Server cannot open or write to printer\nUnable to transmit: refused by the server\n"),
                  std::string::npos)
            << "the server's refusal is the cause shown: " << said;
        EXPECT_FALSE(std::regex_search(said, std::regex("Unable to transmit: *\n"))) << said;
    }
}

// Descriptors of process `pid` that lead into `folder`: its captured jobs' unnamed files.
int FilesInto(pid_t pid, const std::string& folder)
{
    int n = 0;
    std::error_code ec;
    for (const auto& entry : std::filesystem::directory_iterator("/proc/" + std::to_string(pid) + "/fd", ec)) {
        std::string target = std::filesystem::read_symlink(entry.path(), ec).string();
        if (!ec && target.rfind(folder + "/", 0) == 0)
            ++n;
    }
    return n;
}

TEST_F(Kestwatch, NoTemporaryFileIsLeftAfterAJobOrAFailure)
{
    std::string tmp = machine.dir.Path("tmp");
    std::filesystem::create_directories(tmp);
    harness::RunOptions options = Options();
    options.env.push_back("TMPDIR=" + tmp);
    harness::Process watch(Command({"-b", "-r0", "-q0", "lpt1"}), options);
    std::string job(3 << 20, 'j');
    {
        harness::RecordingServer recorder;
        ASSERT_TRUE(PrintToPort(Port(), job));
        ASSERT_TRUE(recorder.WaitForJobs(1)) << watch.ErrSoFar();
        EXPECT_EQ(recorder.Jobs()[0].datasize, job.size());
        EXPECT_TRUE(WaitUntil([&] { return FilesInto(watch.Pid(), tmp) == 0; })) << "closed once sent";
    }
    // No server: two attempts fail, then the job is dropped, and its file with it.
    ASSERT_TRUE(PrintToPort(Port(), job));
    EXPECT_TRUE(WaitUntil([&] { return watch.ErrSoFar().find("Unable to connect") != std::string::npos; }));
    EXPECT_TRUE(WaitUntil([&] { return FilesInto(watch.Pid(), tmp) == 0; }, 10000)) << watch.ErrSoFar();
    EXPECT_TRUE(std::filesystem::is_empty(tmp)) << "the files never had a name";
}

TEST_F(Kestwatch, AFullDiskDropsTheJobAndTheNextIsSent)
{
    if (access("/usr/bin/unshare", X_OK) != 0 || geteuid() != 0)
        GTEST_SKIP() << "needs root and unshare for a small file system of its own";
    // The program runs in a mount namespace of its own, with a 1 MiB tmpfs as its TMPDIR.
    std::string tmp = machine.dir.Path("small");
    std::filesystem::create_directories(tmp);
    std::string line = "mount -t tmpfs -o size=1m kesttmp " + tmp + " && exec env TMPDIR=" + tmp;
    for (const std::string& var : Env())
        line += " " + var;
    line += " " + harness::Bin("kestwatch") + " -b -q0 lpt1";
    harness::RecordingServer recorder;
    harness::Process watch({"/usr/bin/unshare", "-m", "/bin/sh", "-c", line}, Options());
    ASSERT_TRUE(PrintToPort(Port(), std::string(3 << 20, 'x'))) << watch.ErrSoFar();
    EXPECT_TRUE(WaitUntil([&] { return watch.ErrSoFar().find("Unable to store job: ") != std::string::npos; }))
        << watch.ErrSoFar();
    // A writer that comes before the job has ended would join it: wait for its end, when the
    // job is dropped and its file closed.
    EXPECT_TRUE(WaitUntil([&] { return FilesInto(watch.Pid(), tmp) == 0; }));
    ASSERT_TRUE(PrintToPort(Port(), "next job"));
    ASSERT_TRUE(recorder.WaitForJobs(1)) << watch.ErrSoFar();
    std::vector<harness::ReceivedJob> jobs = recorder.Jobs();
    ASSERT_EQ(jobs.size(), 1u) << "the job that did not fit was never sent";
    EXPECT_EQ(jobs[0].files['\3'], "next job");
    const std::regex said("Unable to store job: No space left on device\n"
                          "job LPT1-job1 dropped without being sent: it could not be stored whole\n"
                          "job LPT1-job2 sent: 8 bytes to printer lp of server 127\\.0\\.0\\.1, job number [0-9]{3}\n");
    EXPECT_TRUE(WaitUntil([&] { return std::regex_match(Messages(watch), said); })) << Messages(watch);
}

}  // namespace
