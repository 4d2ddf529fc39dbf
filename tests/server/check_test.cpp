// vant's settings fail closed: a profile it cannot read, a section no reader knows, or a key of
// [VANT] it does not know stops its start (and its check, vant -t) with status 1 and a message
// naming it; the sections of the spooler and the devices are not its to judge. vant -t says
// what a start would do.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include "server_support.h"

namespace {

TEST(Settings, WhatVantDoesNotKnowStopsItsStartAndItsCheck)
{
    KEST_REQUIRE_PRIVATE_NETWORK();  // a start that wrongly went on would listen on 515
    vanttest::DeviceMachine machine;
    const std::string path = machine.Path("kest.ini");
    struct Case {
        const char* profile;  // null: a profile vant may not read
        std::string err;
    } cases[] = {
        {"[VANTT]\nAllow=127.0.0.1\n", "vant: " + path + ":1: unknown section [VANTT]\n"},
        {"[DEVICES]\nLPT1=out/lpt1.prn\n[VANT]\nAlow=127.0.0.1\n", "vant: " + path + ":4: unknown key Alow= in [VANT]\n"},
        {"[VANT]\nAllow=127.0.0.1\nTimeout=5\n", "vant: " + path + ":3: unknown key Timeout= in [VANT]\n"},
        {"[VANT]\nAllow 127.0.0.1\n", "vant: " + path + ":2: \"Allow 127.0.0.1\" in [VANT] is no key=value\n"},
        {"Allow=127.0.0.1\n[VANT]\n", "vant: " + path + ":1: \"Allow\" stands in no section\n"},
        // A destination that is no URI vant can print to, a printer's setting it cannot use.
        {"[DEVICES]\nLPT1=out/lpt1.prn\nLPT2=lpd://mvs:516\n",
         "vant: " + path + ":3: [DEVICES] LPT2=lpd://mvs:516: no queue after the host\n"},
        {"[DEVICES]\nLPT2=socket://printer:99999\n", "vant: " + path + ":2: [DEVICES] LPT2=socket://printer:99999: not a port: 99999\n"},
        {"[PRINTER LPT1]\nText=cr\n", "vant: " + path + ":2: [PRINTER LPT1] Text=cr: not crlf or raw\n"},
        {"[PRINTER LPT1]\nBanner=maybe\n", "vant: " + path + ":2: [PRINTER LPT1] Banner=maybe: not yes or no\n"},
        {"[PRINTER LPT1]\nCopies=2\n", "vant: " + path + ":2: unknown key Copies= in [PRINTER LPT1]\n"},
        {nullptr, "vant: cannot read " + path + ": Permission denied\n"},
    };
    // Unreadable: root-owned and 0600, for vant run as nobody (or as this user, for 0000).
    harness::RunOptions options;
    options.env = machine.machine.Env();
    options.cwd = machine.machine.Etc();
    options.env.push_back("ASAN_OPTIONS=detect_leaks=0");
    for (const Case& c : cases) {
        SCOPED_TRACE(c.profile != nullptr ? c.profile : "unreadable");
        machine.machine.dir.Write("kest.ini", c.profile != nullptr ? c.profile : "[VANT]\nAllow=127.0.0.1\n");
        options.uid = 0;
        if (c.profile == nullptr) {
            ::chmod(machine.machine.Etc().c_str(), 0755);
            ::chmod(path.c_str(), ::geteuid() == 0 ? 0600 : 0);
            options.uid = ::geteuid() == 0 ? 65534 : 0;
        }
        for (const std::vector<std::string>& args : {std::vector<std::string> {"-c", "-b"}, {"-t"}, {"--check"}}) {
            std::vector<std::string> argv = {harness::Bin("vant")};
            argv.insert(argv.end(), args.begin(), args.end());
            harness::RunResult run = harness::Run(argv, options);
            EXPECT_EQ(run.status, 1) << args[0];
            EXPECT_EQ(run.err, c.err) << args[0];
            EXPECT_EQ(run.out, "") << args[0];
        }
    }
}

TEST(Settings, CheckSaysWhatAStartWouldDo)
{
    vanttest::DeviceMachine machine;
    harness::RunOptions options;
    options.env = machine.machine.Env();
    options.cwd = machine.machine.Etc();
    // The spooler's sections and the device names are not vant's to judge; key names match
    // ignoring case.
    machine.machine.dir.Write("kest.ini", "[DEVICES]\nLPT1=out/lpt1.prn\nLASER=/dev/usb/lp0\nCOM2=\n"
                                          "OFFICE=cups:office\nFWD=lpd://[::1]:516/lp?ports=any\nLABELS=socket://labels\n"
                                          "[PRINTER LABELS]\nText=crlf\n[PM_SPOOLER_QUEUE]\nOFFICE=\n[SPOOLER]\nDirectory=spool\n"
                                          "[VANT]\nlisten=127.0.0.1\nAllow=10.0.0.0/8, 127.0.0.1\nWorkers=4\n"
                                          "controlfile=no\nBannerFile=hdr.txt\n");
    harness::RunResult check = harness::Run({harness::Bin("vant"), "-s", "-t"}, options);
    EXPECT_EQ(check.status, 0) << check.err;
    const std::string spool = machine.Path("spool");
    for (const std::string& line : {
             "vant: settings read from " + machine.Path("kest.ini"),
             std::string("Listens on: 127.0.0.1:515"),
             std::string("Serves: 10.0.0.0/8 127.0.0.1/32, from the reserved ports 721-731 only"),
             std::string("Removes jobs for: every client it serves"),
             std::string("Connections at once: 4\nConnections from one address: 1"),
             "Prints with each job: the banner " + machine.Path("hdr.txt") + ", no control file, the data",
             "Devices:\n  LPT1  " + machine.Path("out/lpt1.prn") + "\n  LASER /dev/usb/lp0\n  COM2  none (an empty entry)\n"
             "  OFFICE the CUPS queue office\n"
             "  FWD   LPD queue lp on [::1]:516, from any port (lpd://[::1]:516/lp?ports=any)\n"
             "        with each job: the job as it came (the far end prints its own banner)\n"
             "  LABELS raw printer socket labels:9100 (socket://labels)\n"
             "        with each job: no banner, no control file, the data as text\n"
             "  LPT2  " + spool + "/LPT2",
             "  PRN   " + machine.Path("out/lpt1.prn") + "\n  NUL   /dev/null\n  CON   the console",
         })
        EXPECT_NE(check.out.find(line + "\n"), std::string::npos) << line << "\n" << check.out;

    // A missing profile: the built-in settings, and the check says so.
    ::unlink(machine.Path("kest.ini").c_str());
    check = harness::Run({harness::Bin("vant"), "--check"}, options);
    EXPECT_EQ(check.status, 0) << check.err;
    EXPECT_EQ(check.out.rfind("vant: no " + machine.Path("kest.ini") + ": the built-in settings hold\n"
                              "Listens on: every local address, port 515\nServes: every client, from any port\n", 0), 0u)
        << check.out;
}

}  // namespace
