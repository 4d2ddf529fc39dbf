// Jobs spooled to disk: the data printed byte for byte across the boundaries of receives,
// kernel copies and text conversion; abandoned jobs leaving no file; the job limit of the
// spool's filesystem (a small tmpfs), before a file and in the middle of one; data files of
// count 0 read up to the client's close; and jobs cut short, never printed.
#include <gtest/gtest.h>

#include <fstream>
#include <optional>

#include "platform/devices.h"
#include "platform/spoolfile.h"
#include "platform/textmode.h"
#include "server/receive.h"
#include "server/jobstore.h"
#include "spool_support.h"

namespace {

using vanttest::CrLf;
using vanttest::kExampleControl;
using vanttest::kExampleData;

constexpr size_t kKiB = 1024;
constexpr size_t kMiB = 1024 * kKiB;
// The console's line for a job refused for space, from the test's own socket pair.
const std::string kRefusedForSpace = "Print request from a local client refused: out of storage space.\n";
const std::string kLiteralControl = "Hpc1\nPjoe\nNletter.txt\nldfA001pc1\n";
const std::string kTextControl = "Hpc1\nPjoe\nNletter.txt\nfdfA001pc1\n";

// `n` octets of every value, with LF at each of `lfs` (where they lie inside).
std::string Octets(size_t n, std::initializer_list<size_t> lfs = {})
{
    std::string s(n, '\0');
    for (size_t i = 0; i < n; ++i)
        s[i] = static_cast<char>((i * 7 + i / 251) % 256);
    for (size_t at : lfs)
        if (at < n)
            s[at] = '\n';
    return s;
}

// The receive-job exchange for LPT1: the control file `control` first, then one data file.
std::string ControlFirst(const std::string& control, const std::string& data)
{
    return "\2LPT1\n\2" + std::to_string(control.size()) + " cfA001pc1\n" + control + '\0' + "\3" +
           std::to_string(data.size()) + " dfA001pc1\n" + data + '\0';
}

class Spooling : public testing::Test {
protected:
    void SetUp() override
    {
        vanttest::ResetSettings();
        vanttest::TestSettings.printControl = false;
        vanttest::TestSettings.banner = false;
    }
    // Nothing of any job is left: no file in the queue folder, no spool file open. A printed
    // large job's file is closed on a thread of its own after the exchange ends, so its close is
    // waited for (bounded) rather than expected at once.
    void ExpectNothingLeft(const std::string& what) const
    {
        EXPECT_EQ(vanttest::FilesIn(machine.Path("spool/queue")), 0) << what;
        int open = 0;
        harness::WaitUntil([&] { return (open = vanttest::OpenFilesUnder(machine.Path("spool"))) == 0; },
                           3 * harness::kWaitMs, 5);
        EXPECT_EQ(open, 0) << what;
    }
    vanttest::DeviceMachine machine;
};

TEST_F(Spooling, PrintedByteExactAcrossReadAndConversionBoundaries)
{
    const size_t receive = kReceiveBufferSize;  // octets per receive
    const size_t output = 64 * kKiB;            // octets the device writer gathers per write
    const size_t piece = kTextPiece;            // octets read back and converted at once in text mode
    const struct {
        const char* what;
        size_t size;
        std::initializer_list<size_t> lfs;
        std::optional<size_t> cr = std::nullopt;
    } cases[] = {
        {"one octet", 1, {}},
        {"one LF", 1, {0}},
        {"LF ending a gathered write", output, {output - 1}},
        {"LF opening the second gathered write", output + 1, {output - 1, output}},
        {"exactly one receive, LF last", receive, {receive - 1}},
        {"LF LF split between two receives", receive + 1, {receive - 1, receive}},
        {"many receives", 3 * receive + 17, {receive, 2 * receive - 1, 3 * receive}},
        {"exactly one text piece, LF last", piece, {piece - 1}},
        {"CR ending a text piece, its LF opening the next", piece + 1, {piece}, piece - 1},
        {"many text pieces", 3 * piece + 17, {piece - 1, piece, 2 * piece + 1, 3 * piece + 16}},
    };
    for (const auto& c : cases) {
        std::string data = Octets(c.size, c.lfs);
        if (c.cr)
            data[*c.cr] = '\r';
        for (bool literal : {true, false}) {
            machine.machine.dir.Write("out/lpt1.prn", "");
            testing::internal::CaptureStdout();
            EXPECT_EQ(vanttest::Exchange(ControlFirst(literal ? kLiteralControl : kTextControl, data)),
                      std::string(6, '\0'));
            testing::internal::GetCapturedStdout();
            EXPECT_TRUE(machine.Printed() == (literal ? data + "\n" : CrLf(data + "\n")))
                << c.what << (literal ? ", binary" : ", text") << ": " << machine.Printed().size() << " octets";
            ExpectNothingLeft(c.what);
        }
    }
}

TEST_F(Spooling, AbandonedAtAnyPointLeavesNoFileAndPrintsNothing)
{
    const std::string data = Octets(300 * kKiB);
    const std::string job = vanttest::JobScript(kExampleControl, data);
    const size_t dataAt = job.find("dfA001pc1\n") + 10;
    const size_t controlAt = dataAt + data.size() + 1;
    const struct {
        const char* what;
        std::string script;
    } cases[] = {
        {"inside the data file's line", job.substr(0, dataAt - 3)},
        {"inside the data", job.substr(0, dataAt + 200 * kKiB)},
        {"before the data's end octet", job.substr(0, controlAt - 1)},
        {"a wrong end octet", job.substr(0, controlAt - 1) + "\5"},
        {"inside the control file", job.substr(0, controlAt + 20)},
        {"before the control file's end octet", job.substr(0, job.size() - 1)},
        {"the abort subcommand", job.substr(0, controlAt) + "\1\n"},
        {"an unknown subcommand", job.substr(0, controlAt) + "\4\n"},
    };
    for (const auto& c : cases) {
        testing::internal::CaptureStdout();
        vanttest::Exchange(c.script);
        testing::internal::GetCapturedStdout();
        EXPECT_EQ(machine.Printed(), "") << c.what;
        ExpectNothingLeft(c.what);
    }
    testing::internal::CaptureStdout();
    EXPECT_EQ(vanttest::Exchange(job), std::string(6, '\0'));
    testing::internal::GetCapturedStdout();
    EXPECT_EQ(machine.Printed(), CrLf(data + "\n")) << "the whole job after them";
    ExpectNothingLeft("after a printed job");
}

TEST_F(Spooling, CountZeroIsReadUntilTheClientCloses)
{
    const std::string data = Octets(5 * kMiB + 333, {4 * kMiB - 1, 4 * kMiB});
    for (bool literal : {true, false}) {
        machine.machine.dir.Write("out/lpt1.prn", "");
        const std::string control = literal ? kLiteralControl : kTextControl;
        vanttest::SteppedExchange exchange;
        testing::internal::CaptureStdout();
        ASSERT_TRUE(exchange.Send("\2LPT1\n\2" + std::to_string(control.size()) + " cfA001pc1\n" + control + '\0' +
                                  "\3" "0 dfA001pc1\n"));
        EXPECT_EQ(exchange.Replies(4), std::string(4, '\0'));
        EXPECT_TRUE(exchange.Send(data, 7777)) << "odd-sized pieces";
        EXPECT_EQ(exchange.Finish(), std::string(2, '\0')) << "the file's 0x00 at the close, then the closing one";
        testing::internal::GetCapturedStdout();
        EXPECT_TRUE(machine.Printed() == (literal ? data + "\n" : CrLf(data + "\n")))
            << (literal ? "binary: " : "text: ") << machine.Printed().size() << " octets";
        ExpectNothingLeft("count 0");
    }

    // Before the control file, nothing can follow: the job lacks its control file.
    testing::internal::CaptureStdout();
    EXPECT_EQ(vanttest::Exchange("\2LPT1\n\3" "0 dfA001pc1\n" + data.substr(0, 1000)), std::string(4, '\0'));
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "Print request aborted.\n");
    ExpectNothingLeft("count 0 before the control file");
}

