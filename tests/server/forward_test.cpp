// vant in front of the network's printers, each far end a server nobody here wrote, started in
// the test's own namespaces: LPRng's lpd, BSD's lpd and CUPS's cups-lpd for lpd://, p910nd for
// socket://, ippeveprinter for ipp://; CUPS's lpd backend is a client beside kest and LPRng's lpr. What reaches the far end is byte for byte what the client sent, with the job's owner
// and name; a far end that is down holds its own jobs only, shown failed with its reason, and
// they print once it is back; a far end that takes nothing holds only its own jobs.
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <unistd.h>

#include <optional>
#include <set>
#include <thread>

#include "bsdlpd.h"
#include "cups.h"
#include "farends.h"
#include "lprng.h"
#include "server_support.h"
#include "workers_support.h"

namespace {

using harness::OctetPattern;

// Settings with quick retries of a failed destination.
ServerSettings ForwardSettings()
{
    ServerSettings settings = vanttest::QuickSettings(harness::kWaitMs);
    settings.failedRetryMs = 200;
    settings.failedRetryMaxMs = 400;
    settings.deviceStallMs = 2000;
    return settings;
}

// Runs kest as `user` from the machine's folder with `args` against 127.0.0.1. Returns its result.
harness::RunResult RunKest(const vanttest::DeviceMachine& machine, std::vector<std::string> args,
                           const std::string& user = "joe")
{
    harness::RunOptions options;
    options.env = machine.machine.Env();
    options.env.push_back("USER=" + user);
    options.cwd = machine.machine.Etc();
    args.insert(args.begin(), {harness::Bin("kest"), "-s127.0.0.1", "-r0"});
    return harness::Run(args, options);
}

// What "vant --jobs" says on `machine`.
std::string Jobs(const vanttest::DeviceMachine& machine)
{
    harness::RunOptions options;
    options.env = machine.machine.Env();
    return harness::Run({harness::Bin("vant"), "--jobs"}, options).out;
}

class Forward : public testing::Test {
protected:
    void SetUp() override
    {
        KEST_REQUIRE_LPRNG();
        KEST_REQUIRE_FAR_ENDS();
        KEST_REQUIRE_PRIVATE_NETWORK();
    }
};

TEST_F(Forward, ToAnotherLpdServerByteForByteWithOwnerAndName)
{
    harness::LprngServer far({{"lp", false}, {"held", true}}, 516);
    ASSERT_TRUE(far.Started()) << far.Error();
    vanttest::DeviceMachine machine("LPT5=lpd://127.0.0.1:516/lp\nLPT6=lpd://localhost:516/held?ports=any\n"
                                    "LPT7=lpd://localhost:516/lp\n");
    vanttest::LoopServer vant(machine, ForwardSettings());
    ASSERT_TRUE(vant.Listening());

    // Text and binary from kest, text from LPRng's lpr: the far end's printer gets the octets as
    // sent, none converted, no banner of vant's.
    const std::string text = "first line\nsecond line\r\n\fthird page\n";
    const std::string binary = OctetPattern(300000);
    machine.machine.dir.Write("notes.txt", text);
    machine.machine.dir.Write("image.bin", binary);
    ASSERT_EQ(RunKest(machine, {"-pLPT5", "notes.txt"}).status, 0);
    ASSERT_EQ(far.WaitForPrinted("lp", text.size()), text) << far.Log() << vant.Console();
    ASSERT_EQ(RunKest(machine, {"-b", "-pLPT5", "image.bin"}).status, 0);
    ASSERT_TRUE(far.WaitForPrinted("lp", text.size() + binary.size()) == text + binary) << vant.Console();
    harness::RunResult lpr = harness::RunLprng("lpr", "LPT7", {"-J", "lprjob", machine.Path("notes.txt")});
    ASSERT_EQ(lpr.status, 0) << lpr.out << lpr.err;
    EXPECT_TRUE(far.WaitForPrinted("lp", 2 * text.size() + binary.size()) == text + binary + text) << vant.Console();

    // The far end's queue shows the job's own owner and name.
    ASSERT_EQ(RunKest(machine, {"-pLPT6", "notes.txt"}, "mary").status, 0);
    ASSERT_TRUE(far.WaitForSpooled("held", 1)) << far.Log() << vant.Console();
    harness::RunResult lpq = harness::RunLprng("lpq", "held", {"-l"}, {}, 516);
    EXPECT_NE(lpq.out.find("mary"), std::string::npos) << lpq.out;
    EXPECT_NE(lpq.out.find("notes.txt"), std::string::npos) << lpq.out;
    EXPECT_EQ(vant.Console().find("failed"), std::string::npos) << vant.Console();
}

TEST_F(Forward, AFarEndDownHoldsItsJobsFailedWithTheReasonUntilItIsBack)
{
    vanttest::DeviceMachine machine("LPT5=lpd://127.0.0.1:516/lp\nLPT6=socket://127.0.0.1:9101\n");
    vanttest::LoopServer vant(machine, ForwardSettings());
    ASSERT_TRUE(vant.Listening());
    const std::string data = OctetPattern(5000);
    machine.machine.dir.Write("a.bin", data);
    // Acknowledged at once although neither far end is up; kept, failed with why.
    ASSERT_EQ(RunKest(machine, {"-b", "-pLPT5", "a.bin"}).status, 0);
    ASSERT_EQ(RunKest(machine, {"-b", "-pLPT6", "a.bin"}).status, 0);
    vant.WaitForConsole("failed on LPT6");
    const std::string console = vant.WaitForConsole("failed on LPT5");
    EXPECT_NE(console.find("connect to 127.0.0.1:516 failed: connection refused"), std::string::npos) << console;
    EXPECT_NE(console.find("connect to 127.0.0.1:9101 failed: connection refused"), std::string::npos) << console;
    std::string jobs = Jobs(machine);
    EXPECT_NE(jobs.find("connect to 127.0.0.1:516"), std::string::npos) << jobs;
    harness::RunOptions options;
    options.env = {"USER=joe"};
    options.unset = {"KEST_PRINTER", "KEST_SERVER"};
    harness::RunResult glim = harness::Run({harness::Bin("glim"), "-pLPT6", "-s127.0.0.1"}, options);
    EXPECT_NE(glim.out.find("Failed: connect to 127.0.0.1:9101"), std::string::npos) << glim.out;

    // Back: each job printed once, without a new job.
    harness::LprngServer far({{"lp", false}}, 516);
    ASSERT_TRUE(far.Started()) << far.Error();
    harness::RawPrinter raw(1);
    ASSERT_TRUE(raw.Started()) << raw.error;
    EXPECT_TRUE(far.WaitForPrinted("lp", data.size()) == data) << vant.Console();
    EXPECT_TRUE(raw.WaitForPrinted(data.size()) == data);
    harness::WaitUntil([&] { return Jobs(machine).find("LPT") == std::string::npos; });
    std::this_thread::sleep_for(std::chrono::milliseconds(600));  // two retry intervals: nothing more comes
    EXPECT_TRUE(far.Printed("lp") == data);
    EXPECT_TRUE(raw.Printed() == data);
}

TEST_F(Forward, ARawPrinterGetsTheDataAsReceivedUnlessItsSectionSaysOtherwise)
{
    harness::RawPrinter raw(0), converted(2, "::1");
    ASSERT_TRUE(raw.Started()) << raw.error;
    ASSERT_TRUE(converted.Started()) << converted.error;
    vanttest::DeviceMachine machine("LPT5=socket://127.0.0.1\nLPT6=socket://[::1]:9102\n"
                                    "[PRINTER LPT6]\nText=crlf\nControlFile=yes\n");
    vanttest::LoopServer vant(machine, ForwardSettings());
    ASSERT_TRUE(vant.Listening());
    // PCL sent as plain text (an f job): as received on the raw socket, CR LF and all.
    const std::string pcl = "\033E\033&l0O line one\nline two\r\n\033E";
    machine.machine.dir.Write("page.ps", pcl);
    ASSERT_EQ(RunKest(machine, {"-pLPT5", "page.ps"}).status, 0);
    EXPECT_EQ(raw.WaitForPrinted(pcl.size()), pcl) << vant.Console();
    const std::string binary = OctetPattern(200000);
    machine.machine.dir.Write("image.bin", binary);
    ASSERT_EQ(RunKest(machine, {"-b", "-pLPT5", "image.bin"}).status, 0);
    EXPECT_TRUE(raw.WaitForPrinted(pcl.size() + binary.size()) == pcl + binary) << vant.Console();

    // The printer (over IPv6) whose section asks for text and the control file: both as a device
    // gets them.
    ASSERT_EQ(RunKest(machine, {"-pLPT6", "page.ps"}).status, 0);
    // (The control file alone may outgrow the data: the wait is for both.)
    std::string printed;
    harness::WaitUntil([&] {
        printed = converted.Printed();
        return printed.find("Pjoe\r\n") != std::string::npos && printed.find(vanttest::CrLf(pcl)) != std::string::npos;
    });
    EXPECT_NE(printed.find("Pjoe\r\n"), std::string::npos) << printed;
    EXPECT_NE(printed.find(vanttest::CrLf(pcl)), std::string::npos) << printed;
}

TEST_F(Forward, AnIppPrinterTakesEachJobWithItsOwnerAndName)
{
    harness::IppPrinter printer;
    ASSERT_TRUE(printer.Started()) << printer.error;
    vanttest::DeviceMachine machine("LPT5=" + printer.Uri() + "\n");
    vanttest::LoopServer vant(machine, ForwardSettings());
    ASSERT_TRUE(vant.Listening());
    // A binary job (raw, typed by the printer by its content: PostScript) and a text one.
    const std::string pcl = "%!PS-Adobe-3.0\n" + OctetPattern(20000) + "\n%%EOF\n";
    const std::string text = "a text job\nsecond line\n";
    machine.machine.dir.Write("page.ps", pcl);
    machine.machine.dir.Write("notes.txt", text);
    ASSERT_EQ(RunKest(machine, {"-b", "-pLPT5", "page.ps"}, "mary").status, 0);
    ASSERT_EQ(RunKest(machine, {"-pLPT5", "notes.txt"}).status, 0);
    // The printer takes its time over each job (and is busy meanwhile).
    std::vector<harness::IppDocument> documents = printer.WaitForDocuments(2, 90000);
    ASSERT_EQ(documents.size(), 2u) << vant.Console() << printer.Log();
    EXPECT_TRUE(documents[0].data == pcl);
    EXPECT_EQ(documents[0].user, "mary");
    EXPECT_EQ(documents[0].jobName, "page.ps");
    EXPECT_EQ(documents[1].data, text);
    EXPECT_EQ(documents[1].user, "joe");
    // The binary job went raw (the printer typed it by its content), the text job as text.
    EXPECT_EQ(documents[0].format, "ps");
    EXPECT_NE(printer.Log().find("Send-Document document-format=\"text/plain\""), std::string::npos) << printer.Log();
}

// BSD's lpd, which takes jobs only from reserved ports and names of RFC 1179's form, on port 515:
// vant listens on another port here, which its machine's printer service names for kest.
TEST(ForwardToBsd, ByteForByteWithOwnerAndName)
{
    KEST_REQUIRE_BSD_LPD(root);  // fetched before the private network hides the package source
    KEST_REQUIRE_FAR_ENDS();
    KEST_REQUIRE_PRIVATE_NETWORK();
    harness::BsdLpdServer far(root, true);
    ASSERT_TRUE(far.Started()) << far.Error();
    vanttest::DeviceMachine machine("LPT5=lpd://localhost/lp\n");
    machine.machine.dir.Write("services", "printer 5515/tcp\n");  // kest's way to vant
    vanttest::LoopServer vant(machine, ForwardSettings(), -1, 5515);
    ASSERT_TRUE(vant.Listening()) << vant.Console();
    const std::string text = "first line\nsecond line\n";
    const std::string binary = OctetPattern(100000);
    machine.machine.dir.Write("notes.txt", text);
    machine.machine.dir.Write("image.bin", binary);
    ASSERT_EQ(RunKest(machine, {"-pLPT5", "notes.txt"}, "mary").status, 0);
    ASSERT_EQ(RunKest(machine, {"-b", "-pLPT5", "image.bin"}).status, 0);
    ASSERT_TRUE(harness::WaitUntil([&] { return far.Spooled("cf").size() == 2; })) << vant.Console();
    const std::string lpq = far.Lpq().out;
    EXPECT_NE(lpq.find("mary"), std::string::npos) << lpq;
    EXPECT_NE(lpq.find("notes.txt"), std::string::npos) << lpq;
    EXPECT_EQ(far.Release().status, 0);
    EXPECT_TRUE(harness::WaitUntil([&] { return far.Spooled("cf").empty(); })) << far.Lpq().out;
    // The far end prints the jobs as it orders them; each is there whole, as sent.
    const std::string printed = far.dir.Read("printed");
    EXPECT_EQ(harness::Occurrences(printed, text), 1u);
    EXPECT_EQ(harness::Occurrences(printed, binary), 1u) << printed.size();
}

// Runs CUPS's lpd backend (under `root`) as cupsd runs it (job, user, title, copies, options,
// file), printing `file` as `user` with the title `title` on vant's printer `printer`. Returns
// its result.
harness::RunResult RunCupsBackend(const std::string& root, const std::string& printer, const std::string& file,
                                  const std::string& user, const std::string& title)
{
    harness::RunOptions options;
    options.env = {"DEVICE_URI=lpd://127.0.0.1/" + printer};
    return harness::Run({root + "/usr/lib/cups/backend-available/lpd", "7", user, title, "1", "", file}, options);
}

// CUPS's lpd backend as the client, run as cupsd runs it (job, user, title, copies, options,
// file): what it sends to vant reaches LPRng's lpd as sent, under the backend's owner and title.
TEST(ForwardFromCupsBackend, ByteForByteWithOwnerAndName)
{
    KEST_REQUIRE_CUPS_PEERS(root);  // fetched before the private network hides the package source
    KEST_REQUIRE_LPRNG();
    KEST_REQUIRE_PRIVATE_NETWORK();
    harness::LprngServer far({{"lp", false}, {"held", true}}, 516);
    ASSERT_TRUE(far.Started()) << far.Error();
    vanttest::DeviceMachine machine("LPT5=lpd://127.0.0.1:516/lp\nLPT6=lpd://127.0.0.1:516/held\n");
    vanttest::LoopServer vant(machine, ForwardSettings());
    ASSERT_TRUE(vant.Listening());
    auto print = [&](const std::string& printer, const std::string& file, const std::string& user) {
        return RunCupsBackend(root, printer, machine.Path(file), user, "report");
    };
    const std::string text = "first line\nsecond line\r\n\fthird page\n";
    const std::string binary = OctetPattern(300000);
    machine.machine.dir.Write("notes.txt", text);
    machine.machine.dir.Write("image.bin", binary);
    harness::RunResult sent = print("LPT5", "notes.txt", "joe");
    ASSERT_EQ(sent.status, 0) << sent.err;
    ASSERT_EQ(far.WaitForPrinted("lp", text.size()), text) << far.Log() << vant.Console();
    sent = print("LPT5", "image.bin", "joe");
    ASSERT_EQ(sent.status, 0) << sent.err;
    EXPECT_TRUE(far.WaitForPrinted("lp", text.size() + binary.size()) == text + binary) << vant.Console();

    sent = print("LPT6", "notes.txt", "mary");
    ASSERT_EQ(sent.status, 0) << sent.err;
    ASSERT_TRUE(far.WaitForSpooled("held", 1)) << far.Log() << vant.Console();
    harness::RunResult lpq = harness::RunLprng("lpq", "held", {"-l"}, {}, 516);
    EXPECT_NE(lpq.out.find("mary"), std::string::npos) << lpq.out;
    EXPECT_NE(lpq.out.find("report"), std::string::npos) << lpq.out;
    EXPECT_EQ(vant.Console().find("failed"), std::string::npos) << vant.Console();
}

// CUPS's cups-lpd as the far end, in front of a private cupsd: its raw queue prints what the
// client sent, and cupsd keeps the job under its owner and name. The client is CUPS's lpd
// backend: kest asks for a banner page with every job, which cups-lpd turns into the banner
// "standard", and the private cupsd has no banner files (Debian's cups-daemon carries none), so
// it refuses such a job.
TEST(ForwardToCupsLpd, ByteForByteWithOwnerAndName)
{
    KEST_REQUIRE_CUPS_PEERS(root);  // fetched before the private network hides the package source
    KEST_REQUIRE_CUPS();
    KEST_REQUIRE_PRIVATE_NETWORK();
    harness::CupsServer cups({{"rawq", false, true, true}});
    ASSERT_TRUE(cups.Started()) << cups.Error();
    harness::CupsLpd far(root, cups, 1515);
    ASSERT_TRUE(far.Listening());
    vanttest::DeviceMachine machine("LPT5=lpd://127.0.0.1:1515/rawq\n");
    vanttest::LoopServer vant(machine, ForwardSettings());
    ASSERT_TRUE(vant.Listening());
    const std::string text = "first line\nsecond line\r\n\fthird page\n";
    const std::string binary = OctetPattern(300000);
    machine.machine.dir.Write("notes.txt", text);
    machine.machine.dir.Write("image.bin", binary);
    harness::RunResult sent = RunCupsBackend(root, "LPT5", machine.Path("notes.txt"), "mary", "notes");
    ASSERT_EQ(sent.status, 0) << sent.err;
    ASSERT_EQ(cups.WaitForPrinted("rawq", text.size()), text) << cups.Log() << vant.Console();
    sent = RunCupsBackend(root, "LPT5", machine.Path("image.bin"), "joe", "image");
    ASSERT_EQ(sent.status, 0) << sent.err;
    EXPECT_TRUE(cups.WaitForPrinted("rawq", text.size() + binary.size()) == text + binary)
        << cups.Log() << vant.Console();

    std::vector<harness::CupsJob> jobs = cups.Jobs(true);
    ASSERT_EQ(jobs.size(), 2u) << cups.Log();
    EXPECT_EQ(jobs[0].user, "mary");
    EXPECT_EQ(jobs[0].title, "notes");
    EXPECT_EQ(jobs[1].user, "joe");
    EXPECT_EQ(jobs[1].title, "image");
    EXPECT_EQ(vant.Console().find("failed"), std::string::npos) << vant.Console();
}

// A far end that takes part of a job and then resets the connection: an LPD server that
// acknowledges the command and the data file's announcement, a raw printer that reads; each
// resets once it has `octets` of the data, once, and then gives its port to the real far end.
void ResetAfter(harness::Conn& conn, bool lpd, size_t octets)
{
    if (lpd) {
        for (int line = 0; line < 2; ++line)
            if (conn.ReadLine().empty() || !conn.Send(std::string(1, '\0')))
                return;
    }
    conn.ReadN(octets);
    linger reset {1, 0};
    ::setsockopt(conn.Fd(), SOL_SOCKET, SO_LINGER, &reset, sizeof reset);
    conn.Close();
}

TEST_F(Forward, ATransferCutOffInTheMiddleIsSentAgainWhole)
{
    const std::string data = OctetPattern(4 << 20);
    vanttest::DeviceMachine machine("LPT5=lpd://127.0.0.1:516/lp\nLPT6=socket://127.0.0.1:9101\n");
    machine.machine.dir.Write("big.bin", data);
    // (The loop is forked first: its process would otherwise hold the listening sockets too.)
    vanttest::LoopServer vant(machine, ForwardSettings());
    ASSERT_TRUE(vant.Listening());
    std::optional<harness::ScriptedServer> lpdCut(std::in_place, 516, [](harness::Conn& c) { ResetAfter(c, true, 1 << 20); });
    std::optional<harness::ScriptedServer> rawCut(std::in_place, 9101, [](harness::Conn& c) { ResetAfter(c, false, 1 << 20); });
    ASSERT_EQ(RunKest(machine, {"-b", "-pLPT5", "big.bin"}).status, 0);
    ASSERT_EQ(RunKest(machine, {"-b", "-pLPT6", "big.bin"}).status, 0);
    vant.WaitForConsole("failed on LPT5");
    vant.WaitForConsole("failed on LPT6");
    lpdCut.reset();
    rawCut.reset();
    harness::LprngServer far({{"lp", false}}, 516);
    ASSERT_TRUE(far.Started()) << far.Error();
    harness::RawPrinter raw(1);
    ASSERT_TRUE(raw.Started()) << raw.error;
    EXPECT_TRUE(far.WaitForPrinted("lp", data.size(), 20000) == data) << vant.Console();
    EXPECT_TRUE(raw.WaitForPrinted(data.size()) == data) << vant.Console();
}

TEST_F(Forward, ADestinationThatTakesNothingHoldsOnlyItsOwnJobs)
{
    // A printer that accepts the connection and never reads.
    int silent = harness::ListenOn("127.0.0.1", 9105, 16);
    ASSERT_GE(silent, 0);
    harness::RawPrinter raw(1);
    ASSERT_TRUE(raw.Started()) << raw.error;
    vanttest::DeviceMachine machine("LPT5=socket://127.0.0.1:9105\nLPT6=socket://127.0.0.1:9101\n");
    ServerSettings settings = ForwardSettings();
    settings.deviceStallMs = 60000;  // the silent printer's job stays in its writes meanwhile
    vanttest::LoopServer vant(machine, settings);
    ASSERT_TRUE(vant.Listening());
    machine.machine.dir.Write("big.bin", OctetPattern(32 << 20));
    ASSERT_EQ(RunKest(machine, {"-b", "-pLPT5", "big.bin"}).status, 0);
    ASSERT_EQ(RunKest(machine, {"-b", "-pLPT5", "big.bin"}).status, 0);

    std::string expected;
    for (int i = 0; i < 100; ++i) {
        const std::string line = "job " + std::to_string(i) + "\n";
        machine.machine.dir.Write("small.txt", line);
        ASSERT_EQ(RunKest(machine, {"-b", "-pLPT6", "small.txt"}).status, 0) << i;
        expected += line;
    }
    EXPECT_EQ(raw.WaitForPrinted(expected.size()), expected) << vant.Console();
    harness::RunOptions options;
    options.env = {"USER=joe"};
    options.unset = {"KEST_PRINTER", "KEST_SERVER"};
    harness::RunResult glim = harness::Run({harness::Bin("glim"), "-pLPT5", "-s127.0.0.1"}, options);
    EXPECT_EQ(glim.status, 0) << glim.err;
    EXPECT_NE(glim.out.find("Printing"), std::string::npos) << glim.out;
    EXPECT_NE(glim.out.find("Queued"), std::string::npos) << glim.out;
    ::close(silent);
}

}  // namespace

