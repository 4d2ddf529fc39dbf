// The example job printed by the vant program: the console line and the exact octets on the
// device for each way of printing (text, literal data, no control file, no banner, a banner
// template).
#include <gtest/gtest.h>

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
    EXPECT_EQ(vant->OutSoFar(), machine.StartLine() + "Print request from joe@pc1 for file letter.txt received.\n");

    // A second job is appended behind the first: the device keeps both, in order.
    EXPECT_EQ(vanttest::TcpExchange(vanttest::JobScript(c.control, kExampleData)), std::string(6, '\0'));
    EXPECT_EQ(machine.WaitForPrinted(2 * c.device.size()), c.device + c.device);
}

INSTANTIATE_TEST_SUITE_P(Vant, ExampleJob, testing::ValuesIn(kCases),
                         [](const testing::TestParamInfo<PrintCase>& param) { return std::string(param.param.name); });

}  // namespace
