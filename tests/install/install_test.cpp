// The installed suite: the tree a DESTDIR install lays out (programs, the spooler library,
// units, manual pages, the sample profile, the spool directory, no setuid bit), the
// installed vant and kest printing on loopback in a private network with the spooler
// library found without LIBPATH, manual pages true to the usage texts and free of lint, and
// units that systemd-analyze accepts.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <regex>
#include <set>
#include <vector>

#include "install_support.h"

namespace {

namespace fs = std::filesystem;
using installtest::Lines;
using installtest::Stage;

// The last character of a page name must be its section digit, since the tree test builds the man
// directory from it. The same names are opened in the source tree by the render test. The usage
// test keeps a list of its own, without kest.ini.5, which describes a file and has no program to
// ask for options.
const std::vector<std::string> kManPages = {"kest.1", "glim.1", "zorp.1", "kest.ini.5",
                                            "vant.8", "kestwatch.8", "spoolctl.8"};
// A unit added here is checked for presence in the staged tree and handed to systemd-analyze
// verify. Its settings are checked only if it is also added to the tables and loops of the Units
// test.
const std::vector<std::string> kUnits = {"vant.socket",        "vant@.service",    "vant.service",      "vant-status.service",
                                         "vant-retry.service", "vant-retry.timer", "kestwatch@.service"};

TEST(InstalledTree, HoldsEveryPartWhereTheSystemLooks)
{
    // The install runs in the constructor, so its status has to be asserted before any path below
    // the stage means something.
    Stage stage;
    ASSERT_EQ(stage.result.status, 0) << stage.result.out << stage.result.err;

    struct Part { std::string path; fs::file_type type; bool program; };
    const std::string lib = std::string("/usr/") + KEST_LIBDIR + "/libpmspl.so";
    // The flag says whether the file must be executable. The library is expected without execute
    // permission, so it is listed as false.
    std::vector<Part> parts = {
        {"/usr/bin/kest", fs::file_type::regular, true},
        {"/usr/bin/glim", fs::file_type::regular, true},
        {"/usr/bin/zorp", fs::file_type::regular, true},
        {"/usr/sbin/vant", fs::file_type::regular, true},
        {"/usr/sbin/kestwatch", fs::file_type::regular, true},
        {"/usr/sbin/spoolctl", fs::file_type::regular, true},
        {lib, fs::file_type::regular, false},
        {"/etc/kest.ini", fs::file_type::regular, false},
        {"/var/spool/kest", fs::file_type::directory, false},
        {"/usr/share/doc/kest/kest.ini.sample", fs::file_type::regular, false},
    };
    for (const auto& unit : kUnits)
        parts.push_back({"/usr/lib/systemd/system/" + unit, fs::file_type::regular, false});
    // For example kest.ini.5 ends in 5 and becomes /usr/share/man/man5/kest.ini.5.gz.
    for (const auto& page : kManPages)
        parts.push_back({"/usr/share/man/man" + page.substr(page.size() - 1) + "/" + page + ".gz",
                         fs::file_type::regular, false});
    for (const auto& part : parts) {
        SCOPED_TRACE(part.path);
        // symlink_status does not follow links, so a link standing in for a regular file fails
        // here. A missing path yields the type not_found instead of an exception, and the loop
        // goes on to the remaining parts.
        EXPECT_EQ(fs::symlink_status(stage.Path(part.path)).type(), part.type);
        // On a directory the execute bit means permission to search it, so the spool directory is
        // expected to pass the same test as a program.
        EXPECT_EQ(installtest::IsProgram(stage.Path(part.path)), part.program || part.type == fs::file_type::directory);
    }
    // Nothing else lands in bin/ and sbin/, and no file anywhere has a setuid or setgid bit.
    std::set<std::string> programs;
    for (const char* dir : {"/usr/bin", "/usr/sbin"})
        for (const auto& entry : fs::directory_iterator(stage.Path(dir)))
            programs.insert(entry.path().filename());
    // Comparing whole sets catches an extra program as well as a missing one. The set does not
    // tell which of the two directories a name came from; the loop over the parts has checked
    // that.
    EXPECT_EQ(programs, (std::set<std::string> {"glim", "kest", "kestwatch", "spoolctl", "vant", "zorp"}));
    for (const auto& entry : fs::recursive_directory_iterator(stage.dir.path)) {
        struct stat info {};
        // lstat looks at the link itself, so a link in the stage cannot lead the check to a file
        // outside it.
        ASSERT_EQ(lstat(entry.path().c_str(), &info), 0);
        EXPECT_EQ(info.st_mode & (S_ISUID | S_ISGID), 0u) << entry.path();
    }
    // The sample profile sets two things, vant's clients: loopback and the private networks of
    // both families; and its status page, on loopback.
    // Every other line is blank, a comment or a section header, and each section is there.
    std::set<std::string> sections;
    std::vector<std::string> settings;
    // An unreadable profile gives no lines, which makes both comparisons below fail. Sections are
    // collected in a set, so their order is free, while settings go into a vector, so their order
    // and any repetition count.
    for (const auto& line : Lines(stage.Path("/etc/kest.ini"))) {
        if (!line.empty() && line[0] == '[')
            sections.insert(line);
        else if (!line.empty() && line[0] != ';')
            settings.push_back(line);
    }
    EXPECT_EQ(sections, (std::set<std::string> {"[SPOOLER]", "[DEVICES]", "[PM_SPOOLER_PRINTER]", "[PM_SPOOLER_QUEUE]",
                                                "[CLIENT]", "[KESTWATCH]", "[VANT]"}));
    EXPECT_EQ(settings, (std::vector<std::string> {"Allow=127.0.0.0/8 10.0.0.0/8 172.16.0.0/12 192.168.0.0/16 ::1 fc00::/7",
                                                   "Status=127.0.0.1:8515"}));

    // Only the three clients carry the capability to bind a reserved port (an install by root
    // sets it); vant and kestwatch get theirs from their units.
    if (geteuid() != 0 || !installtest::HaveTool("getcap"))
        GTEST_SKIP() << "the capability is set only by an install as root, with getcap to show it";
    // The word after the command string becomes $0 of the shell, so the folder's path needs no
    // quoting of its own inside the script.
    harness::RunResult caps = harness::Run({"/bin/sh", "-c", "getcap -r \"$0\" 2>/dev/null", stage.dir.path});
    auto lines = installtest::SplitLines(caps.out);
    // The lines are compared as a set because their order depends on how getcap walks the folder.
    // The suffix ep stands for the effective and permitted sets: the program holds the capability
    // from its start.
    EXPECT_EQ(std::set<std::string>(lines.begin(), lines.end()),
              (std::set<std::string> {stage.Path("/usr/bin/glim") + " cap_net_bind_service=ep",
                                      stage.Path("/usr/bin/kest") + " cap_net_bind_service=ep",
                                      stage.Path("/usr/bin/zorp") + " cap_net_bind_service=ep"}));
}

TEST(InstalledPrograms, VantChecksTheInstalledProfile)
{
    Stage stage;
    ASSERT_EQ(stage.result.status, 0) << stage.result.err;
    harness::RunOptions options;
    // ETC points vant at the staged etc folder, and the first expected line proves that this
    // profile was read and not one of the host.
    options.env = {"ETC=" + stage.Path("/etc")};
    harness::RunResult check = harness::Run({stage.Path("/usr/sbin/vant"), "-t"}, options);
    EXPECT_EQ(check.status, 0) << check.err;
    EXPECT_EQ(check.err, "");
    for (const std::string& line : {"vant: settings read from " + stage.Path("/etc/kest.ini"),
                                   std::string("Listens on: every local address, port 515"),
                                   std::string("Serves: 127.0.0.0/8 10.0.0.0/8 172.16.0.0/12 192.168.0.0/16 ::1/128 fc00::/7, from any port"),
                                   std::string("Removes jobs for: every client it serves"),
                                   std::string("  LPT1  /var/spool/kest/LPT1"), std::string("  NUL   /dev/null")})
        EXPECT_NE(check.out.find(line + "\n"), std::string::npos) << line << "\n" << check.out;
}

// The staged programs with a machine folder: a spooler queue OFFICE on LPT1, the device files
// in the folder's spool/. LIBPATH is never set.
struct InstalledMachine {
    // A failed install does not stop the constructor. Each test has to assert stage.result.status
    // before it runs a staged program.
    Stage stage;
    harness::Machine machine;
    InstalledMachine()
    {
        // The spool directory is given relative to the machine folder, which is why the print test
        // reads the device file as spool/LPT1. LASERJET in the printer's entry is a word the
        // report test searches for.
        machine.dir.Write("kest.ini",
                          "[SPOOLER]\nDirectory=spool\n"
                          "[PM_SPOOLER_PRINTER]\nLASER=LPT1;LASERJET;OFFICE;\n"
                          "[PM_SPOOLER_QUEUE]\nOFFICE=\n");
    }
    harness::RunOptions Options(std::vector<std::string> env = {}) const
    {
        harness::RunOptions options;
        options.env = machine.Env();
        options.env.push_back("USER=joe");
        options.env.insert(options.env.end(), env.begin(), env.end());
        // LIBPATH is removed only when the caller passes no variables, because removing it
        // otherwise could undo a LIBPATH the caller has just given. A caller that passes other
        // variables has to settle LIBPATH itself.
        if (env.empty())
            options.unset.push_back("LIBPATH");
        options.cwd = machine.Etc();
        return options;
    }
    harness::RunResult Run(const std::string& program, std::vector<std::string> args,
                           std::vector<std::string> env = {}) const
    {
        // The arguments are taken by value, so putting the staged program's path in front changes
        // only this copy.
        args.insert(args.begin(), stage.Path(program));
        return harness::Run(args, Options(env));
    }
};

TEST(InstalledPrograms, KestPrintsThroughTheInstalledVant)
{
    KEST_REQUIRE_PRIVATE_NETWORK();
    InstalledMachine host;
    ASSERT_EQ(host.stage.result.status, 0) << host.stage.result.err;
    harness::Process vant({host.stage.Path("/usr/sbin/vant"), "-c", "-b"}, host.Options());
    // kest must not start before the port accepts connections, or it could be refused and the test
    // would fail by timing alone.
    ASSERT_TRUE(harness::WaitForListener(515)) << vant.ErrSoFar();

    const std::string text = "installed\nprinting\n";
    host.machine.dir.Write("notes.txt", text);
    harness::RunResult sent = host.Run("/usr/bin/kest", {"-b", "-n", "-pLPT1", "-s127.0.0.1", "notes.txt"});
    EXPECT_EQ(sent.status, 0) << sent.out << sent.err;
    std::string printed;
    // The device file may be filled after kest has returned, so it is polled up to 100 times at 50
    // ms, about 5 seconds. The text has 19 bytes and one LF is expected after it, so the loop ends
    // early at 20 bytes. A shorter result runs out the time and fails the comparison below.
    for (int i = 0; i < 100 && printed.size() < text.size() + 1; ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
        printed = host.machine.dir.Read("spool/LPT1");
    }
    EXPECT_EQ(printed, text + "\n");
}

TEST(InstalledPrograms, VantFindsTheSpoolerLibraryWithoutLibpath)
{
    KEST_REQUIRE_PRIVATE_NETWORK();
    InstalledMachine host;
    ASSERT_EQ(host.stage.result.status, 0) << host.stage.result.err;
    // The job is queued before any vant runs, and both rounds below then look for this same job.
    harness::RunResult added = host.Run("/usr/sbin/spoolctl", {"add", "OFFICE", "--document", "report.txt"});
    ASSERT_EQ(added.status, 0) << added.err;

    // Found: the long report lists the queue and its job. With LIBPATH naming an empty
    // folder the same report has neither, so the first answer came from the library.
    struct Case { std::vector<std::string> env; bool found; };
    harness::TempDir empty;
    for (const Case& c : {Case {{}, true}, Case {{"LIBPATH=" + empty.path}, false}}) {
        SCOPED_TRACE(c.found ? "no LIBPATH" : "LIBPATH empty");
        harness::Process vant({host.stage.Path("/usr/sbin/vant")}, host.Options(c.env));
        ASSERT_TRUE(harness::WaitForListener(515)) << vant.ErrSoFar();
        harness::RunResult report = host.Run("/usr/bin/glim", {"-l", "-pOFFICE", "-s127.0.0.1"});
        // The report must succeed in both rounds: without the library vant still answers, only
        // without the queue and its job.
        EXPECT_EQ(report.status, 0) << report.err;
        EXPECT_EQ(report.out.find("report.txt") != std::string::npos, c.found) << report.out;
        EXPECT_EQ(report.out.find("LASERJET") != std::string::npos, c.found) << report.out;
        // Both rounds use port 515. The first vant has to be gone before the next starts, or the
        // wait for a listener could be satisfied by the old one and the report would come from the
        // wrong environment.
        vant.Stop();
    }
}

// The options a usage text lists ("\t\t-x ..."), or for spoolctl its commands.
std::set<std::string> UsageWords(const std::string& program)
{
    // spoolctl has no -? and is asked with its help command. Both output streams are joined, so it
    // does not matter which of them carries the text.
    harness::RunResult usage = harness::Run({harness::Bin(program), program == "spoolctl" ? "help" : "-?"});
    std::string text = usage.out + usage.err;
    // An option counts only after two tabs, and just the dash and one character are kept: a line
    // starting with two tabs and "-p" gives -p. For spoolctl, "spoolctl add QUEUE" gives add.
    std::regex word(program == "spoolctl" ? "spoolctl ([a-z]+)" : "\t\t(-.)");
    std::set<std::string> words;
    // The iterator refers to text and word without copying them, so both must outlive the loop.
    // Repeated words fall together in the set.
    for (std::sregex_iterator it(text.begin(), text.end(), word), end; it != end; ++it)
        words.insert((*it)[1]);
    return words;
}

TEST(ManualPages, NameEveryOptionOfTheUsageText)
{
    for (const std::string page : {"kest.1", "glim.1", "zorp.1", "vant.8", "kestwatch.8", "spoolctl.8"}) {
        SCOPED_TRACE(page);
        std::string program = page.substr(0, page.find('.'));
        std::string text;
        for (const auto& line : Lines(std::string(KEST_SOURCE_DIR) + "/docs/man/" + page))
            text += line + "\n";
        std::set<std::string> words = UsageWords(program);
        // If the usage layout changed and the pattern matched nothing, the loop below would pass
        // without checking a word. This lower bound prevents that.
        EXPECT_GE(words.size(), 2u);
        for (const auto& word : words) {
            // Manual sources write an option's dash as a backslash and a dash, so -p is searched
            // for in that form, while add becomes ".B spoolctl add".
            std::string roff = word[0] == '-' ? "\\-" + word.substr(1) : ".B spoolctl " + word;
            EXPECT_NE(text.find(roff), std::string::npos) << word;
        }
        for (const char* section : {"SYNOPSIS", "DESCRIPTION", "OPTIONS", "ENVIRONMENT", "FILES", "EXIT STATUS", "EXAMPLES"})
            EXPECT_NE(text.find(std::string(".SH ") + section), std::string::npos) << section;
        size_t from = text.find(".SH ENVIRONMENT");
        // The slice relies on ENVIRONMENT standing before FILES in the page. Cutting it out means
        // a variable mentioned only in another section does not count.
        std::string environment = text.substr(from, text.find(".SH FILES") - from);
        for (const char* variable : {"ETC", "KEST_SERVER", "KEST_PRINTER", "USER", "LIBPATH"})
            EXPECT_NE(environment.find(variable), std::string::npos) << variable;
    }
}

TEST(ManualPages, RenderWithoutWarnings)
{
    for (const auto& page : kManPages) {
        SCOPED_TRACE(page);
        std::string path = std::string(KEST_SOURCE_DIR) + "/docs/man/" + page;
        // With -z groff formats the page but prints nothing, and -ww turns on all warnings. As
        // stderr is sent to stdout, empty output means no warnings.
        harness::RunResult groff = harness::Run({"/bin/sh", "-c", "groff -man -ww -z \"$0\" 2>&1", path});
        EXPECT_EQ(groff.status, 0);
        EXPECT_EQ(groff.out, "");
        if (installtest::HaveTool("mandoc")) {
            harness::RunResult lint = harness::Run({"/bin/sh", "-c", "mandoc -T lint \"$0\" 2>&1", path});
            EXPECT_EQ(lint.status, 0);
            EXPECT_EQ(lint.out, "");
        }
    }
}

TEST(Units, SystemdAcceptsThemAndTheyAreHardened)
{
    // Installed under a real folder (no DESTDIR), so ExecStart= names a program that exists.
    harness::TempDir root;
    harness::RunResult installed = installtest::Install(root.path + "/usr", "");
    ASSERT_EQ(installed.status, 0) << installed.err;
    std::string unitdir = root.path + "/usr/lib/systemd/system";

    struct Want { std::string unit, key, value; };
    const std::string sbin = root.path + "/usr/sbin/";
    // With the prefix /usr the spool is /var/spool/kest, but under any other prefix, as here, it
    // lies below the prefix in var/spool/kest.
    const std::string spool = root.path + "/usr/var/spool/kest";
    const std::vector<Want> wants = {
        {"vant.socket", "ListenStream", "515"},
        {"vant.socket", "Accept", "yes"},
        {"vant@.service", "ExecStart", sbin + "vant 3"},
        {"vant.service", "ExecStart", sbin + "vant"},
        {"vant.service", "ExecStartPre", sbin + "vant -t"},
        {"vant.socket", "ExecStartPre", sbin + "vant -t"},
        {"vant.socket", "User", "kest"},
        // The capability to bind: from the unit for the stand-alone vant and kestwatch, none
        // for the vant of one connection.
        {"vant.service", "AmbientCapabilities", "CAP_NET_BIND_SERVICE"},
        {"kestwatch@.service", "AmbientCapabilities", "CAP_NET_BIND_SERVICE"},
        {"vant@.service", "AmbientCapabilities", ""},
        {"vant@.service", "CapabilityBoundingSet", ""},
        {"vant.service", "CapabilityBoundingSet", "CAP_NET_BIND_SERVICE"},
        {"kestwatch@.service", "CapabilityBoundingSet", "CAP_NET_BIND_SERVICE"},
        {"kestwatch@.service", "ExecStart", sbin + "kestwatch $KESTWATCH_OPTIONS %I"},
        {"vant-retry.service", "ExecStart", sbin + "vant --retry"},
        {"vant-status.service", "ExecStart", sbin + "vant --serve-status"},
        {"vant-status.service", "CapabilityBoundingSet", ""},
        {"vant.socket", "Wants", "vant-status.service"},
        {"vant-retry.timer", "OnUnitInactiveSec", "1min"},
    };
    // Value returns the last line of a repeated key. For vant.service and vant.socket this means
    // that "vant -t" must be the last ExecStartPre, after the tmpfiles step checked further down.
    for (const auto& want : wants)
        EXPECT_EQ(installtest::Value(Lines(unitdir + "/" + want.unit), want.key), want.value) << want.unit;
    for (const std::string unit :
         {"vant@.service", "vant.service", "vant-status.service", "vant-retry.service", "kestwatch@.service"}) {
        SCOPED_TRACE(unit);
        auto lines = Lines(unitdir + "/" + unit);
        EXPECT_EQ(installtest::Value(lines, "User"), "kest");
        EXPECT_EQ(installtest::Value(lines, "ProtectSystem"), "strict");
        // The dash before /var/lib/kest tells systemd to ignore that path when it does not exist,
        // instead of failing the start.
        EXPECT_EQ(installtest::Value(lines, "ReadWritePaths"),
                  unit == "vant-status.service" ? "" : spool + (unit == "kestwatch@.service" ? " -/var/lib/kest" : ""))
            << "and the clients' job numbers; the status page writes nothing";
        EXPECT_EQ(installtest::Value(lines, "PrivateTmp"), "yes");
        EXPECT_EQ(installtest::Value(lines, "NoNewPrivileges"), "yes");
        EXPECT_EQ(installtest::Value(lines, "UMask"), "0027");
        // The deny list is searched for as a whole line because Value shows only the last
        // SystemCallFilter. In vant.service that last one is capset, so the two checks together
        // pin the order: deny first, then allow the one call again.
        EXPECT_NE(std::find(lines.begin(), lines.end(), "SystemCallFilter=~@privileged @resources"), lines.end());
        // Only capset again, in the stand-alone server, whose status page lowers its capabilities.
        EXPECT_EQ(installtest::Value(lines, "SystemCallFilter"),
                  unit == "vant.service" ? "capset" : "~@privileged @resources");
    }
    // vant prints on the printer devices of the group lp (/dev/lp*, /dev/usb/lp*) and no others.
    for (const std::string unit : {"vant@.service", "vant.service", "vant-retry.service"}) {
        auto lines = Lines(unitdir + "/" + unit);
        // The policy closed still admits the standard pseudo devices such as /dev/null; the
        // printers have to be added by the DeviceAllow lines counted below.
        EXPECT_EQ(installtest::Value(lines, "DevicePolicy"), "closed") << unit;
        EXPECT_EQ(std::count(lines.begin(), lines.end(), "DeviceAllow=char-lp rw") +
                      std::count(lines.begin(), lines.end(), "DeviceAllow=char-usb rw"), 2) << unit;
    }
    // The units and the tmpfiles entries that put the spool tree's owner right at their start.
    const std::string tmpfiles = "-+systemd-tmpfiles --create " + root.path + "/usr/lib/tmpfiles.d/kest.conf";
    for (const std::string unit : {"vant.socket", "vant.service", "kestwatch@.service"}) {
        auto lines = Lines(unitdir + "/" + unit);
        EXPECT_NE(std::find(lines.begin(), lines.end(), "ExecStartPre=" + tmpfiles), lines.end()) << unit;
    }
    auto entries = Lines(root.path + "/usr/lib/tmpfiles.d/kest.conf");
    // Z works through the whole spool tree, and the tilde masks the mode by the bits already set,
    // so a plain 0640 file does not become executable. In 2710 the leading 2 is the setgid bit:
    // files created in ports take its group, kestport.
    for (const auto& entry : {"Z " + spool + " ~0750 kest - -", "d " + spool + "/ports 2710 kest kestport -"})
        EXPECT_NE(std::find(entries.begin(), entries.end(), entry), entries.end()) << entry;

    // The skip leaves the test at once, so the checks that only read the installed files stand
    // above it and run on machines without systemd too.
    if (!installtest::HaveTool("systemd-analyze"))
        GTEST_SKIP() << "systemd-analyze is not installed (package systemd): units not verified";
    std::vector<std::string> verify = {"systemd-analyze", "verify", "--man=no"};
    for (const auto& unit : kUnits)
        verify.push_back(unitdir + "/" + unit);
    // The final sh fills $0, so "$@" expands to exactly the words of the verify command, each kept
    // whole, with stderr merged into the output.
    std::vector<std::string> command = {"/bin/sh", "-c", "\"$@\" 2>&1", "sh"};
    command.insert(command.end(), verify.begin(), verify.end());
    harness::RunResult result = harness::Run(command);
    EXPECT_EQ(result.status, 0) << result.out;
    // Messages can come with status 0, so the output has to be empty as well.
    EXPECT_EQ(result.out, "");

    // Each service as tight as it may be: an exposure of at most 3.0 by systemd's own rating.
    for (const std::string unit : {"vant@.service", "vant.service", "vant-retry.service", "kestwatch@.service"}) {
        // The threshold is given in tenths, so 30 means 3.0, and a higher exposure makes the
        // command fail.
        harness::RunResult rating = harness::Run({"/bin/sh", "-c", "systemd-analyze security --offline=true --threshold=30 \"$0\" 2>&1",
                                                  unitdir + "/" + unit});
        EXPECT_EQ(rating.status, 0) << unit << "\n" << rating.out;
        std::smatch level;
        // This must be an ASSERT, since without a match there is no number for stod to convert.
        // The match refers into rating.out, which therefore has to stay unchanged until level has
        // been read.
        ASSERT_TRUE(std::regex_search(rating.out, level, std::regex("Overall exposure level for [^:]+: ([0-9.]+)"))) << rating.out;
        EXPECT_LE(std::stod(level[1]), 3.0) << unit;
    }
}

}  // namespace
