// The output devices: where names lead, which are made, whether a job may be taken for one,
// text and binary mode (the conversion at every edge of its blocks), appending, and failures of
// the output as the printing reports them.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <filesystem>

#include "platform/devices.h"
#include "platform/textmode.h"
#include "server_support.h"

namespace {

TEST(Devices, NamesAndWhereTheyLead)
{
    harness::Machine machine;
    // DevicePath is given only a name, so the folder with the settings has to reach it through the
    // environment.
    setenv("ETC", machine.Etc().c_str(), 1);
    const std::string spool = kDefaultSpoolDirectory;
    // `path` is empty where the name must lead to no device.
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
    // This loop runs before the test writes its kest.ini, so it checks the built-in names. Case
    // does not matter: "lpt9" leads to LPT9. LASER is unknown here and becomes a device only
    // through its entry below.
    for (const auto& c : defaults)
        EXPECT_EQ(DevicePath(c.name), c.path) << c.name;

    // An absolute path is taken as it is, while a relative one is resolved against the machine's
    // folder. Directory moves the devices that have no entry of their own, as LPT2 shows.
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
    // The count 8 is needed because the text holds a zero octet, at which the string would
    // otherwise end.
    const std::string bytes("a\nb\r\n\n\0z", 8);
    for (USHORT mode : {DEV_TEXT, DEV_BINARY}) {
        // The device is opened anew for each mode, so the second round shows that opening it keeps
        // what the first one wrote.
        DeviceWriter device("lpt1", mode);
        ASSERT_TRUE(device.IsOpen());
        EXPECT_TRUE(device.Write(bytes.data(), bytes.size()));
        EXPECT_EQ(device.Close(), 0);
    }
    // Each LF gets a CR, also one that has a CR in front already: CR LF becomes CR CR LF. The 8
    // octets grow to 11 in text mode, and the binary copy follows unchanged.
    EXPECT_EQ(machine.Printed(), std::string("a\r\nb\r\r\n\r\n\0z", 11) + bytes);

    // A large write in text mode is translated whole.
    std::string big(100000, '\n');
    // The 100000 LFs become 200000 octets, far more than the 64 KiB the writer gathers before it
    // writes.
    DeviceWriter device("COM1", DEV_TEXT);
    ASSERT_TRUE(device.IsOpen());
    EXPECT_TRUE(device.Write(big.data(), big.size()));
    EXPECT_EQ(device.Close(), 0);
    EXPECT_EQ(machine.Printed("spool/COM1"), vanttest::CrLf(big));
}

// The conversion goes by blocks of octets and ends octet by octet: every length around the
// blocks' edges, with LFs first, last, at each place and in runs, after a CR, beside every other
// octet; into a buffer of its own and in place, in front of the octets in one buffer.
TEST(Devices, TextConversionAtEveryBlockEdge)
{
    // Each function gives the octet at place `at` of a text of `length` octets. The last pattern,
    // at * 7 + 3 cut to eight bits, meets LF (10) at place 1 and CR (13) at place 38, among octets
    // from both halves of the range.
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
        const std::string expected = vanttest::CrLf(data);
        // Twice the length is the worst case, a text of nothing but LFs. ToCrLf returns how many
        // octets it wrote, and the resize cuts the rest.
        std::string text(2 * data.size(), '\0');
        text.resize(ToCrLf(data, text));
        EXPECT_TRUE(text == expected) << what << ", a buffer of its own";
        // The input lies at the back and the output grows from the front. After k octets read, at
        // most 2k are written, while the next input octet is at size + kCrLfLead + k. Since k
        // never exceeds the size, the output stays at least kCrLfLead behind. With a smaller gap
        // it could overwrite octets not yet read.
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
        // A single LF is put at each place of each length up to 64, which makes 2080 texts. A
        // failure names both the place and the length.
        for (size_t lf = 0; lf < length && length <= 64; ++lf) {
            std::string data(length, 'x');
            data[lf] = '\n';
            check(data, "one LF at " + std::to_string(lf) + " of " + std::to_string(length));
        }
    }
}

TEST(Devices, WhatCannotBeOpened)
{
    vanttest::DeviceMachine machine("FIFO=out/fifo\n");
    ::mkdir(machine.Path("out").c_str(), 0755);
    ASSERT_EQ(::mkfifo(machine.Path("out/fifo").c_str(), 0600), 0);
    // Opening a FIFO for writing normally waits for a reader, which would hang the test here.
    // ENXIO is what a non-blocking open returns instead.
    DeviceWriter fifo("FIFO", DEV_TEXT);
    EXPECT_FALSE(fifo.IsOpen()) << "a FIFO without a reader fails at once";
    EXPECT_EQ(fifo.OpenError(), ENXIO);
    DeviceWriter path("LPT1/../../x", DEV_TEXT);
    EXPECT_FALSE(path.IsOpen());
    // ENODEV shows that the name was refused as no device, rather than tried as a path.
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
    // The block above ran in a child process, so replacing standard output there did not touch
    // this one.
    DeviceWriter console("con", DEV_TEXT);
    EXPECT_TRUE(console.IsOpen()) << "the console of a terminal or pipe is a device";
    EXPECT_EQ(console.Close(), 0);
}

