// The vant program end to end: secure mode, clients that give up early, a start without
// standard output, and the two ways of being handed a connection (inetd's descriptors 0-2, a
// socket unit's descriptor 3).
#include <arpa/inet.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include "server_support.h"
#include "spool_support.h"

namespace {

using vanttest::JobScript;
using vanttest::kExampleControl;
using vanttest::kExampleData;

const std::string kServed(6, '\0');

// Run options with the machine's environment.
harness::RunOptions Options(const vanttest::DeviceMachine& machine)
{
    harness::RunOptions options;
    options.env = machine.machine.Env();
    return options;
}

TEST(Vant, SecureModeServesOnlyReservedPorts)
{
    KEST_REQUIRE_PRIVATE_NETWORK();
    vanttest::DeviceMachine machine;
    auto vant = vanttest::StartVant(machine, {"-s", "-c", "-b"});
    ASSERT_NE(vant, nullptr);
    const std::string job = JobScript(kExampleControl, kExampleData);
    for (const char* port : {"720", "732", "40000"})
        EXPECT_EQ(vanttest::TcpExchange(job, std::atoi(port)),
                  "\1host 127.0.0.1 may print here only from the ports 721-731, not " + std::string(port) + "\n" +
                      std::string(1, '\0'));
    EXPECT_EQ(machine.Printed(), "");
    EXPECT_EQ(vanttest::TcpExchange(job, 721), kServed);
    EXPECT_EQ(vanttest::TcpExchange(job, 731), kServed);
    const std::string two = vanttest::CrLf(kExampleData + "\n" + kExampleData + "\n");
    EXPECT_EQ(machine.WaitForPrinted(two.size()), two);
    EXPECT_EQ(vanttest::AfterStart(vant->ErrSoFar()), "");
}

TEST(Vant, JobOfAClientThatClosedEarlyIsNotPrinted)
{
    KEST_REQUIRE_PRIVATE_NETWORK();
    vanttest::DeviceMachine machine;
    auto vant = vanttest::StartVant(machine, {"-c", "-b"});
    ASSERT_NE(vant, nullptr);
    const std::string job = JobScript(kExampleControl, kExampleData);
    // Cut after the data's announcement, inside the data, before the control file's end octet.
    for (size_t cut : {size_t(6), job.size() / 2, job.size() - 1})
        EXPECT_EQ(vanttest::TcpExchange(job.substr(0, cut)).back(), '\0') << cut;
    {
        // A client that goes away without closing: its connection ends after the idle limit
        // at the latest, and the server serves the next one. (A reset connection is shown here.)
        harness::Conn conn(harness::ConnectTo(515));
        conn.Send(job.substr(0, job.size() / 2));
        linger reset {1, 0};
        ::setsockopt(conn.Fd(), SOL_SOCKET, SO_LINGER, &reset, sizeof reset);
    }
    EXPECT_EQ(machine.Printed(), "");
    EXPECT_EQ(vanttest::TcpExchange(job), kServed);
    const std::string page = vanttest::CrLf(kExampleData + "\n");
    EXPECT_EQ(machine.WaitForPrinted(page.size()), page);
}

TEST(Vant, PrinterThatGoesAwayMidJobIsReportedAndServingGoesOn)
{
    KEST_REQUIRE_PRIVATE_NETWORK();
    // LPT3 is a FIFO whose reader takes a few octets and goes away: the writes after that fail
    // (EPIPE, never SIGPIPE), are reported, and the server serves the next job.
    vanttest::DeviceMachine machine("LPT3=out/pipe\n");
    ::mkdir(machine.Path("out").c_str(), 0755);
    ASSERT_EQ(::mkfifo(machine.Path("out/pipe").c_str(), 0600), 0);
    auto vant = vanttest::StartVant(machine, {"-c", "-b"});
    ASSERT_NE(vant, nullptr);
    int reader = ::open(machine.Path("out/pipe").c_str(), O_RDONLY | O_NONBLOCK);
    ASSERT_GE(reader, 0);
    std::thread printer([reader] {
        char some[16];
        for (int i = 0; i < 200 && ::read(reader, some, sizeof some) <= 0; ++i)
            ::usleep(10 * 1000);
        ::close(reader);
    });
    EXPECT_EQ(vanttest::TcpExchange(JobScript(kExampleControl, std::string(1 << 20, 'p'), "LPT3")), kServed);
    printer.join();
    EXPECT_EQ(vanttest::TcpExchange(JobScript(kExampleControl, kExampleData)), kServed);
    const std::string page = vanttest::CrLf(kExampleData + "\n");
    EXPECT_EQ(machine.WaitForPrinted(page.size()), page);
    // One line says what happened, in plain words beside the system's.
    const std::string error = " (letter.txt) failed on LPT3 and stays queued: printer LPT3 stopped taking data: its reader "
                              "went away (Broken pipe)\n";
    auto console = [&] { return vant->OutSoFar() + vant->ErrSoFar(); };
    harness::WaitUntil([&] { return console().find(error) != std::string::npos; }, harness::kWaitMs, 10);
    EXPECT_NE(console().find(error), std::string::npos) << console();
    EXPECT_EQ(harness::Occurrences(console(), "failed on LPT3"), 1u) << console();
    EXPECT_EQ(console().find("Error printing"), std::string::npos) << console();
}

TEST(Vant, StartedWithoutStandardOutputKeepsTheConsoleOffTheWire)
{
    KEST_REQUIRE_PRIVATE_NETWORK();
    // Standard input and output closed: the listening socket and the first client would take
    // descriptors 0 and 1, and the console line would reach the client among its replies.
    vanttest::DeviceMachine machine;
    std::string etc = "ETC=" + machine.machine.Etc();
    std::string vant = harness::Bin("vant");
    pid_t pid = ::fork();
    if (pid == 0) {
        ::close(0);
        ::close(1);
        ::putenv(etc.data());
        ::execl(vant.c_str(), vant.c_str(), "-c", "-b", static_cast<char*>(nullptr));
        ::_exit(127);
    }
    if (harness::WaitForListener(515)) {
        EXPECT_EQ(vanttest::TcpExchange(JobScript(kExampleControl, kExampleData)), kServed);
        const std::string page = vanttest::CrLf(kExampleData + "\n");
        EXPECT_EQ(machine.WaitForPrinted(page.size()), page);
    } else {
        ADD_FAILURE() << "vant does not listen";
    }
    ::kill(pid, SIGTERM);
    ::waitpid(pid, nullptr, 0);
}

TEST(Vant, InheritedConnections)
{
    KEST_REQUIRE_PRIVATE_NETWORK();
    vanttest::DeviceMachine machine;
    const std::string job = JobScript(kExampleControl, kExampleData);
    const std::string page = vanttest::BannerPage("pc1", "joe", "report", "") +
                             vanttest::CrLf(kExampleControl + "\n" + kExampleData + "\n");

    // inetd: the socket is also standard output, so console messages go to the system log and
    // the client sees nothing but the protocol's octets.
    vanttest::Inherited inetd = vanttest::ServeInherited(machine, 0, job);
    EXPECT_EQ(inetd.replies, kServed);
    EXPECT_EQ(inetd.status, 0);
    EXPECT_EQ(machine.Printed(), page);

    // A socket unit's descriptor 3, standard input closed: the first output opened is
    // descriptor 0, which is a good one.
    vanttest::Inherited unit = vanttest::ServeInherited(machine, 3, job);
    EXPECT_EQ(unit.replies, kServed);
    EXPECT_EQ(vanttest::WithoutPrintedLines(unit.console),
              "Print request from joe@pc1 for file letter.txt received: job 100002 for LPT1, 22 octets.\n");
    EXPECT_EQ(unit.status, 0);
    EXPECT_EQ(machine.Printed(), page + page);

    // The profile's choices hold for an inherited connection too: data only.
    vanttest::DeviceMachine dataOnly("[VANT]\nControlFile=no\nBanner=no\n");
    vanttest::Inherited plain = vanttest::ServeInherited(dataOnly, 3, job);
    EXPECT_EQ(plain.replies, kServed);
    EXPECT_EQ(dataOnly.Printed(), vanttest::CrLf(kExampleData + "\n"));

    harness::RunResult bad = harness::Run({harness::Bin("vant"), "99"}, Options(machine));
    EXPECT_EQ(bad.status, 1);
    EXPECT_EQ(bad.err, "vant: inherited socket: Socket operation on non-socket \n");

    // A socket unit without Accept=yes hands over its listening socket: refused as well.
    int listening = ::socket(AF_INET, SOCK_STREAM, 0);  // inherited by the program
    ASSERT_EQ(::listen(listening, 1), 0);
    harness::RunResult unconnected = harness::Run({harness::Bin("vant"), std::to_string(listening)}, Options(machine));
    ::close(listening);
    EXPECT_EQ(unconnected.status, 1);
    EXPECT_EQ(unconnected.err, "vant: inherited socket: Socket is not connected \n");
}

TEST(Vant, StartFailures)
{
    KEST_REQUIRE_PRIVATE_NETWORK();
    vanttest::DeviceMachine machine;
    auto first = vanttest::StartVant(machine);
    ASSERT_NE(first, nullptr);
    harness::RunResult second = harness::Run({harness::Bin("vant")}, Options(machine));
    EXPECT_EQ(second.status, 3);
    EXPECT_EQ(second.err, "Bind(): Address already in use \n");

    machine.machine.dir.Write("services", "telnet 23/tcp\n");
    harness::RunResult noservice = harness::Run({harness::Bin("vant")}, Options(machine));
    EXPECT_EQ(noservice.status, 1);
    EXPECT_EQ(noservice.err.substr(0, 36), "vant: tcp/printer: unknown service\n:");

    harness::RunResult refused = harness::Run({harness::Bin("vant"), "x"}, Options(machine));
    EXPECT_EQ(refused.status, 1);
    EXPECT_EQ(refused.err, "Unknown Option 'x'\n");
}

// The administrator's sub-commands: the queue listed, a job dropped by number, and the failed
// jobs printed by "vant --retry" (what vant-retry.timer runs each minute for the socket unit)
// once the device takes data again, without a new job.
TEST(Vant, QueueCommandsListDropAndRetryFailedJobs)
{
    vanttest::DeviceMachine machine("[VANT]\nControlFile=no\nBanner=no\n");  // the retry prints as vant does
    const std::string first = vanttest::LeaveFailedJob("joe", "letter.txt", "first job\n");
    const std::string second = vanttest::LeaveFailedJob("ann", "notes.txt", "second job\n");
    const std::string firstNumber = std::to_string(QueuedJobNumber(first));
    const std::string secondNumber = std::to_string(QueuedJobNumber(second));
    auto vant = [&machine](std::vector<std::string> args) {
        args.insert(args.begin(), harness::Bin("vant"));
        return harness::Run(args, Options(machine));
    };

    harness::RunResult jobs = vant({"--jobs"});
    EXPECT_EQ(jobs.status, 0) << jobs.err;
    EXPECT_NE(jobs.out.find(firstNumber + "  joe       letter.txt            LPT1              10  " +
                            vanttest::QueuedTimeOf(QueuedJobNumber(first)) +
                            "  Failed: Error printing Data File: the device took no data for 60 s\n"),
              std::string::npos)
        << jobs.out;
    EXPECT_NE(jobs.out.find(secondNumber + "  ann "), std::string::npos) << jobs.out;

    harness::RunResult dropped = vant({"--drop", secondNumber, "999999"});
    EXPECT_EQ(dropped.status, 1);
    EXPECT_EQ(dropped.out, "Job " + secondNumber + " (notes.txt) of ann removed from the queue.\n");
    EXPECT_EQ(dropped.err, "vant: no job 999999 in the queue\n");

    harness::RunResult retried = vant({"--retry"});
    EXPECT_EQ(retried.status, 0) << retried.err;
    EXPECT_EQ(machine.Printed(), "first job\n\n");
    EXPECT_EQ(vanttest::FilesIn(machine.Path("spool/queue")), 0);
    EXPECT_EQ(vant({"--jobs"}).out.find("letter.txt"), std::string::npos);

    // A job for a CUPS queue: its device column as wide as its name. While cupsd does not
    // answer, a retry fails again and says so.
    const std::string cups = vanttest::LeaveFailedJob("joe", "memo.txt", "memo\n", "cups:office");
    const std::string cupsNumber = std::to_string(QueuedJobNumber(cups));
    jobs = vant({"--jobs"});
    EXPECT_NE(jobs.out.find(" JobID  Owner     File Name             Device             Size  Time                 Status\n"),
              std::string::npos)
        << jobs.out;
    EXPECT_NE(jobs.out.find(cupsNumber + "  joe       memo.txt              cups:office           5  " +
                            vanttest::QueuedTimeOf(QueuedJobNumber(cups)) + "  Failed: "),
              std::string::npos)
        << jobs.out;
    harness::RunOptions noCups = Options(machine);
    noCups.env.push_back("CUPS_SERVER=" + machine.Path("no-cupsd.sock"));
    retried = harness::Run({harness::Bin("vant"), "--retry"}, noCups);
    EXPECT_EQ(retried.status, 1) << retried.out << retried.err;
    EXPECT_NE(retried.err.find("vant: 1 job failed again and stays queued\n"), std::string::npos) << retried.err;

    // A user who may not read the queue is told so, with status 1, not shown an empty one.
    if (::geteuid() == 0) {
        harness::RunOptions nobody = Options(machine);
        nobody.uid = 65534;
        ::chmod(machine.machine.Etc().c_str(), 0755);
        ::chmod(machine.Path("spool").c_str(), 0750);
        for (const std::vector<std::string>& command : {std::vector<std::string> {"--jobs"}, {"--retry"}, {"--drop", cupsNumber}}) {
            std::vector<std::string> argv = {harness::Bin("vant")};
            argv.insert(argv.end(), command.begin(), command.end());
            harness::RunResult refused = harness::Run(argv, nobody);
            EXPECT_EQ(refused.status, 1) << command[0];
            EXPECT_EQ(refused.err.rfind("vant: cannot ", 0), 0u) << command[0] << ": " << refused.err;
            EXPECT_NE(refused.err.find(" the job queue " + machine.Path("spool/queue") + ": Permission denied\n"),
                      std::string::npos)
                << refused.err;
        }
    }

    harness::RunResult nothing = vant({"--drop"});
    EXPECT_EQ(nothing.status, 1);
    EXPECT_EQ(nothing.err.substr(0, 12), "Usage: vant ");
}

}  // namespace

