// vant's settings fail closed: a profile it cannot read, a section no reader knows, or a key of
// [VANT] it does not know stops its start (and its check, vant -t) with status 1 and a message
// naming it; the sections of the spooler and the devices are not its to judge. vant -t says
// what a start would do.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <functional>
#include <sstream>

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
        {"[PRINTER LPT1]\nKeepPrinted=1w\n",
         "vant: " + path + ":2: [PRINTER LPT1] KeepPrinted=1w: not a time (such as 90, 30m, 1h or 7d)\n"},
        {"[DEVICES]\nLPT1=out/lpt1.prn\nHALL=pool:LPT1,HALLWAY\n",
         "vant: " + path + ":3: [DEVICES] HALL=pool:LPT1,HALLWAY: member HALLWAY leads nowhere\n"},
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
                                          "[VANT]\nlisten=127.0.0.1\nAllow=10.0.0.0/8, 127.0.0.1\nWorkers=4\nPrinters=3\n"
                                          "controlfile=no\nBannerFile=hdr.txt\nStatus=[::1]:8515\n");
    machine.machine.dir.Write("hdr.txt", "%U%\n");
    options.env.push_back("CUPS_SERVER=" + machine.Path("no-cupsd.sock"));
    harness::RunResult check = harness::Run({harness::Bin("vant"), "-s", "-t"}, options);
    EXPECT_EQ(check.status, 0) << check.err;
    EXPECT_NE(check.out.find("\nwarning: printer LASER: /dev/usb/lp0 is not there: its jobs wait for it\n"), std::string::npos)
        << check.out;
    const std::string spool = machine.Path("spool");
    for (const std::string& line : {
             "vant: settings read from " + machine.Path("kest.ini"),
             std::string("Listens on: 127.0.0.1:515"),
             std::string("Serves: 10.0.0.0/8 127.0.0.1/32, from the reserved ports 721-731 only"),
             std::string("Removes jobs for: every client it serves"),
             std::string("Connections at once: 4\nConnections from one address: 1\nPrinter processes at once: 3"),
             std::string("Status page: http://[::1]:8515/ for 127.0.0.0/8 ::1/128"),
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

// vant -t as the units' user meets a start and the first job: each fault a line, an error (status
// 1) for what makes every job (or a device's) fail, a warning (status 0) for what a job lives
// with. Run by root, it checks as the spool folder's owner (here nobody, as the units' kest).
TEST(Settings, CheckFindsWhatAStartAndTheFirstJobWouldMeet)
{
    vanttest::DeviceMachine machine;
    const std::string spool = machine.Path("spool");
    const std::string deadCups = machine.Path("no-cupsd.sock");
    const bool root = ::geteuid() == 0;
    struct Case {
        const char* fault;
        std::string profile;   // after [SPOOLER] Directory=spool
        bool asNobody;         // the spool tree nobody's, with what `setup` leaves root's
        std::function<void()> setup;
        std::string line;      // the finding ("" for none)
        int status;
    } cases[] = {
        {"none", "[DEVICES]\nLPT2=/dev/null\n", true, nullptr, "", 0},
        {"banner template missing", "[VANT]\nBannerFile=nohdr.txt\n", false, nullptr,
         "error: the banner template " + machine.Path("nohdr.txt") +
             " cannot be read: No such file or directory: every job would print without its banner", 1},
        {"backend misspelt", "Backend=cpus\n", false, nullptr,
         "error: [SPOOLER] Backend=cpus names no spooler (store or cups): no queue is found", 1},
        {"device not there yet", "[DEVICES]\nLPT2=/dev/usb/lp9\n", false, nullptr,
         "warning: printer LPT2: /dev/usb/lp9 is not there: its jobs wait for it", 0},
        {"CUPS queue, cupsd down", "[DEVICES]\nLPT3=cups:office\n", false, nullptr,
         "warning: cupsd is not answering at " + deadCups + ": jobs for CUPS queues are kept until it answers", 0},
        {"CUPS spooler, cupsd down", "Backend=cups\n", false, nullptr,
         "warning: cupsd is not answering at " + deadCups + ": the CUPS spooler has no queues for now", 0},
        {"queue/ left by root", "", true, [&] { ::mkdir((spool + "/queue").c_str(), 0755); },
         "error: " + spool + "/queue cannot be written: Permission denied (root's, mode 0755): every job is refused", 1},
        {"queue.number left by root", "", true,
         [&] { ::chmod(machine.machine.dir.Write("spool/queue.number", "7\n").c_str(), 0644); },
         "error: " + spool + "/queue.number cannot be written: Permission denied (root's, mode 0644)", 1},
        {"device not writable", "[DEVICES]\nLPT2=out/locked.prn\n", true,
         [&] { ::chmod(machine.machine.dir.Write("out/locked.prn", "").c_str(), 0644); },
         "error: printer LPT2 cannot be opened: Permission denied (" + machine.Path("out/locked.prn") +
             "): its jobs are refused", 1},
    };
    harness::RunOptions options;
    options.env = machine.machine.Env();
    options.env.push_back("CUPS_SERVER=" + deadCups);
    options.env.push_back("ASAN_OPTIONS=detect_leaks=0");
    for (const Case& c : cases) {
        SCOPED_TRACE(c.fault);
        if (c.asNobody && !root)
            continue;  // only root makes another user's tree
        machine.machine.dir.Write("kest.ini", "[SPOOLER]\nDirectory=spool\n" + c.profile);
        std::filesystem::remove_all(spool);
        ::mkdir(spool.c_str(), 0750);
        if (c.asNobody) {
            ::chmod(machine.machine.Etc().c_str(), 0755);
            ASSERT_EQ(::chown(spool.c_str(), 65534, 65534), 0);
        }
        if (c.setup)
            c.setup();
        harness::RunResult check = harness::Run({harness::Bin("vant"), "-t"}, options);
        EXPECT_EQ(check.status, c.status) << check.out << check.err;
        std::string findings;
        std::istringstream lines(check.out);
        for (std::string line; std::getline(lines, line);)
            if (line.starts_with("error: ") || line.starts_with("warning: "))
                findings += line + "\n";
        EXPECT_EQ(findings, c.line.empty() ? "" : c.line + "\n") << check.out;
        if (c.asNobody) {
            EXPECT_NE(check.out.find("\nChecked as: nobody, the spool folder's owner\n"), std::string::npos) << check.out;
        }
    }
}

}  // namespace
