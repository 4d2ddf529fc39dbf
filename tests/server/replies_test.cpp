// The reply octets of the connection handler and of the job exchange, for every outcome, and
// whether the job was printed.
#include <gtest/gtest.h>

#include <cctype>

#include "server_support.h"

namespace {

using vanttest::JobScript;
using vanttest::kExampleControl;
using vanttest::kExampleData;

// Sends scripted octets to the connection handler and compares the whole reply, octet for octet,
// and whether anything reached the device. The table test runs one row at a time through Exchange,
// under a fixture that resets the settings and has a machine of its own. Two further tests build
// their scripts by hand, for lines beyond the server's limits and for a client that falls silent.
// The settings are shared by the process, so a test resets them before it changes them.
struct ReplyCase {
    // Serves as the failure message and, with other characters turned into underscores, as the
    // test's name, so two rows must still differ after that change.
    const char* what;
    std::string script;   // what the client sends before it closes its side
    std::string replies;  // every octet the server sends
    bool printed;
    bool secure = false;  // served in secure mode (the socket pair's peer has no port: refused)
};

using vanttest::kInvalid;
// kJob and kDataLine are initialised in the order written here and must stay above kCases, which
// copies them.
const std::string kJob = JobScript(kExampleControl, kExampleData);
// The first six octets, 0x02, LPT1 and the line feed, are the receive-job command; the 64-file row
// drops them with substr(6) to go on with an open job.
const std::string kDataLine = "\2LPT1\n\3" + std::to_string(kExampleData.size()) + " dfA001pc1\n";

// Takes numbers because a string built from a plain literal would end at the first zero octet.
std::string Bytes(std::initializer_list<int> octets)
{
    std::string s;
    for (int o : octets)
        s += static_cast<char>(o);
    return s;
}

// A receive-job command for LPT1 followed by `n` control files "Hpc1\n".
std::string ControlFiles(int n)
{
    std::string s = "\2LPT1\n";
    // The literal is split after \2 because an octal escape takes up to three digits: \25 would be
    // one octet, 0x15. The count 5 is the length of Hpc1 with its line feed.
    for (int i = 0; i < n; ++i)
        s += "\2" "5 cfA001pc1\nHpc1\n" + std::string(1, '\0');
    return s;
}

// Replies to a good job can be counted: one octet for the command, two for each file (its
// subcommand line, then its contents) and one at the end. The two files of kJob give 1 + 2 * 2 + 1
// = 6 zeros; 64 control files and a data file give 1 + 128 + 2 + 1 = 132. The code 0 row passes
// its length, 4, because its first octet is zero.
const ReplyCase kCases[] = {
    // The command line.
    {"refused by the secure-port check", kJob, "\1an unknown host may print here only from the ports 721-731\n" + Bytes({0}),
     false, true},
    {"closed before any command", "", Bytes({0}), false},
    {"command without its line feed", "\2LPT1", Bytes({0}), false},
    {"printer neither device nor queue", "\2LASER\n", kInvalid, false},
    {"queue name followed by CR", "\2LASER\r\n", kInvalid, false},
    {"receive-job without a printer name", "\2\n", kInvalid, false},
    {"receive-job with only blanks", "\2 \t \n", kInvalid, false},
    {"print waiting jobs", "\1lp\n", Bytes({0}), false},
    {"queue control without agent and command", "\6lp\n", "bad control command 'lp'\n", false},
    {"code 7", "\7lp\n", Bytes({0}), false},
    {"character 8", "8lp\n", Bytes({0}), false},
    {"character 9", "9lp\n", Bytes({0}), false},
    {"code 8", "\x08lp\n", Bytes({1, 0}), false},
    {"code 0", std::string("\0lp\n", 4), Bytes({1, 0}), false},
    {"code 0x80", "\x80lp\n", Bytes({1, 0}), false},
    {"code 0xff", "\xfflp\n", Bytes({1, 0}), false},
    {"accepted, then closed at once", "\2LPT1\n", Bytes({0, 0}), false},
    {"device by form, community, but no device", "\2community\n", kInvalid, false},
    {"device by form, LPT10, but no device", "\2LPT10\n", kInvalid, false},
    // The job exchange.
    {"data, then control file", kJob, Bytes({0, 0, 0, 0, 0, 0}), true},
    {"control file, then data",
     "\2LPT1\n\2" + std::to_string(kExampleControl.size()) + " cfA001pc1\n" + kExampleControl + '\0' + "\3" +
         std::to_string(kExampleData.size()) + " dfA001pc1\n" + kExampleData + '\0',
     Bytes({0, 0, 0, 0, 0, 0}), true},
    {"one more 0x00 after the control file", kJob + '\0', Bytes({0, 0, 0, 0, 0, 0}), true},
    {"ten octets of data", "\2LPT1\n\3" "10 dfA001host\n0123456789" + std::string(1, '\0'), Bytes({0, 0, 0, 0}), false},
    {"data ended by 0x05", kDataLine + kExampleData + "\5", Bytes({0, 0, 1, 0}), false},
    {"fewer octets than announced", kDataLine + "Dear", Bytes({0, 0, 1, 0}), false},
    {"abort subcommand", kDataLine + kExampleData + '\0' + "\1\n", Bytes({0, 0, 0, 0, 0}), false},
    {"subcommand 4", "\2LPT1\n\4x\n", Bytes({0, 1, 0}), false},
    {"subcommand 0x80", "\2LPT1\n\x80x\n", Bytes({0, 1, 0}), false},
    {"count of 0, then the close: an empty data file", "\2LPT1\n\3" "0 dfA001pc1\n", Bytes({0, 0, 0, 0}), false},
    {"count without digits", "\2LPT1\n\3" "x dfA001pc1\n", Bytes({0, 1, 0}), false},
    {"negative count", "\2LPT1\n\3" "-5 dfA001pc1\n", Bytes({0, 1, 0}), false},
    {"signed count", "\2LPT1\n\3" "+5 dfA001pc1\n", Bytes({0, 1, 0}), false},
    {"no count token", "\2LPT1\n\3\n", Bytes({0, 1, 0}), false},
    {"no name token", "\2LPT1\n\3" "5\n", Bytes({0, 1, 0}), false},
    {"control file without name", "\2LPT1\n\2" "5 \n", Bytes({0, 1, 0}), false},
    {"count beyond the disk", "\2LPT1\n\3" "999999999999999999 dfA001pc1\n", Bytes({0}) + vanttest::kNoSpace, false},
    {"count beyond 64 bits", "\2LPT1\n\3" "99999999999999999999999999 dfA001pc1\n", Bytes({0}) + vanttest::kNoSpace, false},
    {"control file beyond its limit", "\2LPT1\n\2" "2000000 cfA001pc1\n", Bytes({0}) + vanttest::kNoSpace, false},
    {"64 control files, then data", ControlFiles(64) + kDataLine.substr(6) + kExampleData + '\0',
     std::string(1 + 64 * 2 + 2, '\0') + Bytes({0}), true},
    {"one control file more than a job may have", ControlFiles(65), std::string(1 + 64 * 2, '\0') + Bytes({1, 0}),
     false},
    {"only the data file", kDataLine + kExampleData + '\0', Bytes({0, 0, 0, 0}), false},
};

void PrintTo(const ReplyCase& c, std::ostream* os)
{
    *os << c.what;
}

class Replies : public testing::TestWithParam<ReplyCase> {
protected:
    void SetUp() override { vanttest::ResetSettings(); }
    vanttest::DeviceMachine machine;
};

TEST_P(Replies, OctetsAndOutcome)
{
    const ReplyCase& c = GetParam();
    vanttest::TestSettings.secure = c.secure;
    // Keeps the server's messages out of the test output. GoogleTest allows one capture at a time,
    // so the test must reach the call that ends it; EXPECT_EQ goes on after a failure.
    testing::internal::CaptureStdout();
    EXPECT_EQ(vanttest::Exchange(c.script), c.replies) << c.what;
    testing::internal::GetCapturedStdout();
    EXPECT_EQ(!machine.Printed().empty(), c.printed) << c.what;
}

INSTANTIATE_TEST_SUITE_P(Server, Replies, testing::ValuesIn(kCases),
                         [](const testing::TestParamInfo<ReplyCase>& param) {
                             // GoogleTest accepts letters, digits and underscores here: code 0x80
                             // becomes code_0x80. The cast is needed because isalnum is undefined
                             // for a negative char.
                             std::string name;
                             for (const char* p = param.param.what; *p; ++p)
                                 name += std::isalnum(static_cast<unsigned char>(*p)) ? *p : '_';
                             return name;
                         });

TEST(ReplyLimits, LongLinesAreCutAndTheRestReadAsTheNextLine)
{
    vanttest::ResetSettings();
    vanttest::DeviceMachine machine;
    // 600 octets: the command is the first 511 ("LPT1" and blanks); the rest, 0x03 first, is
    // the first subcommand line, whose count and name come from that rest.
    std::string command = "\2LPT1" + std::string(511 - 5, ' ');
    // 12 octets of subcommand, 76 blanks and the line feed make the 89 that remain after 511.
    std::string rest = "\3" "3 dfA001pc1" + std::string(600 - 511 - 13, ' ') + "\n";
    ASSERT_EQ((command + rest).size(), 600u);
    testing::internal::CaptureStdout();
    EXPECT_EQ(vanttest::Exchange(command + rest + "abc" + std::string(1, '\0')), Bytes({0, 0, 0, 0}));

    // A subcommand line of 300 octets is cut after 255: the remainder is the file's first octets.
    std::string sub = "\3" "10 dfA001pc1" + std::string(255 - 13, ' ');
    // Ten octets, as announced. No line feed precedes them: 13 octets and 242 blanks make 255, and
    // the cut alone ends the line.
    std::string tail = "0123456789";
    EXPECT_EQ(vanttest::Exchange("\2LPT1\n" + sub + tail + '\0' + "\2" + std::to_string(kExampleControl.size()) +
                                 " cf\n" + kExampleControl + '\0'),
              Bytes({0, 0, 0, 0, 0, 0}));
    testing::internal::GetCapturedStdout();
    EXPECT_NE(machine.Printed().find("0123456789\r\n"), std::string::npos);
}

TEST(ReplyLimits, SilentClientIsEndedAsAFailedReceive)
{
    vanttest::ResetSettings();
    vanttest::DeviceMachine machine;
    vanttest::TestSettings.idleTimeoutMs = 200;
    testing::internal::CaptureStdout();
    auto started = std::chrono::steady_clock::now();
    EXPECT_EQ(vanttest::Exchange(kDataLine + "Dear", false), Bytes({0, 0, 1, 0}));
    EXPECT_EQ(vanttest::Exchange("\2LPT1\n", false), Bytes({0, 0}));
    EXPECT_EQ(vanttest::Exchange("\2LPT", false), Bytes({0}));
    // Three exchanges leave a single message, so two of these endings print nothing.
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "Print request aborted.\n");
    // Each exchange ends at the 200 ms limit, not at the usual one of the tests (kWaitMs).
    EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::milliseconds(harness::kWaitMs));
    EXPECT_EQ(machine.Printed(), "");
}

}  // namespace
