// vant in front of a private cupsd ([SPOOLER] Backend=cups), end to end in a private network:
// kest's jobs reach a CUPS raw queue's device byte for byte as CUPS jobs of their owner and
// file name; glim, zorp and LPRng's lpq and lprm see and remove the jobs of a stopped queue;
// vant keeps each job until cupsd has done with it and hands it over again when cupsd lost it;
// a job that arrives while cupsd is down waits and is handed over once cupsd is back.
#include <gtest/gtest.h>

#include "cups.h"
#include "lprng.h"
#include "report_support.h"
#include "server_support.h"
#include "spool_support.h"
#include "workers_support.h"

namespace {

using harness::CupsServer;

using reporttest::F;
using reporttest::kJobHead;
using reporttest::kQueueHead;
using reporttest::kRemovalHead;

// A machine whose spooler is `cups`, and vant (without banner or control file) serving it.
struct CupsMachine {
    const CupsServer& cups;
    vanttest::DeviceMachine machine;
    std::unique_ptr<harness::Process> vant;

    explicit CupsMachine(const CupsServer& server) : cups(server)
    {
        machine.machine.dir.Write("kest.ini", "[DEVICES]\nLPT1=out/lpt1.prn\nLPT3=cups:rawq\nLPT4=cups:longqueuename01\n[SPOOLER]\nDirectory=spool\nBackend=cups\n");
    }