TEST_F(Spooling, AJobIsPrintedOnlyWithEveryDataFileItsControlFileNames)
{
    const std::string two = "Hpc1\nPjoe\nfdfA001pc1\nUdfA001pc1\nldfB001pc1\n";
    const std::string dfA = "\3" "3 dfA001pc1\nAAA" + std::string(1, '\0');
    const std::string dfB = "\3" "3 dfB001pc1\nBBB" + std::string(1, '\0');
    const std::string cf = "\2" + std::to_string(two.size()) + " cfA001pc1\n" + two + '\0';
    const struct {
        const char* what;
        std::string script;
        std::string replies;
        std::string console;
        std::string printed;
    } cases[] = {
        {"both data files", "\2LPT1\n" + cf + dfA + dfB, std::string(8, '\0'), "", "AAABBB\n"},
        {"the second data file's line cut short", "\2LPT1\n" + cf + dfA + "\3" "7 dfB001h", std::string(6, '\0'), "",
         ""},
        {"the second data file never sent", "\2LPT1\n" + cf + dfA, std::string(6, '\0'), "Print request aborted.\n", ""},
        // The job is complete and kept at dfB: dfC begins a next job, which lacks its control file.
        {"a data file after the job is complete", "\2LPT1\n" + cf + dfA + dfB + "\3" "1 dfC001pc1\nC" + std::string(1, '\0'),
         std::string(10, '\0'), "Print request aborted.\n", "AAABBB\n"},
        {"one more 0x00 before the close", "\2LPT1\n" + dfA + dfB + cf + '\0', std::string(8, '\0'), "",
         "AAABBB\n"},
    };
    for (const auto& c : cases) {
        machine.machine.dir.Write("out/lpt1.prn", "");
        testing::internal::CaptureStdout();
        EXPECT_EQ(vanttest::Exchange(c.script), c.replies) << c.what;
        std::string console = testing::internal::GetCapturedStdout();
        EXPECT_EQ(vanttest::WithoutJobLines(console), c.console) << c.what;
        EXPECT_EQ(machine.Printed(), c.printed) << c.what;
        ExpectNothingLeft(c.what);
    }
}

