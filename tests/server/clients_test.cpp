// vant with real clients: kest (text and binary files, octet for octet) and LPRng's lpr.
#include <gtest/gtest.h>

#include <random>

#include "lprng.h"
#include "server_support.h"

namespace {

// Runs kest from the machine's folder with `args` against 127.0.0.1.
harness::RunResult RunKest(const vanttest::DeviceMachine& machine, std::vector<std::string> args)
{
    harness::RunOptions options;
    options.env = machine.machine.Env();
    // The name given here comes back as the "joe@" in the lines the tests expect from vant, so it
    // must be set whatever user runs the tests.
    options.env.push_back("USER=joe");
    options.cwd = machine.machine.Etc();
    // The program must be the first element of the command, so it and the server option go in
    // front of the test's own arguments. `args` is a copy, so the caller's list stays as it was.
    args.insert(args.begin(), {harness::Bin("kest"), "-s127.0.0.1"});
    return harness::Run(args, options);
}

// The same `n` and `seed` give the same octets on each run, since the standard fixes the sequence
// of std::mt19937. A failure can thus be repeated.
std::string RandomOctets(size_t n, unsigned seed)
{
    std::mt19937 random(seed);
    std::string s(n, '\0');
    // Each draw has 32 bits, of which the cast keeps the low eight. LF, CR and zero octets can
    // thus occur among the others, and a conversion made by mistake would show.
    for (char& c : s)
        c = static_cast<char>(random());
    return s;
}

TEST(Clients, KestJobsArePrintedOctetForOctet)
{
    KEST_REQUIRE_PRIVATE_NETWORK();
    vanttest::DeviceMachine machine;
    auto vant = vanttest::StartVant(machine, {"-c", "-b"});
    ASSERT_NE(vant, nullptr);

    // A binary file (kest -b asks for literal printing): the octets, then the trailing LF.
    const std::string binary = RandomOctets(300000, 7);
    machine.machine.dir.Write("image.bin", binary);
    harness::RunResult sent = RunKest(machine, {"-b", "-pLPT1", "-n", "image.bin"});
    EXPECT_EQ(sent.status, 0) << sent.out << sent.err;
    const std::string printed = machine.WaitForPrinted(binary.size() + 1);
    EXPECT_TRUE(printed == binary + "\n") << "binary job differs, " << printed.size() << " octets";

    // A text file: each LF becomes CR LF.
    const std::string text = "first line\nsecond line\n\nlast";
    machine.machine.dir.Write("notes.txt", text);
    sent = RunKest(machine, {"-pLPT2", "-n", "notes.txt"});
    EXPECT_EQ(sent.status, 0) << sent.out << sent.err;
    EXPECT_EQ(machine.WaitForPrinted(vanttest::CrLf(text + "\n").size(), "out/lpt2.prn"), vanttest::CrLf(text + "\n"));

    EXPECT_EQ(vanttest::WithoutPrintedLines(vant->OutSoFar()),
              machine.StartLine() + "Print request from joe@printhost for file image.bin received: job 100001 for LPT1, 300000 octets.\n"
              "Print request from joe@printhost for file notes.txt received: job 100002 for LPT2, 28 octets.\n");
}

TEST(Clients, KestToAnUnknownPrinterShowsTheReason)
{
    KEST_REQUIRE_PRIVATE_NETWORK();
    vanttest::DeviceMachine machine;
    auto vant = vanttest::StartVant(machine);
    ASSERT_NE(vant, nullptr);
    machine.machine.dir.Write("notes.txt", "x\n");
    harness::RunResult sent = RunKest(machine, {"-plp", "-r0", "notes.txt"});
    EXPECT_EQ(sent.status, 2);
    EXPECT_NE(sent.out.find("Server Error\n: Server cannot open or write to printer: invalid printer name\n"),
              std::string::npos) << sent.out;
    // "Unknown error" is how strerror words a number it has no text for. It must not turn up
    // beside the reason.
    EXPECT_EQ(sent.out.find("Unknown error"), std::string::npos) << sent.out;
    EXPECT_EQ(machine.Printed(), "");
    // kest may be done before vant's line has been read, so the test waits for "refused" before it
    // compares the whole output.
    EXPECT_TRUE(harness::WaitUntil([&] { return vant->OutSoFar().find("refused") != std::string::npos; }));
    // The refused client is named by its address here, not as user@host like the sender of a
    // received job.
    EXPECT_EQ(vant->OutSoFar(), machine.StartLine() + "Print request from 127.0.0.1 for printer lp refused: invalid printer name.\n");
}

TEST(Clients, ASpoolFolderThatCannotBeWrittenIsTheRefusalsReason)
{
    KEST_REQUIRE_PRIVATE_NETWORK();
    vanttest::DeviceMachine machine;
    // A plain file in the folder's place stops even root from making the folder, which permission
    // bits would not. It must be there before vant starts.
    machine.machine.dir.Write("spool/queue", "a file where the job queue folder goes\n");
    auto vant = vanttest::StartVant(machine);
    ASSERT_NE(vant, nullptr);
    machine.machine.dir.Write("notes.txt", "x\n");
    harness::RunResult sent = RunKest(machine, {"-pLPT1", "-r0", "notes.txt"});
    EXPECT_EQ(sent.status, 2);
    EXPECT_NE(sent.out.find(": Server cannot open or write to printer: the spool folder cannot be written\n"),
              std::string::npos) << sent.out;
    EXPECT_TRUE(harness::WaitUntil([&] { return vant->OutSoFar().find("refused") != std::string::npos; }));
    // The path and the exact cause appear only in this console line. The client's text above
    // speaks of the spool folder in general.
    EXPECT_EQ(vant->OutSoFar(), machine.StartLine() + "Print request from 127.0.0.1 for printer LPT1 refused: spool folder " +
                                    machine.Path("spool/queue") + " is no folder.\n");
    EXPECT_EQ(machine.Printed(), "");
}

TEST(Clients, LprngLprToAnUnknownPrinterReportsTheReason)
{
    KEST_REQUIRE_PRIVATE_NETWORK();
    KEST_REQUIRE_LPRNG();
    vanttest::DeviceMachine machine;
    auto vant = vanttest::StartVant(machine);
    ASSERT_NE(vant, nullptr);
    std::string file = machine.machine.dir.Write("lpr.txt", "x\n");
    harness::RunResult sent = harness::RunLprng("lpr", "nosuch", {file});
    EXPECT_NE(sent.status, 0);
    // The reason may come on either stream, so both are searched as one text.
    const std::string said = sent.out + sent.err;
    EXPECT_NE(said.find("invalid printer name"), std::string::npos) << said;
    EXPECT_EQ(said.find("105"), std::string::npos) << said;
    EXPECT_EQ(machine.Printed(), "");
}

TEST(Clients, LprngLprJobIsPrinted)
{
    KEST_REQUIRE_PRIVATE_NETWORK();
    KEST_REQUIRE_LPRNG();
    vanttest::DeviceMachine machine;
    auto vant = vanttest::StartVant(machine, {"-b"});
    ASSERT_NE(vant, nullptr);
    const std::string text = "printed by lpr\nsecond line\n";
    std::string file = machine.machine.dir.Write("lpr.txt", text);
    harness::RunResult sent = harness::RunLprng("lpr", "LPT1", {"-J", "lprjob", file});
    EXPECT_EQ(sent.status, 0) << sent.out << sent.err;
    const std::string printed = machine.WaitForText(vanttest::CrLf(text + "\n"));
    EXPECT_NE(printed.find(vanttest::CrLf(text + "\n")), std::string::npos) << printed;
    EXPECT_NE(printed.find("Jlprjob\r\n"), std::string::npos) << "the control file is printed before the data";
    EXPECT_NE(vant->OutSoFar().find("Print request from root@"), std::string::npos) << vant->OutSoFar();
    EXPECT_NE(vant->OutSoFar().find("for file " + file + " received: job 100001 for LPT1, "), std::string::npos) << vant->OutSoFar();
}

TEST(Clients, LprngLprCutThroughFromStandardInputIsPrintedWhole)
{
    // lpr -k sends standard input as it reads it, announced with the count 0: the data file is
    // what arrives until lpr closes.
    KEST_REQUIRE_PRIVATE_NETWORK();
    KEST_REQUIRE_LPRNG();
    vanttest::DeviceMachine machine;
    auto vant = vanttest::StartVant(machine, {"-b", "-c"});
    ASSERT_NE(vant, nullptr);
    std::string text;
    // 3 << 20 is 3145728 octets. The loop stops with the first line that reaches this size, so the
    // text ends on a whole line.
    for (int i = 0; text.size() < (3 << 20); ++i)
        text += "line " + std::to_string(i) + " of the piped job\n";
    harness::RunOptions options;
    options.input = text;
    // No file is named, so lpr takes the job from its standard input, which `options.input` fills.
    harness::RunResult sent = harness::RunLprng("lpr", "LPT1", {"-k"}, options);
    EXPECT_EQ(sent.status, 0) << sent.out << sent.err;
    const std::string expected = vanttest::CrLf(text + "\n");
    const std::string printed = machine.WaitForPrinted(expected.size());
    // The job is too large to show on a failure. The two counts tell whether its end is missing,
    // and vant's output may tell why.
    EXPECT_TRUE(printed == expected) << printed.size() << " octets of " << expected.size() << "\n" << vant->OutSoFar();
}

}  // namespace
