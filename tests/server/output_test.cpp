// A job's device as the server serves it: names from the network that never become paths, a
// long name cut to its field, the failed writes of each part on the console, and the banner
// template read in pieces.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include "server_support.h"

namespace {

TEST(Devices, NetworkNamesNeverBecomePaths)
{
    vanttest::ResetSettings();
    vanttest::DeviceMachine machine;
    for (std::string name : {"LPT1/../../../evil", "com/../evil", "LPT1\r", "lpt1.prn"}) {
        testing::internal::CaptureStdout();
        testing::internal::CaptureStderr();
        EXPECT_EQ(vanttest::Exchange(vanttest::JobScript(vanttest::kExampleControl, vanttest::kExampleData, name)),
                  vanttest::kInvalid)
            << name << ": a device by its form, but none of the device table";
        testing::internal::GetCapturedStdout();
        EXPECT_EQ(testing::internal::GetCapturedStderr(), "")
            << name;
    }
    EXPECT_EQ(machine.Printed(), "");
    EXPECT_EQ(machine.machine.dir.Read("evil"), "");
    struct stat info {};
    EXPECT_NE(::stat(machine.Path("out/evil").c_str(), &info), 0);
}

TEST(Devices, LongDeviceNameIsCutTo31Characters)
{
    vanttest::ResetSettings();
    vanttest::DeviceMachine machine("LPT" + std::string(28, 'X') + "=out/long.prn\n");
    vanttest::TestSettings.printControl = false;
    vanttest::TestSettings.banner = false;
    testing::internal::CaptureStdout();
    EXPECT_EQ(vanttest::Exchange(vanttest::JobScript(vanttest::kExampleControl, "x", "LPT" + std::string(37, 'X'))),
              std::string(6, '\0'));
    testing::internal::GetCapturedStdout();
    EXPECT_EQ(machine.Printed("out/long.prn"), "x\r\n");
}

TEST(Devices, FailedWritesAreReported)
{
    vanttest::ResetSettings();
    vanttest::DeviceMachine machine("LPT3=/dev/full\n");
    testing::internal::CaptureStdout();
    testing::internal::CaptureStderr();
    EXPECT_EQ(vanttest::Exchange(vanttest::JobScript(vanttest::kExampleControl, vanttest::kExampleData, "LPT3")),
              std::string(6, '\0'));
    testing::internal::GetCapturedStdout();
    EXPECT_EQ(testing::internal::GetCapturedStderr(),
              "vant: Error printing Banner!\n: No space left on device\n"
              "Error printing Control File!\n: No space left on device\n"
              "Error printing Data File!\n: No space left on device\n");
}

TEST(Devices, TemplateReadInChunks)
{
    // A placeholder that straddles two 255-octet reads of the template is not replaced (and its
    // closing sign, the first of the second read, leaves that read as it is); one wholly inside
    // the third read is.
    vanttest::ResetSettings();
    vanttest::DeviceMachine machine;
    vanttest::TestSettings.printControl = false;
    std::string templ = std::string(253, '.') + "%H%" + std::string(254, '-') + "%U%\n";
    std::string path = machine.machine.dir.Write("banner.txt", templ);
    vanttest::TestSettings.bannerName = path;
    testing::internal::CaptureStdout();
    EXPECT_EQ(vanttest::Exchange(vanttest::JobScript(vanttest::kExampleControl, "x")), std::string(6, '\0'));
    testing::internal::GetCapturedStdout();
    EXPECT_EQ(machine.Printed(), vanttest::CrLf(std::string(253, '.') + "%H%" + std::string(254, '-') + "joe\n") +
                                     "x\r\n");
    vanttest::TestSettings.bannerName = machine.Path("missing");
    testing::internal::CaptureStdout();
    EXPECT_EQ(vanttest::Exchange(vanttest::JobScript(vanttest::kExampleControl, "y")), std::string(6, '\0'));
    testing::internal::GetCapturedStdout();
    EXPECT_EQ(machine.Printed().substr(machine.Printed().size() - 3), "y\r\n") << "no template: no banner, no message";
}


}  // namespace
