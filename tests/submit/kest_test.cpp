// kest end to end: the wire bytes of a job, progress lines, wildcards, and many jobs in a row.
#include <gtest/gtest.h>

#include <algorithm>
#include <mutex>
#include <set>

#include "kest_support.h"

namespace {

using harness::Machine;
using harness::RecordingServer;
using kesttest::Count;
using kesttest::RunKest;

// Sends real files with kest to servers inside a private network and checks what arrives: the
// command line, the data and control files, their names and their order, beside what kest prints.
// Most tests use a RecordingServer, wait for the expected number of jobs and only then read them,
// since the server records on its own while kest runs. The last test brings a server of its own
// that refuses file names, to follow how kest moves to the next job number. The fixture's Machine
// supplies the folder that holds the files, the settings and the number sequence.
class KestJob : public testing::Test {
protected:
    void SetUp() override { KEST_REQUIRE_PRIVATE_NETWORK(); }
    Machine machine;
};

TEST_F(KestJob, ExampleJobByteExactInEachFormat)
{
    const std::string content = "hello\nworld\n";
    machine.dir.Write("REPORT.TXT", content);
    struct Case {
        std::string flag;
        std::string server;  // as given; the progress line shows the official name of a name
        std::string shown;
        std::string dataline;  // with %s for the data file's name
    } cases[] = {
        {"", "localhost", "printhost", "f%s\n"},
        {"-f", "127.0.0.1", "127.0.0.1", "TREPORT.TXT\np%s\n"},
        {"-b", "localhost", "printhost", "l%s\n"},
    };
    for (const auto& c : cases) {
        RecordingServer server;
        std::vector<std::string> args = {"-praw", "-s", c.server, "REPORT.TXT"};
        // An empty flag must not be passed on, as it would reach kest as an empty argument.
        if (!c.flag.empty())
            args.insert(args.begin(), c.flag);
        auto run = RunKest(machine, args);
        ASSERT_TRUE(server.WaitForJobs(1));
        EXPECT_EQ(run.status, 0) << run.out << run.err;
        EXPECT_EQ(run.out, "\nPrinting REPORT.TXT:\nTrying VANT print server " + c.shown +
                               ", device raw.\nSent 12 bytes.\nThe entire document was sent.\n");
        EXPECT_EQ(run.err, "");

        auto job = server.Jobs().at(0);
        EXPECT_GE(job.peerport, 721);
        EXPECT_LE(job.peerport, 731);
        EXPECT_EQ(job.command, "\2raw\n");
        ASSERT_EQ(job.subcommands.size(), 2u);
        std::smatch m;
        // The literal is split after \x03 because a hex escape takes in every hex digit that
        // follows: "\x0312" would be one escape. The group captures the name without its leading
        // d, since the control file's name has the same rest after a c.
        ASSERT_TRUE(std::regex_match(job.subcommands[0], m, std::regex("\x03" "12 d(fs[0-9]{3}127\\.0\\.0\\.1)\n")))
            << job.subcommands[0];
        const std::string name = m[1];
        std::string dataline = c.dataline;
        dataline.replace(dataline.find("%s"), 2, "d" + name);
        // The user is pc-user because RunKest removes USER. For the run without a flag this text
        // is 98 octets long, and 110 with -f, which adds the 12 of the T line; the control file's
        // subcommand must announce exactly that size.
        const std::string control = "Hprinthost\nPpc-user\nJREPORT.TXT\nC127.0.0.1\nLpc-user\n" + dataline +
                                    "Ud" + name + "\nNREPORT.TXT\n";
        EXPECT_EQ(job.subcommands[1], "\2" + std::to_string(control.size()) + " c" + name + "\n");
        EXPECT_EQ(job.files['\2'], control);
        EXPECT_EQ(job.files['\3'], content);
        EXPECT_EQ(job.trailing, "") << "nothing follows the control file's acknowledgement";
    }
}

TEST_F(KestJob, ProgressLinesAndQuietMode)
{
    // 3000 + 70 * 1024 = 74680 octets. That is more than 72 * 1024 = 73728 and less than 73
    // Kbytes, so the last progress step shows 72, rounded down, before the exact total replaces
    // it.
    machine.dir.Write("big.txt", std::string(3000, 'x') + std::string(70 * 1024, 'y'));
    RecordingServer server;
    auto run = RunKest(machine, {"-pq", "-slocalhost", "big.txt"}, {"USER=joe"});
    EXPECT_EQ(run.status, 0);
    EXPECT_NE(run.out.find("Sent 64 Kbytes.\rSent 72 Kbytes.\rSent 74680 bytes.\n"), std::string::npos) << run.out;
    ASSERT_TRUE(server.WaitForJobs(1));
    EXPECT_NE(server.Jobs()[0].files['\2'].find("\nPjoe\n"), std::string::npos);

    auto quiet = RunKest(machine, {"-n", "-pq", "-slocalhost", "big.txt"});
    EXPECT_EQ(quiet.status, 0);
    EXPECT_EQ(quiet.out, "\nPrinting big.txt:\n");
}

TEST_F(KestJob, PatternsExpandInNameOrderAndReportWhatIsMissing)
{
    // Written out of order, b2 before b1, so that the order of sending has to come from sorting
    // the names.
    machine.dir.Write("docs/b2.txt", "two");
    machine.dir.Write("docs/b1.txt", "one");
    machine.dir.Write("docs/b3.txt", "three");
    machine.dir.Write("docs/.b0.txt", "hidden");
    machine.dir.Write("docs/other.dat", "other");
    machine.dir.Write("empty.txt", "");
    RecordingServer server;
    // One argument may hold several patterns parted by a semicolon: "nothing*" matches no file and
    // empty.txt has no content, and neither keeps the three good files from being sent.
    auto run = RunKest(machine, {"-pq", "-slocalhost", machine.dir.Path("docs/b*.txt"), "nothing*;empty.txt"});
    EXPECT_EQ(run.status, 2) << "a missing or empty file is not sent";
    EXPECT_EQ(Count(run.out, "\nPrinting b"), 3u);
    EXPECT_LT(run.out.find("Printing b1.txt"), run.out.find("Printing b2.txt"));
    EXPECT_LT(run.out.find("Printing b2.txt"), run.out.find("Printing b3.txt"));
    EXPECT_NE(run.err.find("File not found: nothing*\n"), std::string::npos);
    EXPECT_NE(run.err.find("empty.txt is empty"), std::string::npos) << run.err;
    ASSERT_TRUE(server.WaitForJobs(3));
    auto jobs = server.Jobs();
    ASSERT_EQ(jobs.size(), 3u) << "no connection for the empty file";
    EXPECT_EQ(jobs[0].files['\3'], "one");
    EXPECT_NE(jobs[0].files['\2'].find("\nJb1.txt\n"), std::string::npos) << "named without its directory";
    EXPECT_EQ(jobs[2].files['\3'], "three");
}

TEST_F(KestJob, ThirtyFilesInOneRunAllArrive)
{
    std::vector<std::string> args = {"-n", "-pq", "-slocalhost"};
    for (int i = 0; i < 30; ++i)
        args.push_back(machine.dir.Write("f" + std::to_string(100 + i), "job " + std::to_string(i)));
    RecordingServer server;
    // Thirty jobs are more than the eleven ports from 721 to 731, so ports have to serve again
    // within the run; the limit is raised to two minutes for it.
    auto run = RunKest(machine, args, {}, 120000);
    EXPECT_EQ(run.status, 0) << run.out << run.err;
    ASSERT_TRUE(server.WaitForJobs(30));
    auto jobs = server.Jobs();
    ASSERT_EQ(jobs.size(), 30u);
    std::set<std::string> names;
    for (int i = 0; i < 30; ++i) {
        EXPECT_EQ(jobs[static_cast<size_t>(i)].files['\3'], "job " + std::to_string(i));
        const std::string& line = jobs[static_cast<size_t>(i)].subcommands.at(0);
        // Only the part from the name on is compared. The size before it differs between "job 9"
        // and "job 10" and would make lines distinct even if the names were equal.
        names.insert(line.substr(line.find(" d")));
    }
    EXPECT_EQ(names.size(), 30u) << "every job of the run has its own name";
}

}  // namespace