// A spool file written to a device: copied by the kernel in binary mode, read ahead of the
// writes in pieces and converted in text mode.
TEST(SpoolFiles, WrittenToEveryKindOfDeviceInBothModes)
{
    vanttest::DeviceMachine machine("LPT3=out/fifo\nLPT4=/dev/null\nLPT5=/dev/full\n");
    SpoolFile file = SpoolFile::CreateUnnamed(machine.Path("spool/queue"));
    ASSERT_TRUE(file.IsOpen());
    const std::string data = Octets(3 * kTextPiece + 5, {kTextPiece});
    ASSERT_TRUE(file.Append(data));
    EXPECT_EQ(file.Size(), data.size());
    EXPECT_EQ(vanttest::FilesIn(machine.Path("spool/queue")), 0) << "unnamed";

    // A regular file keeps what it held, and what follows the file is appended behind it; from
    // an offset, over several pieces of text.
    for (USHORT mode : {DEV_BINARY, DEV_TEXT}) {
        machine.machine.dir.Write("out/lpt1.prn", "before|");
        {
            DeviceWriter device(vanttest::Device("LPT1"), mode);
            ASSERT_TRUE(device.Write("x\n", 2));
            EXPECT_TRUE(device.WriteFrom(file.Fd(), 10, data.size() - 10));
            EXPECT_TRUE(device.Write("|after\n", 7));
            EXPECT_EQ(device.Close(), 0);
        }
        const std::string written = "x\n" + data.substr(10) + "|after\n";
        EXPECT_TRUE(machine.Printed() == "before|" + (mode == DEV_TEXT ? CrLf(written) : written))
            << mode << ": " << machine.Printed().size();
    }

    // A FIFO and a character device.
    ASSERT_EQ(::mkfifo(machine.Path("out/fifo").c_str(), 0600), 0);
    std::string piped;
    std::thread reader([&] {
        std::ifstream fifo(machine.Path("out/fifo"), std::ios::binary);
        piped.assign(std::istreambuf_iterator<char>(fifo), {});
    });
    for (int i = 0; i < 500 && vanttest::OpenFilesUnder(machine.Path("out")) == 0; ++i) {
        DeviceWriter fifo(vanttest::Device("LPT3"), DEV_BINARY);
        if (!fifo.IsOpen()) {
            std::this_thread::sleep_for(std::chrono::milliseconds(10));  // the reader is not there yet
            continue;
        }
        EXPECT_TRUE(fifo.WriteFrom(file.Fd(), 0, data.size()));
        EXPECT_EQ(fifo.Close(), 0);
        break;
    }
    reader.join();
    EXPECT_TRUE(piped == data) << piped.size();
    DeviceWriter null(vanttest::Device("LPT4"), DEV_BINARY);
    EXPECT_TRUE(null.WriteFrom(file.Fd(), 0, data.size()));
    EXPECT_EQ(null.Close(), 0);

    // The file ends before the length asked for (within the first piece of text and after it):
    // a failed write. A device that fails its first write while text is read ahead.
    for (USHORT mode : {DEV_BINARY, DEV_TEXT}) {
        for (uint64_t from : {data.size() - 3, uint64_t {0}}) {
            DeviceWriter shortened(vanttest::Device("LPT1"), mode);
            EXPECT_FALSE(shortened.WriteFrom(file.Fd(), from, data.size() - from + 1));
            EXPECT_EQ(shortened.Close(), EIO) << mode << " from " << from;
        }
        DeviceWriter full(vanttest::Device("LPT5"), mode);
        EXPECT_FALSE(full.WriteFrom(file.Fd(), 0, data.size()));
        EXPECT_EQ(full.Close(), ENOSPC) << mode;
    }
}