namespace {

TEST(Vant, LogsItsStartRefusalsAndStopWithTheirPriorityOnAJournalStream)
{
    KEST_REQUIRE_PRIVATE_NETWORK();
    vanttest::DeviceMachine machine;
    // The journal's stream is a file here: JOURNAL_STREAM names its device and inode.
    const std::string log = machine.machine.dir.Write("journal", "");
    struct stat info {};
    ASSERT_EQ(::stat(log.c_str(), &info), 0);
    harness::RunOptions options = Options(machine);
    options.env.push_back("JOURNAL_STREAM=" + std::to_string(info.st_dev) + ":" + std::to_string(info.st_ino));
    harness::Process vant({"/bin/sh", "-c", "exec \"$0\" -c -b >>\"$1\" 2>&1", harness::Bin("vant"), log}, options);
    ASSERT_TRUE(harness::WaitForListener(515));
    EXPECT_EQ(vanttest::TcpExchange("\2lp\n"), vanttest::kInvalid);
    EXPECT_EQ(vanttest::TcpExchange(JobScript(kExampleControl, kExampleData)), kServed);
    EXPECT_TRUE(harness::WaitUntil([&] { return machine.Printed() == vanttest::CrLf(kExampleData + "\n"); }));
    EXPECT_EQ(vant.Stop().status, 0);
    EXPECT_EQ(vanttest::WithoutPrintedLines(machine.machine.dir.Read("journal")),
              "<6>" + machine.StartLine() + "<5>vant " KEST_PROGRAM_VERSION " started, listening on *:515\n"
                  "<4>Print request from 127.0.0.1 for printer lp refused: invalid printer name.\n"
                  "<6>Print request from joe@pc1 for file letter.txt received: job 100001 for LPT1, 22 octets.\n"
                  "<5>vant stopped\n");
}

}  // namespace