TEST(Devices, OnlyTheSpoolFoldersOwnDeviceFilesAreMadeAndReadinessOpensNothing)
{
    vanttest::DeviceMachine machine("LPT3=out/gone/lpt3\nLPT4=out/folder\nLPT5=out/fifo\nLPT6=/dev/null\n");
    ::mkdir(machine.Path("out/folder").c_str(), 0755);
    ASSERT_EQ(::mkfifo(machine.Path("out/fifo").c_str(), 0600), 0);
    const struct {
        const char* name;
        int ready;
    } cases[] = {
        {"LPT1", 0},            // a file that exists
        {"COM7", 0},            // vant's own, made when printed on
        {"LPT3", 0},            // gone: a failed device until it is back
        {"LPT4", EISDIR},       // a folder
        {"LPT5", 0},            // a FIFO without a reader: looked at, not opened
        {"LPT6", 0},            // a character device
        {"LPT10", ENODEV},      // no device of the table
    };
    // DeviceReady returns 0 or an errno value. A 0 does not promise that opening will succeed:
    // LPT3 passes here and fails to open below.
    for (const auto& c : cases)
        EXPECT_EQ(DeviceReady(c.name), c.ready) << c.name;

    DeviceWriter gone("LPT3", DEV_TEXT);
    EXPECT_FALSE(gone.IsOpen());
    // The path of LPT3 comes from the settings, so its missing folder is an error and is not made.
    // COM7 has no entry and leads into the spool folder, where the file is created on opening.
    EXPECT_EQ(gone.OpenError(), ENOENT);
    EXPECT_FALSE(std::filesystem::exists(machine.Path("out/gone"))) << "no folder or file made for it";
    DeviceWriter own("COM7", DEV_TEXT);
    EXPECT_TRUE(own.IsOpen());
    EXPECT_TRUE(std::filesystem::exists(machine.Path("spool/COM7")));
}

// vant's own device files sit in the spooler directory, which others may be able to write to:
// what they put in the place of one (a link to a file elsewhere, a FIFO with a reader, a second
// name of a file, another user's file) is refused, and nothing is written through it; a link
// the administrator named in [DEVICES] is followed.
TEST(Devices, WhatOthersPutInPlaceOfAnOwnDeviceFileIsRefused)
{
    vanttest::DeviceMachine machine("LPT5=out/chosen\n");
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
        EXPECT_EQ(DeviceReady(name), kForeignDeviceFile) << name;
        DeviceWriter writer(name, DEV_BINARY);
        EXPECT_FALSE(writer.IsOpen()) << name;
        EXPECT_EQ(writer.OpenError(), kForeignDeviceFile) << name;
        EXPECT_FALSE(writer.Write("job\n", 4));
        DeviceHold hold(name);
        EXPECT_FALSE(hold.FileSize()) << name << " is not held";
    }
    EXPECT_EQ(machine.Printed("out/target"), "kept\n");
    char octet = 0;
    EXPECT_LE(::read(reader.Get(), &octet, 1), 0) << "nothing reached the FIFO's reader";
    EXPECT_NE(DeviceErrorText(kForeignDeviceFile), std::strerror(kForeignDeviceFile)) << "the refusal says why";

    const std::string chosen = machine.machine.dir.Write("out/real", "");
    ASSERT_EQ(::symlink(chosen.c_str(), machine.Path("out/chosen").c_str()), 0);
    DeviceWriter named("LPT5", DEV_BINARY);
    EXPECT_TRUE(named.Write("job\n", 4));
    EXPECT_EQ(named.Close(), 0);
    EXPECT_EQ(machine.Printed("out/real"), "job\n");
    DeviceWriter own("LPT6", DEV_BINARY);
    EXPECT_TRUE(own.IsOpen()) << "a device file vant makes is still made";
}

TEST(Devices, NetworkNamesNeverBecomePaths)
{
    // The settings are shared by the tests, so switches set by an earlier one must not carry over.
    vanttest::ResetSettings();
    vanttest::DeviceMachine machine;
    // One name climbs out of the folder, one has a path inside it, one ends in CR and one has a
    // suffix. Each begins like a device name, so a check of the beginning alone would let it pass.
    for (std::string name : {"LPT1/../../../evil", "com/../evil", "LPT1\r", "lpt1.prn"}) {
        testing::internal::CaptureStdout();
        testing::internal::CaptureStderr();
        EXPECT_EQ(vanttest::Exchange(vanttest::JobScript(vanttest::kExampleControl, vanttest::kExampleData, name)),
                  vanttest::kInvalid)
            << name << ": a device by its form, but none of the device table";
        // The captured console text is dropped. Fetching it ends the capture, which must happen
        // before the next round starts another.
        testing::internal::GetCapturedStdout();
        EXPECT_EQ(testing::internal::GetCapturedStderr(), "")
            << name;
    }
    EXPECT_EQ(machine.Printed(), "");
    // No file may have appeared outside the spool folder either.
    EXPECT_EQ(machine.machine.dir.Read("evil"), "");
    struct stat info {};
    EXPECT_NE(::stat(machine.Path("out/evil").c_str(), &info), 0);
}

