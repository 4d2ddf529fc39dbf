// The example job printed by the vant program: the console line and the exact octets on the
// device for each way of printing (text, literal data, no control file, no banner, a banner
// template).
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <regex>

#include "server_support.h"

namespace {

using vanttest::BannerPage;
using vanttest::CrLf;
using vanttest::kExampleControl;
using vanttest::kExampleData;

const std::string kLiteralControl = "Hpc1\nPjoe\nJreport\nLjoe\nNletter.txt\nldfA001pc1\n";
const std::string kTemplate = "Job %J% for %U% on %H%, class %C%.\nSave 10% on %H%\n";

struct PrintCase {
    const char* name;
    std::vector<std::string> args;  // vant's options ("TEMPLATE" stands for the template's path)
    std::string control;
    std::string device;  // the octets expected on LPT1
};

const PrintCase kCases[] = {
    {"Text", {}, kExampleControl,
     BannerPage("pc1", "joe", "report", "") + CrLf(kExampleControl + "\n") + CrLf(kExampleData + "\n")},
    {"LiteralData", {}, kLiteralControl,
     BannerPage("pc1", "joe", "report", "") + CrLf(kLiteralControl + "\n") + kExampleData + "\n"},
    {"NoControlFile", {"-c"}, kExampleControl, BannerPage("pc1", "joe", "report", "") + CrLf(kExampleData + "\n")},
    {"NoBanner", {"-b"}, kExampleControl, CrLf(kExampleControl + "\n") + CrLf(kExampleData + "\n")},
    {"BannerTemplate", {"-b", "TEMPLATE"}, kExampleControl,
     CrLf("Job report for joe on pc1, class .\nSave 10% on %H%\n") + CrLf(kExampleControl + "\n") +
         CrLf(kExampleData + "\n")},
    {"TemplateNoControl", {"-c", "-bTEMPLATE"}, kExampleControl,
     CrLf("Job report for joe on pc1, class .\nSave 10% on %H%\n") + CrLf(kExampleData + "\n")},
};

void PrintTo(const PrintCase& c, std::ostream* os)
{
    *os << c.name;
}

class ExampleJob : public testing::TestWithParam<PrintCase> {};

TEST_P(ExampleJob, ConsoleLineAndDeviceOctets)
{
    KEST_REQUIRE_PRIVATE_NETWORK();
    const PrintCase& c = GetParam();
    vanttest::DeviceMachine machine;
    std::string templ = machine.machine.dir.Write("banner.txt", kTemplate);
    std::vector<std::string> args;
    for (const std::string& arg : c.args)
        args.push_back(arg == "TEMPLATE" ? templ : arg == "-bTEMPLATE" ? "-b" + templ : arg);
    auto vant = vanttest::StartVant(machine, args);
    ASSERT_NE(vant, nullptr);

    EXPECT_EQ(vanttest::TcpExchange(vanttest::JobScript(c.control, kExampleData)), std::string(6, '\0'));
    EXPECT_EQ(machine.WaitForPrinted(c.device.size()), c.device);
    EXPECT_EQ(vanttest::WithoutPrintedLines(vant->OutSoFar()),
              machine.StartLine() + "Print request from joe@pc1 for file letter.txt received: job 100001 for LPT1, 22 octets.\n");

    // A second job is appended behind the first: the device keeps both, in order.
    EXPECT_EQ(vanttest::TcpExchange(vanttest::JobScript(c.control, kExampleData)), std::string(6, '\0'));
    EXPECT_EQ(machine.WaitForPrinted(2 * c.device.size()), c.device + c.device);
}

INSTANTIATE_TEST_SUITE_P(Vant, ExampleJob, testing::ValuesIn(kCases),
                         [](const testing::TestParamInfo<PrintCase>& param) { return std::string(param.param.name); });

}  // namespace

namespace {

// The console's lines of a job's life, as an administrator reads them: received (client,
// printer, vant's job number, file, size), printed (printer, number, size, time taken), and
// failed (the cause in plain words beside the system's text), each once, by the number glim
// shows.
TEST(ConsoleLines, AReceivedAPrintedAndAFailedJob)
{
    KEST_REQUIRE_PRIVATE_NETWORK();
    vanttest::DeviceMachine machine("LPT5=out/lpt5.fifo\n");
    ASSERT_EQ(::mkfifo(machine.Path("out/lpt5.fifo").c_str(), 0620), 0);  // a printer switched off: no reader
    auto vant = vanttest::StartVant(machine, {"-c", "-b"});
    ASSERT_NE(vant, nullptr);
    // The time a job took varies: it stands as T here.
    auto console = [&] {
        std::string text = vant->OutSoFar();
        return std::regex_replace(text, std::regex(" in [0-9]+\\.[0-9] s\\.\n"), " in T s.\n");
    };
    struct Step {
        const char* printer;
        std::vector<std::string> lines;  // what the job adds to the console
    } steps[] = {
        {"LPT1",
         {"Print request from joe@pc1 for file letter.txt received: job 100001 for LPT1, 22 octets.",
          "Job 100001 from joe@pc1 (letter.txt) printed on LPT1: 22 octets in T s."}},
        {"LPT5",
         {"Print request from joe@pc1 for file letter.txt received: job 100002 for LPT5, 22 octets.",
          "vant: job 100002 from joe@pc1 (letter.txt) failed on LPT5 and stays queued: printer LPT5 is not taking data: "
          "its FIFO has no reader (No such device or address)"}},
    };
    std::string expected = vant->OutSoFar();  // the start line
    for (const Step& step : steps) {
        SCOPED_TRACE(step.printer);
        EXPECT_EQ(vanttest::TcpExchange(vanttest::JobScript(kExampleControl, kExampleData, step.printer)),
                  std::string(6, '\0'));
        for (const std::string& line : step.lines)
            expected += line + "\n";
        harness::WaitUntil([&] { return console().size() >= expected.size(); });
        EXPECT_EQ(console(), expected);
    }
    // The number users see: glim lists the failed job under it.
    harness::RunResult glim = harness::Run({harness::Bin("glim"), "-pLPT5", "-s127.0.0.1"}, {});
    EXPECT_NE(glim.out.find("100002\t     joe\t     letter.txt"), std::string::npos) << glim.out;
}

}  // namespace
