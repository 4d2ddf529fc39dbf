// Where an output name leads (server/destination: a device's path or a CUPS queue), and a job's
// device as the server serves it: names from the network that never become paths, a long name
// cut to its field, the failed writes of each part on the console, and the banner
// template read in pieces.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include "server/destination.h"
#include "server_support.h"

namespace {

TEST(Output, NamesAndWhereTheyLead)
{
    harness::Machine machine;
    setenv("ETC", machine.Etc().c_str(), 1);
    const std::string spool = kDefaultSpoolDirectory;
    struct {
        const char* name;
        std::optional<std::string> path;
    } defaults[] = {
        {"LPT1", spool + "/LPT1"}, {"lpt9", spool + "/LPT9"}, {"Com2", spool + "/COM2"},
        {"PRN", spool + "/LPT1"},  {"nul", "/dev/null"},      {"CON", "-"},
        {"LPT0", std::nullopt},    {"LPT10", std::nullopt},   {"community", std::nullopt},
        {"LPT1\r", std::nullopt},  {"", std::nullopt},        {"/etc/passwd", std::nullopt},
        {"LPT1/../../x", std::nullopt}, {"LASER", std::nullopt},
    };
    auto path = [](const std::string& name) -> std::optional<std::string> {
        const Destination destination = FindDestination(name);
        if (destination.kind == DestinationKind::Device)
            return destination.target;
        EXPECT_EQ(destination.kind, DestinationKind::None) << name;
        return std::nullopt;
    };
    for (const auto& c : defaults)
        EXPECT_EQ(path(c.name), c.path) << c.name;

    machine.dir.Write("kest.ini", "[SPOOLER]\nDirectory=spool\n[DEVICES]\nlpt1=/dev/usb/lp0\nLASER=out/laser\nCOM3=\n"
                                  "LPT5=cups:office\nLPT6=cups:a/b\n");
    EXPECT_EQ(path("LPT1"), "/dev/usb/lp0");
    EXPECT_EQ(path("PRN"), "/dev/usb/lp0") << "PRN follows LPT1";
    EXPECT_EQ(path("laser"), machine.dir.Path("out/laser"));
    EXPECT_EQ(path("LPT2"), machine.dir.Path("spool/LPT2"));
    EXPECT_EQ(path("COM3"), std::nullopt) << "an empty entry removes the device";
    EXPECT_EQ(DestinationKey("prn"), DestinationKey("LPT1")) << "one device, one key";

    // The CUPS queues: by an entry, or by the name itself; each leads to one place.
    const struct {
        const char* name;
        DestinationKind kind;
        const char* text;   // as vant -t names it
        const char* output; // as the job keeps it
    } cups[] = {
        {"LPT5", DestinationKind::Cups, "the CUPS queue office", "cups:office"},
        {"cups:office", DestinationKind::Cups, "the CUPS queue office", "cups:office"},
        {"LPT6", DestinationKind::None, "none (not a CUPS queue name: cups:a/b)", "LPT6"},
        {"cups:a/b", DestinationKind::None, "none (no device)", "cups:a/b"},
        {"COM3", DestinationKind::None, "none (an empty entry)", "COM3"},
        {"CON", DestinationKind::Device, "the console", "CON"},
    };
    for (const auto& c : cups) {
        const Destination destination = FindDestination(c.name);
        EXPECT_EQ(destination.kind, c.kind) << c.name;
        EXPECT_EQ(DestinationText(destination), c.text) << c.name;
        EXPECT_EQ(destination.output, c.output) << c.name;
    }
    EXPECT_EQ(DestinationKey("LPT5"), DestinationKey("cups:office"));
}

TEST(Output, NetworkNamesNeverBecomePaths)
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

TEST(Output, LongDeviceNameIsCutTo31Characters)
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

TEST(Output, FailedWritesAreReported)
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

TEST(Output, TemplateReadInChunks)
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
