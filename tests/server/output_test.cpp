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

// The network's destinations: each URI read into its kind and parts, one key for one place,
// and every malformed one refused with why.
TEST(Output, DestinationUrisAndTheirKeys)
{
    harness::Machine machine;
    setenv("ETC", machine.Etc().c_str(), 1);
    const struct {
        const char* uri;
        DestinationKind kind;
        const char* host;
        unsigned port;
        const char* path;
        bool anyPort;
        const char* text;  // vant -t's words, or why it is refused
    } cases[] = {
        {"lpd://mvs.example.com:516/PRT1", DestinationKind::Lpd, "mvs.example.com", 516, "PRT1", false,
         "LPD queue PRT1 on mvs.example.com:516, from a reserved port (lpd://mvs.example.com:516/PRT1)"},
        {"LPD://10.1.2.3/lp?ports=any", DestinationKind::Lpd, "10.1.2.3", 515, "lp", true,
         "LPD queue lp on 10.1.2.3:515, from any port (LPD://10.1.2.3/lp?ports=any)"},
        {"lpd://[fe80::1]/q", DestinationKind::Lpd, "fe80::1", 515, "q", false,
         "LPD queue q on [fe80::1]:515, from a reserved port (lpd://[fe80::1]/q)"},
        {"socket://10.1.2.3", DestinationKind::Socket, "10.1.2.3", 9100, "", false,
         "raw printer socket 10.1.2.3:9100 (socket://10.1.2.3)"},
        {"socket://labels:9101/", DestinationKind::Socket, "labels", 9101, "", false,
         "raw printer socket labels:9101 (socket://labels:9101/)"},
        {"ipp://printer/ipp/print", DestinationKind::Ipp, "printer", 631, "/ipp/print", false,
         "IPP printer printer:631/ipp/print (ipp://printer/ipp/print)"},
        {"ipps://[::1]:8631/ipp/print", DestinationKind::Ipp, "::1", 8631, "/ipp/print", false,
         "IPP printer over TLS [::1]:8631/ipp/print (ipps://[::1]:8631/ipp/print)"},
        {"lpd://host", DestinationKind::None, "", 0, "", false, "none (no queue after the host)"},
        {"lpd://host/a/b", DestinationKind::None, "", 0, "", false, "none (not a queue name: a/b)"},
        {"lpd:///q", DestinationKind::None, "", 0, "", false, "none (no host)"},
        {"lpd://host:0/q", DestinationKind::None, "", 0, "", false, "none (not a port: 0)"},
        {"lpd://host:70000/q", DestinationKind::None, "", 0, "", false, "none (not a port: 70000)"},
        {"lpd://host:/q", DestinationKind::None, "", 0, "", false, "none (no port after \":\")"},
        {"lpd://ho st/q", DestinationKind::None, "", 0, "", false, "none (not a host name: ho st)"},
        {"lpd://[::1/q", DestinationKind::None, "", 0, "", false, "none (no \"]\" after the IPv6 address)"},
        {"lpd://[nope]/q", DestinationKind::None, "", 0, "", false, "none (not an IPv6 address: nope)"},
        {"lpd://host/q?ports=some", DestinationKind::None, "", 0, "", false, "none (unknown option: ports=some)"},
        {"socket://host/x", DestinationKind::None, "", 0, "", false, "none (nothing may follow the port)"},
        {"ipp://host", DestinationKind::None, "", 0, "", false, "none (no printer path after the host)"},
        {"smb://host/q", DestinationKind::None, "", 0, "", false, "none (not a kind of destination vant knows)"},
    };
    std::string devices = "[DEVICES]\n";
    for (size_t i = 0; i < std::size(cases); ++i)
        devices += "P" + std::to_string(i) + "=" + cases[i].uri + "\n";
    machine.dir.Write("kest.ini", devices);
    for (size_t i = 0; i < std::size(cases); ++i) {
        const auto& c = cases[i];
        const Destination destination = FindDestination("P" + std::to_string(i));
        EXPECT_EQ(destination.kind, c.kind) << c.uri;
        EXPECT_EQ(DestinationText(destination), c.text) << c.uri;
        if (c.kind == DestinationKind::None)
            continue;
        EXPECT_EQ(destination.host, c.host) << c.uri;
        EXPECT_EQ(destination.port, c.port) << c.uri;
        EXPECT_EQ(destination.path, c.path) << c.uri;
        EXPECT_EQ(destination.anyPort, c.anyPort) << c.uri;
        EXPECT_EQ(destination.output, "P" + std::to_string(i)) << c.uri;
    }
    // A URI that is itself the output name (a spooler queue's destination) leads there too, and
    // names of one place share its key, whatever the case of the host or the default port said.
    EXPECT_EQ(FindDestination("socket://10.1.2.3:9100").kind, DestinationKind::Socket);
    EXPECT_EQ(DestinationKey("P3"), DestinationKey("socket://10.1.2.3:9100"));
    EXPECT_EQ(DestinationKey("lpd://MVS.example.com:516/PRT1"), DestinationKey("P0"));
    EXPECT_NE(DestinationKey("lpd://mvs.example.com:516/PRT2"), DestinationKey("P0"));
    // The first malformed entry is what a start refuses: file, line and value.
    EXPECT_EQ(DestinationProblem(),
              "vant: " + machine.dir.Path("kest.ini") + ":9: [DEVICES] P7=lpd://host: no queue after the host\n");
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
    // One line for the job, the first part's failure in plain words beside the system's text;
    // the parts after it are not tried.
    const std::string console = testing::internal::GetCapturedStdout() + testing::internal::GetCapturedStderr();
    EXPECT_EQ(harness::Occurrences(console, "failed on LPT3"), 1u) << console;
    EXPECT_NE(console.find(" (letter.txt) failed on LPT3 and stays queued: printer LPT3's file system is full (No space "
                           "left on device)\n"),
              std::string::npos)
        << console;
    EXPECT_EQ(console.find("Error printing"), std::string::npos) << console;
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