// Jobs whose files are not named as RFC 1179 names them ("dfA123host") take a number of
// vant's own at the far end; jobs forwarded one right after another never share one, since a
// far end keeps one job per number and host (BSD's lpd refuses the second, or loses a file).
TEST_F(Forward, RenamedJobsForwardedInARowTakeNumbersOfTheirOwn)
{
    harness::RecordingServer far(516);
    vanttest::DeviceMachine machine("LPT5=lpd://127.0.0.1:516/lp?ports=any\n");
    vanttest::LoopServer vant(machine, ForwardSettings());
    ASSERT_TRUE(vant.Listening());
    constexpr int kJobs = 4;
    for (int i = 0; i < kJobs; ++i) {
        const std::string data = "job " + std::to_string(i) + "\n";
        const std::string control = "Hpc1\nPjoe\nJodd\nldata.txt\n";
        const std::string script = "\2LPT5\n\3" + std::to_string(data.size()) + " data.txt\n" + data + '\0' + "\2" +
                                   std::to_string(control.size()) + " control.txt\n" + control + '\0';
        ASSERT_EQ(vanttest::TcpExchange(script), std::string(6, '\0')) << vant.Console();
    }
    ASSERT_TRUE(far.WaitForJobs(kJobs)) << vant.Console();
    std::set<std::string> names;
    for (const harness::ReceivedJob& job : far.Jobs())
        for (const std::string& line : job.subcommands)
            if (line[0] == '\2')
                names.insert(line.substr(line.find(' ') + 1));
    EXPECT_EQ(names.size(), static_cast<size_t>(kJobs)) << vant.Console();
}