TEST(Devices, LongDeviceNameIsCutTo31Characters)
{
    vanttest::ResetSettings();
    // The entry's name is LPT and 28 letters, 31 in all, while the job asks for LPT and 37, 40 in
    // all. The job reaches the entry only if its name is cut to the first 31.
    vanttest::DeviceMachine machine("LPT" + std::string(28, 'X') + "=out/long.prn\n");
    // With the control file and the banner off, the device receives the data alone and can be
    // compared whole.
    vanttest::TestSettings.printControl = false;
    vanttest::TestSettings.banner = false;
    testing::internal::CaptureStdout();
    // A zero octet is the positive acknowledgement of the printing protocol, so six of them mean
    // that each step was accepted.
    EXPECT_EQ(vanttest::Exchange(vanttest::JobScript(vanttest::kExampleControl, "x", "LPT" + std::string(37, 'X'))),
              std::string(6, '\0'));
    testing::internal::GetCapturedStdout();
    EXPECT_EQ(machine.Printed("out/long.prn"), "x\r\n");
}

TEST(Devices, FailedWritesAreReported)
{
    vanttest::ResetSettings();
    // /dev/full can be opened, but writes to it fail with ENOSPC, so the failure comes during the
    // printing and not at the opening.
    vanttest::DeviceMachine machine("LPT3=/dev/full\n");
    testing::internal::CaptureStdout();
    testing::internal::CaptureStderr();
    // The client still gets its six acknowledgements. The failures show only on standard error,
    // once for each of the three parts, so a failed part does not keep the next from being tried.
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
    // One piece of 40 KiB stays below the 64 KiB the writer gathers, and two make 80 KiB. The
    // second Write is therefore the first to reach the device.
    std::string piece(40 * 1024, 'x');
    DeviceWriter full("LPT3", DEV_BINARY);
    ASSERT_TRUE(full.IsOpen());
    EXPECT_TRUE(full.Write(piece.data(), piece.size())) << "held until 64 KiB gather";
    EXPECT_FALSE(full.Write(piece.data(), piece.size())) << "the first full piece fails";
    // errno has to be looked at right after the failed Write, before another call can change it.
    EXPECT_EQ(errno, ENOSPC);
    EXPECT_FALSE(full.Write("y", 1)) << "nothing more is written after a failure";
    // The close returns the error kept from the earlier Write, so a caller that ignored the result
    // of Write still learns of it.
    EXPECT_EQ(full.Close(), ENOSPC);
    EXPECT_EQ(full.Close(), EBADF) << "closed once";

    // What is held goes out at the close, and a writer that goes unclosed closes itself.
    {
        // The inner block makes `moved` end before the device is read. Its destructor writes the
        // held octets, while the writer it was moved from no longer has the device open and adds
        // nothing.
        DeviceWriter lpt1("LPT1", DEV_TEXT);
        ASSERT_TRUE(lpt1.Write("a\n", 2));
        DeviceWriter moved = std::move(lpt1);
        EXPECT_FALSE(lpt1.IsOpen());
    }
    EXPECT_EQ(machine.Printed(), "a\r\n");
    DeviceWriter small("LPT3", DEV_TEXT);
    // This Write succeeds because the octet is only held. Success therefore does not mean that the
    // data has reached the device.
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
    // The 253 dots put "%H" at places 253 and 254, the end of the first read. The second read
    // takes its closing sign at 255 and the 254 dashes up to 509. The third begins at 510 with the
    // whole %U%.
    std::string templ = std::string(253, '.') + "%H%" + std::string(254, '-') + "%U%\n";
    std::string path = machine.machine.dir.Write("banner.txt", templ);
    vanttest::TestSettings.bannerName = path;
    testing::internal::CaptureStdout();
    EXPECT_EQ(vanttest::Exchange(vanttest::JobScript(vanttest::kExampleControl, "x")), std::string(6, '\0'));
    testing::internal::GetCapturedStdout();
    // %H% is expected unchanged, while %U% becomes the user of the example control file. The data
    // follows directly behind the banner.
    EXPECT_EQ(machine.Printed(), vanttest::CrLf(std::string(253, '.') + "%H%" + std::string(254, '-') + "joe\n") +
                                     "x\r\n");
    vanttest::TestSettings.bannerName = machine.Path("missing");
    testing::internal::CaptureStdout();
    EXPECT_EQ(vanttest::Exchange(vanttest::JobScript(vanttest::kExampleControl, "y")), std::string(6, '\0'));
    testing::internal::GetCapturedStdout();
    // The device still holds the first job, so only its last three octets are compared.
    EXPECT_EQ(machine.Printed().substr(machine.Printed().size() - 3), "y\r\n") << "no template: no banner, no message";
}

}  // namespace