namespace {

TEST_F(KestJob, ControlCharactersInNamesNeverAddLines)
{
    machine.dir.Write("evil\nPmallory", "x");
    RecordingServer server;
    auto run = RunKest(machine, {"-praw\nx", "-slocalhost", "evil*"}, {"USER=joe\r\nLroot"});
    EXPECT_EQ(run.status, 0) << run.out << run.err;
    ASSERT_TRUE(server.WaitForJobs(1));
    auto job = server.Jobs()[0];
    EXPECT_EQ(job.command, "\2raw?x\n");
    const std::string& control = job.files['\2'];
    EXPECT_NE(control.find("\nPjoe??Lroot\n"), std::string::npos) << control;
    EXPECT_NE(control.find("\nJevil?Pmallory\n"), std::string::npos) << control;
    // The same eight lines as for a plain job: H, P, J, C, L, the data line, U and N.
    EXPECT_EQ(std::count(control.begin(), control.end(), '\n'), 8);
}

}  // namespace

namespace {

// A server that refuses a data file whose name it already holds with the octet 1 (as BSD's lpd
// does), or every data file when `refuseAll`. Keeps the names announced, in order.
class NameHoldingServer {
public:
    NameHoldingServer(std::set<std::string> held, bool refuseAll)
        : held_(std::move(held)), refuseAll_(refuseAll), server_(515, [this](harness::Conn& c) { Serve(c); })
    {
    }
    // Returns a copy made under the lock, because Serve may be adding a name at the same time.
    std::vector<std::string> Announced()
    {
        std::lock_guard<std::mutex> hold(lock_);
        return announced_;
    }

private:
    void Serve(harness::Conn& c)
    {
        if (c.ReadLine().empty() || !c.Send(std::string(1, '\0')))
            return;
        std::string line = c.ReadLine();
        if (line.size() < 3)
            return;
        // The line is the octet 3, the size, a space, the name and a line break; the name is what
        // follows the space, less that last character.
        std::string name = line.substr(line.find(' ') + 1);
        name.pop_back();
        {
            std::lock_guard<std::mutex> hold(lock_);
            // Noted before the decision, so refused names are listed as well.
            announced_.push_back(name);
        }
        if (refuseAll_ || held_.count(name) != 0) {
            c.Send("\1");
            return;
        }
        c.Send(std::string(1, '\0'));
        // The conversion starts after the subcommand octet and stops at the space. For letter.txt
        // it gives 9, and one more octet is read for the zero that ends the file.
        c.ReadN(std::stoul(line.substr(1)) + 1);
        c.Send(std::string(1, '\0'));
        std::string control = c.ReadLine();
        c.Send(std::string(1, '\0'));
        c.ReadN(std::stoul(control.substr(1)) + 1);
        c.Send(std::string(1, '\0'));
        std::lock_guard<std::mutex> hold(lock_);
        // A name counts as held only once both files have arrived and been acknowledged, so a job
        // broken off halfway does not block its name.
        held_.insert(name);
    }
    std::mutex lock_;
    std::set<std::string> held_;
    bool refuseAll_;
    std::vector<std::string> announced_;
    // Declared last, so it is built after the members that Serve uses and destroyed before them.
    harness::ScriptedServer server_;
};

TEST_F(KestJob, ANameTheServerHoldsIsSentAgainUnderTheNextNumber)
{
    const std::string refusal = "Server Error\n: Server cannot open or write to printer\n";
    auto again = [](const std::string& name) {
        return "The server refused the file " + name +
               " (it may hold a job of that name): the job goes again under the next number.\n";
    };
    machine.dir.Write("kest.ini", "[CLIENT]\nJobNumbers=jobnumber\n");
    machine.dir.Write("letter.txt", "dear sir\n");
    {
        // The file holds the last number taken, so the job starts at 42. With 42 and 43 held by
        // the server it gets through as 44, which is then what the file holds. This happens under
        // -r0: going on to the next number does not count as a retry.
        machine.dir.Write("jobnumber", "41\n");
        NameHoldingServer server({"dfs042127.0.0.1", "dfs043127.0.0.1"}, false);
        auto run = RunKest(machine, {"-n", "-r0", "-pq", "-s127.0.0.1", "letter.txt"});
        EXPECT_EQ(run.status, 0) << run.out << run.err;
        EXPECT_EQ(run.out, "\nPrinting letter.txt:\n" + refusal + again("dfs042127.0.0.1") + refusal +
                               again("dfs043127.0.0.1"));
        EXPECT_EQ(server.Announced(),
                  (std::vector<std::string> {"dfs042127.0.0.1", "dfs043127.0.0.1", "dfs044127.0.0.1"}));
        EXPECT_EQ(machine.dir.Read("jobnumber"), "44\n") << "the host's sequence moved on with the job";
    }
    {
        // A server that refuses every name: the job goes again a bounded number of times, then
        // fails as a refused transmission.
        NameHoldingServer server({}, true);
        auto run = RunKest(machine, {"-n", "-r0", "-pq", "-s127.0.0.1", "letter.txt"});
        EXPECT_EQ(run.status, 2);
        // The first sending and 16 more. The 17th refusal is not followed by another number but by
        // the ordinary message of a refused transmission.
        EXPECT_EQ(server.Announced().size(), 17u);
        EXPECT_EQ(Count(run.out, "the job goes again"), 16u);
        const std::string end = refusal + "Unable to transmit: refused by the server\n";
        EXPECT_EQ(run.out.substr(run.out.size() - end.size()), end) << run.out;
    }
}

}  // namespace
