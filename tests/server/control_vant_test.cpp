// The administrator's commands against a running vant, as its users meet them: a stopped
// printer's jobs listed waiting and printed in order once started; a rejected printer's reason
// shown by kest, LPRng's lpr and CUPS's lpd backend while its queued jobs still print; a release
// station's jobs printed by their owners' release; every state kept across a restart and in the
// inherited form.
#include <gtest/gtest.h>

#include <optional>

#include "cups.h"
#include "lprng.h"
#include "server_support.h"
#include "spool_support.h"
#include "workers_support.h"

namespace {

using vanttest::CrLf;

// The settings of the test's server: each job's data alone, no banner or control file.
ServerSettings DataAlone()
{
    // With banner and control file off, the device's output can be compared octet for octet with
    // the data sent; the tests expect one more LF after each job.
    ServerSettings settings = vanttest::QuickSettings(harness::kWaitMs);
    settings.banner = settings.printControl = false;
    return settings;
}

// Runs "vant ARGS" for the machine's spool. Returns its result.
harness::RunResult Vant(const vanttest::DeviceMachine& machine, std::vector<std::string> args)
{
    // The program goes in front of its arguments, and the machine's environment makes the command
    // work on the same spool as the server under test.
    args.insert(args.begin(), harness::Bin("vant"));
    harness::RunOptions options;
    options.env = machine.machine.Env();
    return harness::Run(args, options);
}

// Runs our client `program` (kest or glim) against 127.0.0.1 as `user`. Returns its result.
harness::RunResult Client(const vanttest::DeviceMachine& machine, const std::string& program,
                          std::vector<std::string> args, const std::string& user = "joe")
{
    args.insert(args.begin(), harness::Bin(program));
    args.push_back("-s127.0.0.1");
    harness::RunOptions options;
    options.env = machine.machine.Env();
    // The client takes the job's owner from USER, so one test process can send as different
    // people.
    options.env.push_back("USER=" + user);
    // Settings in the tester's own environment must not choose another printer or server than the
    // arguments do.
    options.unset = {"KEST_PRINTER", "KEST_SERVER"};
    return harness::Run(args, options);
}

// Sends a job of `user` whose data is `data` to `printer` over the wire. Returns vant's replies.
std::string SendJob(const std::string& user, const std::string& data, const std::string& printer = "LPT1")
{
    // The l line marks the data as literal, so its LFs reach the device unchanged. A job taken is
    // answered with six zero octets, which the tests compare as std::string(6, '\0').
    return vanttest::TcpExchange(vanttest::JobScript("Hpc1\nP" + user + "\nNjob.txt\nldfA001pc1\n", data, printer));
}

// The number of times `text` occurs in `in`.
size_t Count(const std::string& in, const std::string& text)
{
    return harness::Occurrences(in, text);
}

TEST(Control, AStoppedPrintersJobsWaitListedAndPrintInOrderOnceStarted)
{
    KEST_REQUIRE_PRIVATE_NETWORK();
    vanttest::DeviceMachine machine;
    vanttest::LoopServer vant(machine, DataAlone());
    ASSERT_TRUE(vant.Listening());
    harness::RunOptions nobody;
    nobody.env = machine.machine.Env();
    // An ordinary user id, neither root nor the spool's owner, so the command must fail with
    // status 1 and change nothing.
    nobody.uid = 65534;
    harness::RunResult refused = harness::Run({harness::Bin("vant"), "--stop", "LPT1"}, nobody);
    EXPECT_EQ(refused.status, 1);
    // Only the fixed beginning of the message is compared, as the owner's description follows it.
    EXPECT_NE(refused.err.find("vant: only root and the owner of "), std::string::npos) << refused.err;
    harness::RunResult stop = Vant(machine, {"--stop", "LPT1", "toner"});
    ASSERT_EQ(stop.status, 0) << stop.err;
    EXPECT_EQ(stop.out, "vant: printing on LPT1 stopped by root: toner\n");

    // Each client run ends before the next begins, which fixes the order of arrival that the
    // printed output is later checked against.
    for (const char* name : {"one", "two", "three"}) {
        machine.machine.dir.Write(std::string(name) + ".txt", std::string(name) + "\n");
        harness::RunResult sent = Client(machine, "kest", {"-pLPT1", machine.Path(std::string(name) + ".txt")});
        ASSERT_EQ(sent.status, 0) << sent.out << sent.err;
    }
    const std::string listed = Client(machine, "glim", {"-l", "-pLPT1"}).out;
    EXPECT_NE(listed.find("\r\nPrinter LPT1: Stopped: toner\r\n"), std::string::npos) << listed;
    // The count relies on "Queued" ending its line, so each waiting job counts once.
    EXPECT_EQ(Count(listed, "Queued\r\n"), 3u) << listed;
    EXPECT_NE(listed.find("Time\t      Status\r\n"), std::string::npos) << listed;
    // Checked after the listing, when the three jobs have been received and only the stop keeps
    // them from the device.
    EXPECT_EQ(machine.Printed(), "");
    const std::string status = Vant(machine, {"--status"}).out;
    // The text ends after the name of who stopped the printer, since what follows in the
    // parentheses is not fixed by the test.
    EXPECT_NE(status.find("stopped: toner (root "), std::string::npos) << status;

    ASSERT_EQ(Vant(machine, {"--start", "LPT1"}).status, 0);
    // These jobs come from kest and not from SendJob, so they are printed as text, with CR LF line
    // ends.
    const std::string inOrder = CrLf("one\n\ntwo\n\nthree\n\n");
    // Waiting for the exact length and comparing the whole text proves both the order and that
    // nothing was printed twice up to there.
    EXPECT_EQ(machine.WaitForPrinted(inOrder.size()), inOrder) << vant.Console();
    // A printer in its normal state has no state line in the listing.
    EXPECT_EQ(Client(machine, "glim", {"-pLPT1"}).out.find("Printer LPT1"), std::string::npos);
}

TEST(Control, ARejectedPrintersReasonReachesEveryClientAndItsQueuedJobsStillPrint)
{
    // The macro's argument names the variable root, which holds the directory the CUPS backend is
    // run from below.
    KEST_REQUIRE_CUPS_PEERS(root);
    KEST_REQUIRE_LPRNG();
    KEST_REQUIRE_PRIVATE_NETWORK();
    vanttest::DeviceMachine machine;
    vanttest::LoopServer vant(machine, DataAlone());
    ASSERT_TRUE(vant.Listening());
    // Stopped first, so that the next job is still queued when the rejection begins; otherwise it
    // could be printed before.
    ASSERT_EQ(Vant(machine, {"--stop", "LPT1"}).status, 0);
    ASSERT_EQ(SendJob("joe", "queued before\n"), std::string(6, '\0'));
    // The reason is given as three arguments, which the command joins with single spaces.
    harness::RunResult reject = Vant(machine, {"--reject", "LPT1", "out", "of", "toner"});
    ASSERT_EQ(reject.status, 0) << reject.err;
    EXPECT_EQ(reject.out, "vant: LPT1 rejects new jobs by root: out of toner\n");

    const std::string reason = "printer LPT1 is not accepting jobs: out of toner";
    // A refusal is octet 1, then the reason as a line. The zero octet at the end is built by
    // length, since the literal "\0" would add nothing to a string.
    EXPECT_EQ(SendJob("joe", "refused\n"), "\1" + reason + "\n" + std::string(1, '\0'));
    const std::string file = machine.machine.dir.Write("letter.txt", "Dear Ann,\n");
    harness::RunResult kest = Client(machine, "kest", {"-n", "-r0", "-pLPT1", file});
    EXPECT_NE(kest.status, 0);
    // Both streams are searched, so the test does not depend on which one the client writes its
    // errors to.
    EXPECT_NE((kest.out + kest.err).find(reason), std::string::npos) << kest.out << kest.err;
    harness::RunResult lpr = harness::RunLprng("lpr", "LPT1", {file});
    EXPECT_NE((lpr.out + lpr.err).find(reason), std::string::npos) << lpr.out << lpr.err;
    harness::RunOptions backend;
    // A CUPS backend takes its destination from DEVICE_URI.
    backend.env = {"DEVICE_URI=lpd://127.0.0.1/LPT1"};
    // The arguments follow the order CUPS uses: job number, user, title, copies, options and file.
    harness::RunResult cups = harness::Run({root + "/usr/lib/cups/backend-available/lpd", "7", "ann", "letter", "1", "", file}, backend);
    // CUPS's backend reads the refusal's octet alone: the job stays with cupsd, failed.
    EXPECT_EQ(cups.status, 1) << cups.out << cups.err;

    // The printer still rejects here: starting it must print what was queued without opening it
    // for new jobs.
    ASSERT_EQ(Vant(machine, {"--start", "LPT1"}).status, 0);
    // 15 octets are the 13 of "queued before" and two LFs; the refused jobs must not be among
    // them.
    EXPECT_EQ(machine.WaitForPrinted(15), "queued before\n\n") << vant.Console();
    ASSERT_EQ(Vant(machine, {"--accept", "LPT1"}).status, 0);
    EXPECT_EQ(SendJob("joe", "taken\n"), std::string(6, '\0'));
    // 22 is the 15 from before and the 7 of "taken" with its two LFs.
    EXPECT_EQ(machine.WaitForPrinted(22), "queued before\n\ntaken\n\n");
}

TEST(Control, AReleaseStationPrintsTheJobsOfWhomeverReleasesThemEachOnce)
{
    KEST_REQUIRE_PRIVATE_NETWORK();
    vanttest::DeviceMachine machine;
    vanttest::LoopServer vant(machine, DataAlone());
    ASSERT_TRUE(vant.Listening());
    ASSERT_EQ(Vant(machine, {"--holdall", "LPT1"}).status, 0);
    const std::vector<std::string> users = {"ann", "bob", "cat", "dan"};
    // The users take turns, so each has 25 jobs; bob has numbers 1, 5, 9 and so on up to 97.
    for (int i = 0; i < 100; ++i) {
        const std::string& user = users[i % 4];
        ASSERT_EQ(SendJob(user, user + " job " + std::to_string(i) + "\n"), std::string(6, '\0'));
    }
    EXPECT_EQ(HeldJobPaths().size(), 100u);
    EXPECT_EQ(machine.Printed(), "");
    const std::string listed = Client(machine, "glim", {"-pLPT1"}).out;
    EXPECT_NE(listed.find("\r\nPrinter LPT1: Holding new jobs\r\n"), std::string::npos) << listed;
    EXPECT_EQ(Count(listed, "        Held\r\n"), 100u) << listed;

    harness::RunResult released = Vant(machine, {"--release", "LPT1", "bob"});
    ASSERT_EQ(released.status, 0) << released.err;
    EXPECT_EQ(Count(released.out, " released by root\n"), 25u) << released.out;
    // Bob's last job is number 97. Its text can reach the device before the job has left the
    // queue, so the output is read again once no job is waiting.
    std::string printed = machine.WaitForText("bob job 97\n");
    harness::WaitUntil([&] { return WaitingJobPaths().empty(); });
    printed = machine.Printed();
    EXPECT_EQ(Count(printed, "bob job "), 25u) << printed;
    // " job " occurs in the text of each job whoever sent it, so 25 here means that nobody else's
    // job was printed.
    EXPECT_EQ(Count(printed, " job "), 25u) << printed;
    EXPECT_EQ(HeldJobPaths().size(), 75u);

    // Releases the 75 jobs left; bob's 25 are gone already and must not print again.
    ASSERT_EQ(Vant(machine, {"--release", "LPT1", "all"}).status, 0);
    harness::WaitUntil([&] { return AllJobPaths().empty(); });
    printed = machine.Printed();
    // The LF in the search text keeps numbers apart: "ann job 4" alone would also match "ann job
    // 40".
    for (int i = 0; i < 100; ++i)
        EXPECT_EQ(Count(printed, users[i % 4] + " job " + std::to_string(i) + "\n"), 1u) << i;
    EXPECT_EQ(Count(printed, " job "), 100u);
}

TEST(Control, ARestartAndTheInheritedFormKeepEveryState)
{
    KEST_REQUIRE_PRIVATE_NETWORK();
    vanttest::DeviceMachine machine;
    const std::string replies = std::string(6, '\0');
    // Optional, so that the server can be ended and started again while the machine and its spool
    // live on. Declared after the machine, it is also destroyed before it.
    std::optional<vanttest::LoopServer> vant;
    vant.emplace(machine, DataAlone());
    ASSERT_TRUE(vant->Listening());
    // A different state for each of three printers, so a state restored to the wrong printer
    // shows.
    ASSERT_EQ(Vant(machine, {"--stop", "LPT1", "toner"}).status, 0);
    ASSERT_EQ(Vant(machine, {"--reject", "LPT2", "jam"}).status, 0);
    ASSERT_EQ(Vant(machine, {"--holdall", "LPT3"}).status, 0);
    ASSERT_EQ(SendJob("joe", "first\n"), replies);
    ASSERT_EQ(SendJob("ann", "second\n"), replies);
    ASSERT_EQ(SendJob("joe", "held\n", "LPT3"), replies);
    // Despite the name, the list holds the jobs of both printers: first, second and the held one
    // of LPT3. Index 1 below relies on their being listed in order of arrival.
    const std::vector<std::string> lpt1 = AllJobPaths();
    ASSERT_EQ(lpt1.size(), 3u);
    ASSERT_EQ(Vant(machine, {"--topq", "LPT1", std::to_string(QueuedJobNumber(lpt1[1]))}).status, 0);
    // Ends the first server before the next one is made on the same spool.
    vant.reset();

    // A new server has none of the old one's memory, so the states checked next must come from the
    // spool.
    vant.emplace(machine, DataAlone());
    ASSERT_TRUE(vant->Listening());
    const std::string status = Vant(machine, {"--status"}).out;
    EXPECT_NE(status.find("stopped: toner"), std::string::npos) << status;
    EXPECT_NE(status.find("rejected: jam"), std::string::npos) << status;
    EXPECT_NE(status.find("accepted, held"), std::string::npos) << status;
    EXPECT_NE(SendJob("joe", "no\n", "LPT2").find("is not accepting jobs: jam"), std::string::npos);
    EXPECT_EQ(HeldJobPaths().size(), 1u);
    // LPT1 is still stopped and the job of LPT3 still held, so the restart itself must print
    // nothing.
    EXPECT_EQ(machine.Printed(), "");
    ASSERT_EQ(Vant(machine, {"--start", "LPT1"}).status, 0);
    EXPECT_EQ(machine.WaitForPrinted(15), "second\n\nfirst\n\n") << "the job put first goes first";
    // From here no server is running, so the next --stop must take effect through the spool alone.
    // It is needed because LPT1 was started above.
    vant.reset();

    // One connection handed over (a socket unit): the printer's states hold there too.
    ASSERT_EQ(Vant(machine, {"--stop", "LPT1", "toner"}).status, 0);
    vanttest::Inherited refused = vanttest::ServeInherited(machine, 3, vanttest::JobScript("Hpc1\nPjoe\nldfA001pc1\n", "x\n", "LPT2"));
    EXPECT_NE(refused.replies.find("is not accepting jobs: jam"), std::string::npos) << refused.replies;
    vanttest::Inherited taken = vanttest::ServeInherited(machine, 3, vanttest::JobScript("Hpc1\nPjoe\nldfA001pc1\n", "later\n"));
    EXPECT_EQ(taken.replies, replies);
    // The one waiting job is "later"; the held one counted next is still that of LPT3.
    EXPECT_EQ(WaitingJobPaths().size(), 1u) << "stopped: kept waiting";
    EXPECT_EQ(HeldJobPaths().size(), 1u);
    // The same text as before the handed-over connections, so neither of them printed anything.
    EXPECT_EQ(machine.Printed(), "second\n\nfirst\n\n");
}

}  // namespace