    // The environment of every program of the test: the machine's and the way to cupsd.
    std::vector<std::string> Env() const
    {
        std::vector<std::string> env = machine.machine.Env();
        for (const auto& setting : cups.Env())
            env.push_back(setting);
        return env;
    }
    bool StartVant()
    {
        harness::RunOptions options;
        options.env = Env();
        options.cwd = machine.machine.Etc();
        vant = std::make_unique<harness::Process>(std::vector<std::string> {harness::Bin("vant"), "-b", "-c"}, options);
        return harness::WaitForListener(515);
    }
    // Runs `program` (kest, glim or zorp) as `user` with `args`. Returns its result.
    harness::RunResult Run(const std::string& program, std::vector<std::string> args,
                           const std::string& user = "joe") const
    {
        harness::RunOptions options;
        options.env = Env();
        options.env.push_back("USER=" + user);
        options.cwd = machine.machine.Etc();
        args.insert(args.begin(), {harness::Bin(program), "-slocalhost"});
        return harness::Run(args, options);
    }
    std::string Console() const { return vant ? vant->OutSoFar() + vant->ErrSoFar() : ""; }
    // The jobs in vant's queue. Returns how many.
    int QueuedJobs() const
    {
        int jobs = 0;
        std::error_code error;
        for (const auto& entry : std::filesystem::directory_iterator(machine.Path("spool/queue"), error))
            jobs += entry.path().string().ends_with(".job") ? 1 : 0;
        return jobs;
    }
};

TEST(VantCups, JobsReachTheCupsQueueByteExactAsJobsOfTheirOwnerAndFile)
{
    KEST_REQUIRE_CUPS();
    KEST_REQUIRE_PRIVATE_NETWORK();
    CupsServer cups({{"rawq"}, {"closed", false, false}, {"longqueuename01"}});
    ASSERT_TRUE(cups.Started()) << cups.Error();
    CupsMachine machine(cups);

    // vant -t asks this cupsd for the queues [DEVICES] names: each known, or an error for one it
    // does not know.
    harness::RunOptions options;
    options.env = machine.Env();
    harness::RunResult check = harness::Run({harness::Bin("vant"), "-t"}, options);
    EXPECT_EQ(check.status, 0) << check.out << check.err;
    EXPECT_EQ(check.out.find("error: "), std::string::npos) << check.out;
    EXPECT_EQ(check.out.find("warning: "), std::string::npos) << check.out;
    const std::string profile = machine.machine.machine.dir.Read("kest.ini");
    machine.machine.machine.dir.Write("kest.ini", "[DEVICES]\nLPT5=cups:nosuch\n" + profile.substr(10));
    check = harness::Run({harness::Bin("vant"), "-t"}, options);
    EXPECT_EQ(check.status, 1) << check.out << check.err;
    EXPECT_NE(check.out.find("\nerror: printer LPT5: CUPS has no queue nosuch: its jobs would fail\n"), std::string::npos)
        << check.out;
    machine.machine.machine.dir.Write("kest.ini", profile);

    ASSERT_TRUE(machine.StartVant());

    struct Case {
        const char* file;
        std::vector<std::string> options;
        std::string data;
        const char* format;
    };
    const Case cases[] = {
        {"letter.txt", {"-prawq"}, "Dear Joe,\nthe report.\n", "text/plain"},
        {"image.bin", {"-prawq", "-b"}, harness::OctetPattern(300000), "application/vnd.cups-raw"},
        {"listing.txt", {"-prawq", "-f"}, "line 1\nline 2\n", "text/plain"},
        {"device.bin", {"-pLPT3", "-b"}, harness::OctetPattern(5000), "application/vnd.cups-raw"},  // [DEVICES]
    };
    std::string expected;
    for (const auto& c : cases) {
        machine.machine.machine.dir.Write(c.file, c.data);
        std::vector<std::string> args = c.options;
        args.push_back(c.file);
        auto sent = machine.Run("kest", args);
        ASSERT_EQ(sent.status, 0) << sent.out << sent.err;
        expected += c.data;
        EXPECT_EQ(cups.WaitForPrinted("rawq", expected.size()), expected) << c.file << "\n" << machine.Console();
    }
    auto jobs = cups.Jobs(true);
    ASSERT_EQ(jobs.size(), std::size(cases)) << machine.Console();
    for (size_t i = 0; i < jobs.size(); ++i) {
        EXPECT_EQ(jobs[i].user, "joe");
        EXPECT_EQ(jobs[i].title, cases[i].file);
        EXPECT_EQ(jobs[i].format, cases[i].format) << cases[i].file;
    }
    EXPECT_NE(machine.Console().find("handed to CUPS queue rawq as job " + std::to_string(jobs[0].id)),
              std::string::npos)
        << machine.Console();

    // A CUPS name too long for the spooler's records is reached through [DEVICES].
    ASSERT_EQ(machine.Run("kest", {"-pLPT4", "letter.txt"}).status, 0);
    EXPECT_EQ(cups.WaitForPrinted("longqueuename01", cases[0].data.size()), cases[0].data) << machine.Console();

    // A queue that takes no jobs refuses it: acknowledged, and kept in vant's queue.
    ASSERT_EQ(machine.Run("kest", {"-pclosed", "letter.txt"}).status, 0);
    EXPECT_TRUE(harness::WaitUntil([&] { return machine.Console().find("stays queued") != std::string::npos; }))
        << machine.Console();
    EXPECT_NE(machine.Console().find("vant: CUPS queue closed refused the job from joe@"), std::string::npos)
        << machine.Console();
    EXPECT_EQ(cups.Jobs(true).size(), std::size(cases) + 1);

    // The kept job is listed for its queue by glim and LPRng's lpq, also while cupsd is down.
    const std::string kept = reporttest::F("\t%8s\t%15s\t", "joe", "letter.txt");
    for (bool down : {false, true}) {
        SCOPED_TRACE(down ? "cupsd down" : "cupsd up");
        if (down)
            cups.Stop();
        EXPECT_NE(machine.Run("glim", {"-pclosed"}).out.find(kept), std::string::npos);
        if (harness::LprngMissing().empty()) {
            EXPECT_NE(harness::RunLprng("lpq", "closed", {}).out.find(kept), std::string::npos);
        }
    }
}

TEST(VantCups, TheWaitingJobsOfAStoppedQueueAreListedAndRemovedByTheirOwnerOnly)
{
    KEST_REQUIRE_CUPS();
    KEST_REQUIRE_LPRNG();
    KEST_REQUIRE_PRIVATE_NETWORK();
    CupsServer cups({{"held", true}});
    ASSERT_TRUE(cups.Started()) << cups.Error();
    CupsMachine machine(cups);
    ASSERT_TRUE(machine.StartVant());

    machine.machine.machine.dir.Write("report.txt", std::string(3000, 'r'));
    machine.machine.machine.dir.Write("memo.txt", "m\n");
    ASSERT_EQ(machine.Run("kest", {"-pheld", "report.txt"}).status, 0);
    ASSERT_EQ(machine.Run("kest", {"-pheld", "memo.txt"}, "ann").status, 0);
    ASSERT_TRUE(cups.WaitForActiveJobs(2)) << machine.Console();
    auto jobs = cups.Jobs();
    EXPECT_EQ(jobs[0].user, "joe");
    EXPECT_EQ(jobs[1].user, "ann");
    const std::string report = std::to_string(jobs[0].id), memo = std::to_string(jobs[1].id);
    // CUPS counts kilobytes; its stopped queue shows as the destination paused.
    const std::string reportLine = F("%5d\t%15s\t%6u\t%8lu\t%12s\r\n", jobs[0].id, "report.txt", 1u, 3072ul, "Destpaused");
    const std::string memoLine = F("%5d\t%15s\t%6u\t%8lu\t%12s\r\n", jobs[1].id, "memo.txt", 2u, 1024ul, "Destpaused");

    // vant keeps its copies until cupsd has done with them, shown with their CUPS numbers.
    auto ownLine = [](unsigned number, const char* owner, const char* file, unsigned rank, unsigned size,
                      const std::string& cupsJob) {
        return F("%6u\t%8s\t%15s\t%6u\t%8u\t%19s\t%12.40s\r\n", number, owner, file, rank, size,
                 vanttest::QueuedTimeOf(number).c_str(), ("In CUPS as job " + cupsJob).c_str());
    };
    const std::string ownJobs = reporttest::kOwnJobHead + ownLine(100001, "joe", "report.txt", 1, 3000, report) +
                                ownLine(100002, "ann", "memo.txt", 2, 2, memo);
    auto shortForm = machine.Run("glim", {"-pheld"});
    EXPECT_EQ(shortForm.out, kJobHead + reportLine + memoLine + ownJobs) << shortForm.err;
    auto longForm = machine.Run("glim", {"-l", "-pheld"});
    EXPECT_EQ(longForm.out, kQueueHead +
                                F("%10s\t%5u\t%8s\t%10.10s\t%8s\n", "held", 2u, "Local Raw Printer", "Local Raw Printer", "Paused") +
                                "\n\n" + kJobHead + reportLine + memoLine + ownJobs)
        << longForm.err;
    auto lpq = harness::RunLprng("lpq", "held", {});
    EXPECT_NE(lpq.out.find(reportLine.substr(0, reportLine.size() - 2)), std::string::npos) << lpq.out << lpq.err;

    // zorp: another user is refused, the owner removes the job.
    const std::string reportRemoval = F("%5s\t%15s\t%6u\t%8lu\t", report.c_str(), "report.txt", 1u, 3072ul);
    EXPECT_EQ(machine.Run("zorp", {"-pheld", report}, "mallory").out,
              kRemovalHead + reportRemoval + "-remove failed\r\nrefused: the job is joe's, not mallory's\r\n");
    EXPECT_EQ(cups.Jobs().size(), 2u);
    EXPECT_EQ(machine.Run("zorp", {"-pheld", report}).out, kRemovalHead + reportRemoval + "-removed\r\n");
    ASSERT_EQ(cups.Jobs().size(), 1u);
    // cupsd has cancelled it: vant lets go of its copy.
    EXPECT_TRUE(harness::WaitUntil([&] { return machine.QueuedJobs() == 1; })) << machine.Console();

    // LPRng's lprm the same: refused for another user, done for the owner.
    auto refused = harness::RunLprng("lprm", "held", {"-U", "mallory", memo});
    EXPECT_NE(refused.out.find("-remove failed"), std::string::npos) << refused.out << refused.err;
    EXPECT_EQ(cups.Jobs().size(), 1u);
    auto removed = harness::RunLprng("lprm", "held", {"-U", "ann", memo});
    EXPECT_NE(removed.out.find("-removed"), std::string::npos) << removed.out << removed.err;
    EXPECT_TRUE(cups.Jobs().empty());

    // vant's own number removes its copy and cancels the job in CUPS.
    ASSERT_EQ(machine.Run("kest", {"-pheld", "memo.txt"}).status, 0);
    ASSERT_TRUE(harness::WaitUntil([&] { return machine.Run("glim", {"-pheld"}).out.find("In CUPS as job") != std::string::npos; }))
        << machine.Console();
    const auto own = machine.Run("zorp", {"-pheld", "100003"});
    EXPECT_NE(own.out.find("100003"), std::string::npos) << own.out << own.err;
    EXPECT_TRUE(cups.WaitForActiveJobs(0)) << machine.Console();
    EXPECT_EQ(machine.QueuedJobs(), 0);
    EXPECT_EQ(cups.Printed("held"), "");
}

TEST(VantCups, AJobIsKeptUntilCupsdHasPrintedItAndHandedOverAgainOnceWhenCupsdLostIt)
{
    KEST_REQUIRE_CUPS();
    KEST_REQUIRE_PRIVATE_NETWORK();
    CupsServer cups({{"held", true}});
    ASSERT_TRUE(cups.Started()) << cups.Error();
    CupsMachine machine(cups);
    ASSERT_TRUE(machine.StartVant());

    // A name with ESC, a CR and a Latin-1 octet, and an empty P line.
    const std::string data = harness::OctetPattern(5000);
    EXPECT_EQ(vanttest::TcpExchange(vanttest::JobScript("Hpc1\nP\nNr\x1B[1m\xFCs\r\nldfA001pc1\n", data, "held")),
              std::string(6, '\0'));
    ASSERT_TRUE(cups.WaitForActiveJobs(1)) << machine.Console();
    auto jobs = cups.Jobs();
    EXPECT_EQ(jobs[0].title, "r?[1m\xC3\xBCs?") << "UTF-8 text without control characters";
    EXPECT_EQ(jobs[0].user, "anonymous");
    EXPECT_NE(machine.Console().find("Print request from @pc1 for file r?[1m\xFCs? received: job 100001 for cups:held, 5000 octets."), std::string::npos)
        << "the console keeps its own form\n" << machine.Console();

    // cupsd comes back without its jobs, and gives the same number to the next one.
    const std::string handedAgain = "vant: CUPS queue held no longer has CUPS job " + std::to_string(jobs[0].id);
    ASSERT_TRUE(cups.RestartWithoutJobs()) << cups.Error();
    EXPECT_TRUE(cups.WaitForActiveJobs(1)) << machine.Console();
    EXPECT_TRUE(harness::WaitUntil([&] { return machine.Console().find(handedAgain) != std::string::npos; }))
        << machine.Console();
    EXPECT_EQ(machine.QueuedJobs(), 1) << "vant's copy stays until cupsd has printed the job";

    ASSERT_TRUE(cups.Resume("held"));
    EXPECT_EQ(cups.WaitForPrinted("held", data.size()), data) << machine.Console();
    EXPECT_TRUE(harness::WaitUntil([&] { return machine.QueuedJobs() == 0; })) << machine.Console();
    EXPECT_EQ(cups.Jobs(true).size(), 1u);
    EXPECT_EQ(harness::Occurrences(machine.Console(), handedAgain), 1u) << machine.Console();
}

TEST(VantCups, AJobArrivingWhileCupsdIsDownWaitsAndIsHandedOverSoonAfterItIsBack)
{
    KEST_REQUIRE_CUPS();
    KEST_REQUIRE_PRIVATE_NETWORK();
    CupsServer cups({{"rawq"}});
    ASSERT_TRUE(cups.Started()) << cups.Error();
    CupsMachine machine(cups);
    cups.UseInThisProcess();
    // A device's back-off far longer than the test: cupsd's absence must not wait it out.
    ServerSettings settings = vanttest::QuickSettings(harness::kWaitMs);
    settings.failedRetryMs = 10 * harness::kWaitMs;
    vanttest::LoopServer server(machine.machine, settings);
    ASSERT_TRUE(server.Listening());

    // The job's command is taken while cupsd runs; cupsd ends before its files arrive.
    const std::string data = harness::OctetPattern(20000);
    harness::Conn conn(harness::ConnectTo(515));
    ASSERT_TRUE(conn.Send("\2rawq\n"));
    ASSERT_EQ(conn.ReadN(1), std::string(1, '\0'));
    cups.Stop();
    std::string rest = vanttest::JobScript("Hpc1\nPjoe\nNlate.bin\nldfA001pc1\n", data, "rawq");
    ASSERT_TRUE(conn.Send(rest.substr(rest.find('\n') + 1)));
    ::shutdown(conn.Fd(), SHUT_WR);
    EXPECT_EQ(conn.ReadAll(), std::string(5, '\0')) << "every file and the end acknowledged";
    std::string console = server.WaitForConsole("vant: CUPS is not answering (no connection to ");
    EXPECT_NE(console.find("the jobs for CUPS queue rawq wait."), std::string::npos) << console;
    // A device that [DEVICES] sends to a CUPS queue takes jobs while cupsd is down.
    const std::string more = harness::OctetPattern(3000);
    EXPECT_EQ(vanttest::TcpExchange(vanttest::JobScript("Hpc1\nPann\nNlpt3.bin\nldfA001pc1\n", more, "LPT3")),
              std::string(6, '\0'));
    // A device of vant's own prints meanwhile.
    EXPECT_EQ(vanttest::TcpExchange(vanttest::JobScript("Hpc1\nPann\nNlpt1.bin\nldfA001pc1\n", more, "LPT1")),
              std::string(6, '\0'));
    EXPECT_EQ(machine.machine.WaitForPrinted(more.size() + 1), more + "\n") << server.Console();

    ASSERT_TRUE(cups.Start()) << cups.Error();
    EXPECT_EQ(cups.WaitForPrinted("rawq", data.size() + more.size()), data + more) << server.Console();
    auto jobs = cups.Jobs(true);
    ASSERT_EQ(jobs.size(), 2u) << "each handed over once, in order";
    EXPECT_EQ(jobs[0].user, "joe");
    EXPECT_EQ(jobs[0].title, "late.bin");
    EXPECT_EQ(jobs[1].title, "lpt3.bin");
    EXPECT_TRUE(harness::WaitUntil([&] { return vanttest::FilesIn(machine.machine.Path("spool/queue")) == 0; }))
        << "nothing left in vant's queue (nor beside its jobs) once cupsd has printed them";
    console = server.Console();
    EXPECT_NE(console.find("vant: CUPS answers again: the jobs for CUPS queue rawq go on."), std::string::npos) << console;
    EXPECT_EQ(harness::Occurrences(console, "CUPS is not answering"), 1u) << "one line for the outage\n" << console;
}

}  // namespace