// The spool's filesystem: a tmpfs of 8 MiB, so a job may take about 7 MiB.
class SmallSpool : public Spooling {
protected:
    void SetUp() override
    {
        Spooling::SetUp();
        std::string why = vanttest::MountPrivateTmpfs(machine.Path("spool"), "8m");
        if (!why.empty())
            GTEST_SKIP() << "no private tmpfs: " << why;
        mounted = true;
    }
    void TearDown() override
    {
        if (mounted)
            ::umount2(machine.Path("spool").c_str(), MNT_DETACH);
    }
    bool mounted = false;
    // Prints the example job, as the next job after a refused one. Returns what the device got.
    std::string NextJobPrinted()
    {
        machine.machine.dir.Write("out/lpt1.prn", "");
        testing::internal::CaptureStdout();
        EXPECT_EQ(vanttest::Exchange(vanttest::JobScript(kExampleControl, kExampleData)), std::string(6, '\0'));
        testing::internal::GetCapturedStdout();
        return machine.Printed();
    }
};

TEST_F(SmallSpool, AFileAnnouncedLargerThanTheFreeSpaceIsRefusedBeforeItsData)
{
    EXPECT_LT(SpoolRoom(JobQueueDirectory()), 8 * kMiB - kMinSpoolMargin + 1);
    EXPECT_GT(SpoolRoom(JobQueueDirectory()), 6 * kMiB);
    vanttest::SteppedExchange exchange;
    testing::internal::CaptureStdout();
    ASSERT_TRUE(exchange.Send("\2LPT1\n\3" + std::to_string(8 * kMiB) + " dfA001pc1\n"));
    EXPECT_EQ(exchange.Replies(2), std::string("\0\2", 2)) << "answered without a data octet sent";
    EXPECT_EQ(exchange.Finish(), vanttest::kNoSpace.substr(1));
    EXPECT_EQ(testing::internal::GetCapturedStdout(), kRefusedForSpace);
    EXPECT_EQ(NextJobPrinted(), CrLf(kExampleData + "\n"));
    ExpectNothingLeft("refused");
}

TEST_F(SmallSpool, ADiskThatFillsMidFileGivesTwoAndTheNextJobIsPrinted)
{
    const std::string data = Octets(4 * kMiB);
    vanttest::SteppedExchange exchange;
    testing::internal::CaptureStdout();
    ASSERT_TRUE(exchange.Send("\2LPT1\n\3" + std::to_string(data.size()) + " dfA001pc1\n"));
    EXPECT_EQ(exchange.Replies(2), std::string(2, '\0'));
    ASSERT_TRUE(exchange.Send(data.substr(0, kMiB)));
    const std::string spool = machine.Path("spool");
    for (int i = 0; i < 500 && SpaceOf(spool).size - SpaceOf(spool).free < kMiB; ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));

    // Something else fills the filesystem; the rest of the file finds no room.
    {
        std::ofstream filler(machine.Path("spool/filler"), std::ios::binary);
        const std::string block(64 * kKiB, 'f');
        for (int i = 0; i < 200 && filler.write(block.data(), block.size()); ++i)
            filler.flush();
    }
    std::thread rest([&] { exchange.Send(data.substr(kMiB)); });
    EXPECT_EQ(exchange.Replies(1), "\2");
    rest.join();
    EXPECT_EQ(exchange.Finish(), vanttest::kNoSpace.substr(1));
    EXPECT_EQ(testing::internal::GetCapturedStdout(), kRefusedForSpace);
    EXPECT_EQ(machine.Printed(), "");
    ExpectNothingLeft("disk full");

    ::unlink(machine.Path("spool/filler").c_str());
    EXPECT_EQ(NextJobPrinted(), CrLf(kExampleData + "\n"));
}

TEST_F(SmallSpool, ACountZeroFileThatOutgrowsTheJobLimitGetsTwo)
{
    vanttest::SteppedExchange exchange;
    testing::internal::CaptureStdout();
    ASSERT_TRUE(exchange.Send("\2LPT1\n\2" + std::to_string(kExampleControl.size()) + " cfA001pc1\n" +
                              kExampleControl + '\0' + "\3" "0 dfA001pc1\n"));
    EXPECT_EQ(exchange.Replies(4), std::string(4, '\0'));
    std::thread data([&] { exchange.Send(Octets(10 * kMiB)); });
    EXPECT_EQ(exchange.Replies(1), "\2");
    data.join();
    EXPECT_EQ(exchange.Finish(), vanttest::kNoSpace.substr(1));
    std::string console = testing::internal::GetCapturedStdout();
    EXPECT_EQ(vanttest::WithoutJobLines(console), kRefusedForSpace);
    EXPECT_EQ(machine.Printed(), "");
    ExpectNothingLeft("count 0 beyond the limit");
    EXPECT_EQ(NextJobPrinted(), CrLf(kExampleData + "\n"));
}

}  // namespace
