// The output devices: where names lead, text and binary mode, appending, and failures of the
// output as the printing reports them.
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstring>

#include "platform/devices.h"
#include "server_support.h"

namespace {

TEST(Devices, NamesAndWhereTheyLead)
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
    for (const auto& c : defaults)
        EXPECT_EQ(DevicePath(c.name), c.path) << c.name;

    machine.dir.Write("kest.ini", "[SPOOLER]\nDirectory=spool\n[DEVICES]\nlpt1=/dev/usb/lp0\nLASER=out/laser\nCOM3=\n");
    EXPECT_EQ(DevicePath("LPT1"), "/dev/usb/lp0");
    EXPECT_EQ(DevicePath("PRN"), "/dev/usb/lp0") << "PRN follows LPT1";
    EXPECT_EQ(DevicePath("laser"), machine.dir.Path("out/laser"));
    EXPECT_EQ(DevicePath("LPT2"), machine.dir.Path("spool/LPT2"));
    EXPECT_EQ(DevicePath("COM3"), std::nullopt) << "an empty entry removes the device";
}

TEST(Devices, TextAndBinaryModesAppend)
{
    vanttest::DeviceMachine machine;
    const std::string bytes("a\nb\r\n\n\0z", 8);
    for (USHORT mode : {DEV_TEXT, DEV_BINARY}) {
        DeviceWriter device("lpt1", mode);
        ASSERT_TRUE(device.IsOpen());
        EXPECT_TRUE(device.Write(bytes.data(), bytes.size()));
        EXPECT_EQ(device.Close(), 0);
    }
    EXPECT_EQ(machine.Printed(), std::string("a\r\nb\r\r\n\r\n\0z", 11) + bytes);

    // A large write in text mode is translated whole.
    std::string big(100000, '\n');
    DeviceWriter device("COM1", DEV_TEXT);
    ASSERT_TRUE(device.IsOpen());
    EXPECT_TRUE(device.Write(big.data(), big.size()));
    EXPECT_EQ(device.Close(), 0);
    EXPECT_EQ(machine.Printed("spool/COM1"), vanttest::CrLf(big));
}

TEST(Devices, WhatCannotBeOpened)
{
    vanttest::DeviceMachine machine("FIFO=out/fifo\n");
    ASSERT_EQ(::mkdir(machine.Path("out").c_str(), 0755), 0);
    ASSERT_EQ(::mkfifo(machine.Path("out/fifo").c_str(), 0600), 0);
    DeviceWriter fifo("FIFO", DEV_TEXT);
    EXPECT_FALSE(fifo.IsOpen()) << "a FIFO without a reader fails at once";
    EXPECT_EQ(fifo.OpenError(), ENXIO);
    DeviceWriter path("LPT1/../../x", DEV_TEXT);
    EXPECT_FALSE(path.IsOpen());
    EXPECT_EQ(path.OpenError(), ENODEV);
    EXPECT_FALSE(path.Write("x", 1)) << "nothing is written to a device that did not open";
    EXPECT_EQ(path.Close(), EBADF);

    // The console is no device while standard output is a network socket.
    EXPECT_EXIT(
        {
            int s = ::socket(AF_INET, SOCK_STREAM, 0);
            ::dup2(s, STDOUT_FILENO);
            DeviceWriter console("CON", DEV_TEXT);
            std::_Exit(!console.IsOpen() && console.OpenError() == ENXIO ? 0 : 1);
        },
        testing::ExitedWithCode(0), "");
    DeviceWriter console("con", DEV_TEXT);
    EXPECT_TRUE(console.IsOpen()) << "the console of a terminal or pipe is a device";
    EXPECT_EQ(console.Close(), 0);
}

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

TEST(Devices, TheWriterKeepsItsFirstFailureForTheClose)
{
    vanttest::DeviceMachine machine("LPT3=/dev/full\n");
    std::string piece(40 * 1024, 'x');
    DeviceWriter full("LPT3", DEV_BINARY);
    ASSERT_TRUE(full.IsOpen());
    EXPECT_TRUE(full.Write(piece.data(), piece.size())) << "held until 64 KiB gather";
    EXPECT_FALSE(full.Write(piece.data(), piece.size())) << "the first full piece fails";
    EXPECT_EQ(errno, ENOSPC);
    EXPECT_FALSE(full.Write("y", 1)) << "nothing more is written after a failure";
    EXPECT_EQ(full.Close(), ENOSPC);
    EXPECT_EQ(full.Close(), EBADF) << "closed once";

    // What is held goes out at the close, and a writer that goes unclosed closes itself.
    {
        DeviceWriter lpt1("LPT1", DEV_TEXT);
        ASSERT_TRUE(lpt1.Write("a\n", 2));
        DeviceWriter moved = std::move(lpt1);
        EXPECT_FALSE(lpt1.IsOpen());
    }
    EXPECT_EQ(machine.Printed(), "a\r\n");
    DeviceWriter small("LPT3", DEV_TEXT);
    EXPECT_TRUE(small.Write("z", 1));
    EXPECT_EQ(small.Close(), ENOSPC) << "the last piece fails at the close";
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
