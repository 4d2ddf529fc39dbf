// The output devices on the paths they are given: which are made, whether a job may be taken
// for one, text and binary mode (the conversion at every edge of its blocks), appending, and a
// writer's failures.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "harness.h"
#include "platform/devices.h"
#include "platform/textmode.h"

namespace {

using harness::CrLf;

// A machine folder (ETC, taken by this process) whose spool folder is spool/, with the empty
// device file out/lpt1.prn.
struct DeviceFolder {
    harness::Machine machine;
    DeviceFolder()
    {
        machine.dir.Write("kest.ini", "[SPOOLER]\nDirectory=spool\n");
        machine.dir.Write("out/lpt1.prn", "");
        setenv("ETC", machine.Etc().c_str(), 1);
    }
    // What device file `name` (relative to the folder) holds; "" when it does not exist.
    std::string Printed(const std::string& name = "out/lpt1.prn") const { return machine.dir.Read(name); }
    std::string Path(const std::string& name) const { return machine.dir.Path(name); }
};

TEST(Devices, TextAndBinaryModesAppend)
{
    DeviceFolder machine;
    const std::string bytes("a\nb\r\n\n\0z", 8);
    for (USHORT mode : {DEV_TEXT, DEV_BINARY}) {
        DeviceWriter device(machine.Path("out/lpt1.prn"), mode);
        ASSERT_TRUE(device.IsOpen());
        EXPECT_TRUE(device.Write(bytes.data(), bytes.size()));
        EXPECT_EQ(device.Close(), 0);
    }
    EXPECT_EQ(machine.Printed(), std::string("a\r\nb\r\r\n\r\n\0z", 11) + bytes);

    // A large write in text mode is translated whole.
    std::string big(100000, '\n');
    DeviceWriter device(machine.Path("spool/COM1"), DEV_TEXT);
    ASSERT_TRUE(device.IsOpen());
    EXPECT_TRUE(device.Write(big.data(), big.size()));
    EXPECT_EQ(device.Close(), 0);
    EXPECT_EQ(machine.Printed("spool/COM1"), CrLf(big));
}

TEST(Devices, TextConversionAtEveryBlockEdge)
{
    const struct {
        const char* what;
        char (*octet)(size_t at, size_t length);
    } patterns[] = {
        {"no LF", [](size_t, size_t) { return 'x'; }},
        {"only LFs", [](size_t, size_t) { return '\n'; }},
        {"LF first and last", [](size_t at, size_t n) { return at == 0 || at + 1 == n ? '\n' : 'x'; }},
        {"CR LF pairs", [](size_t at, size_t) { return at % 2 == 0 ? '\r' : '\n'; }},
        {"LF every 3 octets", [](size_t at, size_t) { return at % 3 == 2 ? '\n' : 'y'; }},
        {"LF every 17 octets", [](size_t at, size_t) { return at % 17 == 16 ? '\n' : 'z'; }},
        {"every octet value", [](size_t at, size_t) { return static_cast<char>(at * 7 + 3); }},
    };
    auto check = [](const std::string& data, const std::string& what) {
        const std::string expected = CrLf(data);
        std::string text(2 * data.size(), '\0');
        text.resize(ToCrLf(data, text));
        EXPECT_TRUE(text == expected) << what << ", a buffer of its own";
        std::string shared(2 * data.size() + kCrLfLead, '\0');
        std::copy(data.begin(), data.end(), shared.begin() + static_cast<long>(data.size() + kCrLfLead));
        shared.resize(ToCrLf(std::span(shared).subspan(data.size() + kCrLfLead), shared));
        EXPECT_TRUE(shared == expected) << what << ", in place";
    };
    for (size_t length = 0; length <= 100; ++length) {
        for (const auto& p : patterns) {
            std::string data(length, '\0');
            for (size_t at = 0; at < length; ++at)
                data[at] = p.octet(at, length);
            check(data, std::string(p.what) + ", " + std::to_string(length) + " octets");
        }
        for (size_t lf = 0; lf < length && length <= 64; ++lf) {
            std::string data(length, 'x');
            data[lf] = '\n';
            check(data, "one LF at " + std::to_string(lf) + " of " + std::to_string(length));
        }
    }
}

TEST(Devices, WhatCannotBeOpened)
{
    DeviceFolder machine;
    ::mkdir(machine.Path("out").c_str(), 0755);
    ASSERT_EQ(::mkfifo(machine.Path("out/fifo").c_str(), 0600), 0);
    DeviceWriter fifo(machine.Path("out/fifo"), DEV_TEXT);
    EXPECT_FALSE(fifo.IsOpen()) << "a FIFO without a reader fails at once";
    EXPECT_EQ(fifo.OpenError(), ENXIO);
    DeviceWriter path("", DEV_TEXT);  // a name that leads to no device
    EXPECT_FALSE(path.IsOpen());
    EXPECT_EQ(path.OpenError(), ENODEV);
    EXPECT_FALSE(path.Write("x", 1)) << "nothing is written to a device that did not open";
    EXPECT_EQ(path.Close(), EBADF);

    // The console is no device while standard output is a network socket.
    EXPECT_EXIT(
        {
            int s = ::socket(AF_INET, SOCK_STREAM, 0);
            ::dup2(s, STDOUT_FILENO);
            DeviceWriter console("-", DEV_TEXT);
            std::_Exit(!console.IsOpen() && console.OpenError() == ENXIO ? 0 : 1);
        },
        testing::ExitedWithCode(0), "");
    DeviceWriter console("-", DEV_TEXT);
    EXPECT_TRUE(console.IsOpen()) << "the console of a terminal or pipe is a device";
    EXPECT_EQ(console.Close(), 0);
}

TEST(Devices, OnlyTheSpoolFoldersOwnDeviceFilesAreMadeAndReadinessOpensNothing)
{
    DeviceFolder machine;
    ::mkdir(machine.Path("out/folder").c_str(), 0755);
    ASSERT_EQ(::mkfifo(machine.Path("out/fifo").c_str(), 0600), 0);
    const struct {
        std::string path;
        int ready;
    } cases[] = {
        {machine.Path("out/lpt1.prn"), 0},     // a file that exists
        {machine.Path("spool/COM7"), 0},       // vant's own, made when printed on
        {machine.Path("out/gone/lpt3"), 0},    // gone: a failed device until it is back
        {machine.Path("out/folder"), EISDIR},  // a folder
        {machine.Path("out/fifo"), 0},         // a FIFO without a reader: looked at, not opened
        {"/dev/null", 0},                      // a character device
        {"", ENODEV},                          // a name that leads to no device
    };
    for (const auto& c : cases)
        EXPECT_EQ(DeviceReady(c.path), c.ready) << c.path;

    DeviceWriter gone(machine.Path("out/gone/lpt3"), DEV_TEXT);
    EXPECT_FALSE(gone.IsOpen());
    EXPECT_EQ(gone.OpenError(), ENOENT);
    EXPECT_FALSE(std::filesystem::exists(machine.Path("out/gone"))) << "no folder or file made for it";
    DeviceWriter own(machine.Path("spool/COM7"), DEV_TEXT);
    EXPECT_TRUE(own.IsOpen());
    EXPECT_TRUE(std::filesystem::exists(machine.Path("spool/COM7")));
}

// vant's own device files sit in the spooler directory, which others may be able to write to:
// what they put in the place of one (a link to a file elsewhere, a FIFO with a reader, a second
// name of a file, another user's file) is refused, and nothing is written through it; any other
// path, one the administrator named, is opened as named, links followed.
TEST(Devices, WhatOthersPutInPlaceOfAnOwnDeviceFileIsRefused)
{
    DeviceFolder machine;
    const std::string spool = machine.Path("spool");
    ASSERT_EQ(::mkdir(spool.c_str(), 0700), 0);
    ASSERT_EQ(::chmod(spool.c_str(), 0777), 0);
    const std::string target = machine.machine.dir.Write("out/target", "kept\n");
    ASSERT_EQ(::symlink(target.c_str(), (spool + "/LPT3").c_str()), 0);
    ASSERT_EQ(::mkfifo((spool + "/LPT4").c_str(), 0666), 0);
    UniqueFd reader(::open((spool + "/LPT4").c_str(), O_RDONLY | O_NONBLOCK));
    ASSERT_TRUE(reader.IsOpen());
    ASSERT_EQ(::link(target.c_str(), (spool + "/COM1").c_str()), 0);
    std::vector<std::string> planted = {"LPT3", "LPT4", "COM1"};
    if (geteuid() == 0) {
        ASSERT_EQ(::chown(machine.machine.dir.Write("spool/COM2", "").c_str(), 65534, 65534), 0);
        planted.push_back("COM2");
    }
    for (const std::string& name : planted) {
        const std::string path = spool + "/" + name;
        EXPECT_EQ(DeviceReady(path), kForeignDeviceFile) << name;
        DeviceWriter writer(path, DEV_BINARY);
        EXPECT_FALSE(writer.IsOpen()) << name;
        EXPECT_EQ(writer.OpenError(), kForeignDeviceFile) << name;
        EXPECT_FALSE(writer.Write("job\n", 4));
        DeviceHold hold(path);
        EXPECT_FALSE(hold.FileSize()) << name << " is not held";
    }
    EXPECT_EQ(machine.Printed("out/target"), "kept\n");
    char octet = 0;
    EXPECT_LE(::read(reader.Get(), &octet, 1), 0) << "nothing reached the FIFO's reader";
    EXPECT_NE(DeviceErrorText(kForeignDeviceFile), std::strerror(kForeignDeviceFile)) << "the refusal says why";

    const std::string chosen = machine.machine.dir.Write("out/real", "");
    ASSERT_EQ(::symlink(chosen.c_str(), machine.Path("out/chosen").c_str()), 0);
    DeviceWriter named(machine.Path("out/chosen"), DEV_BINARY);
    EXPECT_TRUE(named.Write("job\n", 4));
    EXPECT_EQ(named.Close(), 0);
    EXPECT_EQ(machine.Printed("out/real"), "job\n");
    DeviceWriter own(spool + "/LPT6", DEV_BINARY);
    EXPECT_TRUE(own.IsOpen()) << "a device file vant makes is still made";
}

TEST(Devices, TheWriterKeepsItsFirstFailureForTheClose)
{
    DeviceFolder machine;
    std::string piece(40 * 1024, 'x');
    DeviceWriter full("/dev/full", DEV_BINARY);
    ASSERT_TRUE(full.IsOpen());
    EXPECT_TRUE(full.Write(piece.data(), piece.size())) << "held until 64 KiB gather";
    EXPECT_FALSE(full.Write(piece.data(), piece.size())) << "the first full piece fails";
    EXPECT_EQ(full.Error(), ENOSPC);
    EXPECT_FALSE(full.Write("y", 1)) << "nothing more is written after a failure";
    EXPECT_EQ(full.Close(), ENOSPC);
    EXPECT_EQ(full.Close(), EBADF) << "closed once";

    // What is held goes out at the close, and a writer that goes unclosed closes itself.
    {
        DeviceWriter lpt1(machine.Path("out/lpt1.prn"), DEV_TEXT);
        ASSERT_TRUE(lpt1.Write("a\n", 2));
        DeviceWriter moved = std::move(lpt1);
        EXPECT_FALSE(lpt1.IsOpen());
    }
    EXPECT_EQ(machine.Printed(), "a\r\n");
    DeviceWriter small("/dev/full", DEV_TEXT);
    EXPECT_TRUE(small.Write("z", 1));
    EXPECT_EQ(small.Close(), ENOSPC) << "the last piece fails at the close";
}

}  // namespace
