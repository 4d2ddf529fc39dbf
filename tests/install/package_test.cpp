// The Debian package built from the build tree: its control data (name, version, computed
// dependencies, maintainer scripts, the profile as a configuration file) and contents; and,
// as root, installing it in a throw-away root over the spool tree a vant run as root left,
// printing a job as an ordinary user through the capability to the vant of the user kest, and
// purging it without a stray file.
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <regex>

#include "install_support.h"

namespace {

namespace fs = std::filesystem;

// The package built into a folder of its own. `path` is "" when it could not be built.
struct Package {
    // Handed to cpack as its output folder. `path` points into it, so a test keeps its Package
    // object for as long as it uses the path.
    harness::TempDir dir;
    // Kept for the failure messages: its status is not looked at here, since a .deb found in the
    // folder is what counts as success.
    harness::RunResult built;
    std::string path;
    // Constructors cannot use gtest's ASSERT macros, so a failed build is recorded as an empty
    // `path`, which a test must check before it calls Deb() on it.
    Package()
    {
        harness::RunOptions options;
        options.timeoutms = 90000;
        // `-G DEB` overrides the generators listed in the configuration, and `-B` sends the result
        // to the private folder instead of the build tree.
        built = harness::Run({KEST_CPACK, "--config", std::string(KEST_BUILD_DIR) + "/CPackConfig.cmake",
                              "-G", "DEB", "-B", dir.path}, options);
        // Looks at the top level only, so cpack's own working directory beside the package is
        // passed over by its extension. With several .deb files the last one visited would win, in
        // no defined order.
        for (const auto& entry : fs::directory_iterator(dir.path))
            if (entry.path().extension() == ".deb")
                path = entry.path();
    }
    // Runs dpkg-deb with `args` placed after the program's path. A failure shows in the returned
    // status and output; nothing is asserted here.
    harness::RunResult Deb(const std::vector<std::string>& args) const
    {
        std::vector<std::string> argv = {"/usr/bin/dpkg-deb"};
        argv.insert(argv.end(), args.begin(), args.end());
        return harness::Run(argv);
    }
};

// A macro, not a function, because GTEST_SKIP returns from the function it stands in, which has to
// be the test body. It belongs before the Package is built: dpkg-shlibdeps is what computes the
// library dependencies during packaging.
#define KEST_REQUIRE_PACKAGE_TOOLS()                                                           \
    do {                                                                                       \
        if (!installtest::HaveTool("dpkg-deb") || !installtest::HaveTool("dpkg-shlibdeps"))     \
            GTEST_SKIP() << "dpkg-deb or dpkg-shlibdeps (package dpkg-dev) is missing";        \
    } while (0)

TEST(Package, ControlDataAndContents)
{
    KEST_REQUIRE_PACKAGE_TOOLS();
    Package package;
    ASSERT_FALSE(package.path.empty()) << package.built.out << package.built.err;

    harness::RunResult info = package.Deb({"--info", package.path});
    ASSERT_EQ(info.status, 0) << info.err;
    std::vector<std::string> control;
    // dpkg-deb indents what it prints, so the leading blanks are cut off to let field() match at
    // the start of a line: " Package: kest" becomes "Package: kest". Blank lines are dropped.
    for (const auto& line : installtest::SplitLines(info.out))
        if (size_t text = line.find_first_not_of(' '); text != std::string::npos)
            control.push_back(line.substr(text));
    // Returns the value of the first line that starts with the key, a colon and a space, or ""
    // when there is none. For "Version" the value begins at offset 7 + 2 = 9. The last return
    // spells out std::string because a lambda's deduced return types must agree.
    auto field = [&](const std::string& key) {
        for (const auto& line : control)
            if (line.rfind(key + ": ", 0) == 0)
                return line.substr(key.size() + 2);
        return std::string();
    };
    EXPECT_EQ(field("Package"), "kest");
    EXPECT_EQ(field("Version"), KEST_VERSION);
    std::string depends = field("Depends");
    // The entries ending in "(>= " demand a minimum version without fixing which one, as that
    // depends on the build machine. These are substring matches, so a longer package name
    // beginning the same way passes too.
    for (const char* dependency : {"adduser", "libcap2-bin", "libcups2", "libc6 (>= ", "libstdc++6 (>= "})
        EXPECT_NE(depends.find(dependency), std::string::npos) << depends;
    // Searched in the raw output, not in `control`, because the leading blank in these patterns
    // has been stripped there.
    for (const char* member : {" conffiles", " postinst", " prerm", " postrm"})
        EXPECT_NE(info.out.find(member), std::string::npos) << member;

    harness::RunResult contents = package.Deb({"--contents", package.path});
    ASSERT_EQ(contents.status, 0) << contents.err;
    const std::string lib = std::string("./usr/") + KEST_LIBDIR + "/libpmspl.so";
    // The blank before and the newline after make the whole path match, so "./usr/bin/kest" is not
    // satisfied by a longer name. Directories are listed with a final slash. `lib` is passed as
    // c_str() because the elements of a braced list must share one type.
    for (const std::string path : {"./usr/bin/kest", "./usr/bin/glim", "./usr/bin/zorp", "./usr/sbin/vant",
                                   "./usr/sbin/kestwatch", "./usr/sbin/spoolctl", lib.c_str(), "./etc/kest.ini",
                                   "./var/spool/kest/", "./usr/lib/systemd/system/vant.socket",
                                   "./usr/lib/systemd/system/vant@.service", "./usr/lib/systemd/system/vant.service",
                                   "./usr/lib/systemd/system/kestwatch@.service",
                                   "./usr/lib/systemd/system/vant-retry.timer", "./usr/lib/tmpfiles.d/kest.conf", "./usr/share/man/man1/kest.1.gz",
                                   "./usr/share/man/man5/kest.ini.5.gz", "./usr/share/man/man8/vant.8.gz",
                                   "./usr/share/doc/kest/copyright", "./usr/share/doc/kest/changelog.gz",
                                   "./etc/default/kestwatch", "./var/lib/kest/"})
        EXPECT_NE(contents.out.find(" " + path + "\n"), std::string::npos) << path;
    // The first ten characters are the mode, as in "-rwsr-xr-x"; an s or S there means setuid or
    // setgid. The cut matters because owner names and paths may contain those letters.
    for (const auto& line : installtest::SplitLines(contents.out))
        EXPECT_EQ(line.substr(0, 10).find_first_of("sS"), std::string::npos) << "setuid or setgid: " << line;

    // The maintainer scripts: valid shell; the capability for the three clients only; the user.
    harness::TempDir extracted;
    ASSERT_EQ(package.Deb({"--control", package.path, extracted.path}).status, 0);
    // `sh -n` parses a script without executing it, so nothing on the machine changes.
    for (const char* script : {"postinst", "prerm", "postrm"})
        EXPECT_EQ(harness::Run({"/bin/sh", "-n", extracted.Path(script)}).status, 0) << script;
    std::string postinst = extracted.Read("postinst");
    for (const char* program : {"/usr/bin/kest", "/usr/bin/glim", "/usr/bin/zorp"})
        EXPECT_NE(postinst.find(program), std::string::npos) << program;
    // The absence is checked over the whole text: even a shell comment in postinst naming one of
    // these paths would fail the test.
    for (const char* program : {"/usr/sbin/kestwatch", "/usr/sbin/vant"})
        EXPECT_EQ(postinst.find(program), std::string::npos) << program;
    EXPECT_NE(postinst.find("setcap cap_net_bind_service=+ep"), std::string::npos);
    EXPECT_NE(postinst.find("adduser --system"), std::string::npos);
    EXPECT_NE(postinst.find("deb-systemd-helper enable vant-retry.timer"), std::string::npos);
    // Compared exactly, so adding, dropping or reordering a configuration file means changing this
    // line too.
    EXPECT_EQ(extracted.Read("conffiles"), "/etc/kest.ini\n/etc/default/kestwatch\n");
}

TEST(Package, LintianFindsNoErrorOrWarning)
{
    KEST_REQUIRE_PACKAGE_TOOLS();
    if (!installtest::HaveTool("lintian"))
        GTEST_SKIP() << "lintian is missing";
    Package package;
    ASSERT_FALSE(package.path.empty()) << package.built.out << package.built.err;
    harness::RunOptions options;
    options.timeoutms = 120000;
    harness::RunResult lint = harness::Run({"/usr/bin/lintian", "--fail-on", "error,warning", package.path}, options);
    EXPECT_EQ(lint.status, 0) << lint.out << lint.err;
    // Repeats the verdict from the output itself, independent of the exit status, and names each
    // offending line.
    for (const auto& line : installtest::SplitLines(lint.out))
        EXPECT_TRUE(line.rfind("E: ", 0) != 0 && line.rfind("W: ", 0) != 0) << line;
}

TEST(Package, LibcupsIsLoadedWhenNeededNotLinked)
{
    KEST_REQUIRE_PACKAGE_TOOLS();
    if (!installtest::HaveTool("readelf"))
        GTEST_SKIP() << "readelf (package binutils) is missing";
    Package package;
    ASSERT_FALSE(package.path.empty()) << package.built.out << package.built.err;
    harness::TempDir root;
    // `-x` unpacks the files without running the maintainer scripts, so neither root nor an
    // installation is needed.
    ASSERT_EQ(package.Deb({"-x", package.path, root.path}).status, 0);
    // A vant whose printers are its own devices, and each of its forks, carries no libcups and
    // none of the libraries it brings along: the package's dependency names it instead.
    const std::string lib = std::string("usr/") + KEST_LIBDIR + "/libpmspl.so";
    for (const std::string binary : {"usr/sbin/vant", lib.c_str()}) {
        harness::RunResult dynamic = harness::Run({"/usr/bin/readelf", "-d", root.Path(binary)});
        ASSERT_EQ(dynamic.status, 0) << dynamic.err;
        // Guards the next check: output without any dynamic entries would otherwise pass as free
        // of libcups.
        EXPECT_NE(dynamic.out.find("(NEEDED)"), std::string::npos) << binary;
        EXPECT_EQ(dynamic.out.find("libcups"), std::string::npos) << binary << "\n" << dynamic.out;
    }
}

TEST(Package, EveryBinaryIsHardened)
{
    KEST_REQUIRE_PACKAGE_TOOLS();
    if (!installtest::HaveTool("hardening-check"))
        GTEST_SKIP() << "hardening-check (package devscripts) is missing";
    // A property of the build, tested before the package is made so that a skipped run does not
    // pay for packaging.
    if (!KEST_FORTIFIED)
        GTEST_SKIP() << "this build leaves hardening flags out (a sanitizer, fuzz or debug build, KEST_HARDENING=OFF, "
                        "or no dpkg-buildflags)";
    Package package;
    ASSERT_FALSE(package.path.empty()) << package.built.out << package.built.err;
    harness::TempDir root;
    ASSERT_EQ(package.Deb({"-x", package.path, root.path}).status, 0);
    const std::string lib = std::string("usr/") + KEST_LIBDIR + "/libpmspl.so";
    for (const std::string binary : {"usr/bin/kest", "usr/bin/glim", "usr/bin/zorp", "usr/sbin/vant", "usr/sbin/kestwatch",
                                     "usr/sbin/spoolctl", lib.c_str()}) {
        SCOPED_TRACE(binary);
        // The exit status is not asserted; the four features below decide. Each pattern ends at
        // "yes", so a remark after it does no harm.
        harness::RunResult check = harness::Run({"/usr/bin/hardening-check", root.Path(binary)});
        for (const char* feature : {" Stack protected: yes", " Fortify Source functions: yes", " Read-only relocations: yes",
                                    " Immediate binding: yes"})
            EXPECT_NE(check.out.find(feature), std::string::npos) << feature << "\n" << check.out;
    }
}

TEST(Package, InstallsPrintsAndPurgesInAThrowawayRoot)
{
    KEST_REQUIRE_PACKAGE_TOOLS();
    if (geteuid() != 0)
        GTEST_SKIP() << "installing the package needs root (in a private mount namespace)";
    for (const char* tool : {"unshare", "setpriv", "getcap", "adduser"})
        if (!installtest::HaveTool(tool))
            GTEST_SKIP() << tool << " is missing";
    Package package;
    ASSERT_FALSE(package.path.empty()) << package.built.out << package.built.err;
    harness::TempDir work;
    harness::RunOptions options;
    options.timeoutms = 60000;
    harness::RunResult run = harness::Run(
        {std::string(KEST_SOURCE_DIR) + "/tests/install/throwaway-install.sh", package.path, work.path}, options);
    // Skips only if the script failed, the package had not begun to be configured, and the error
    // mentions mount or unshare. A failure after "Setting up kest" therefore counts as a real one,
    // even if its text mentions a mount.
    if (run.status != 0 && run.out.find("Setting up kest") == std::string::npos &&
        (run.err.find("mount") != std::string::npos || run.err.find("unshare") != std::string::npos))
        GTEST_SKIP() << "no private mount namespace with overlays here: " << run.err;
    ASSERT_EQ(run.status, 0) << run.out << run.err;
    // The tree a vant run as root left is kest's once the package is in, none of it open to
    // others; ports/ gives the FIFOs made there the group of the port writers.
    for (const char* path : {"/var/spool/kest/queue", "/var/spool/kest/queue.number", "/var/spool/kest/LPT1"})
        EXPECT_TRUE(std::regex_search(run.out, std::regex(std::string("left by root: root:root [0-7]+ ") + path + "\n")))
            << path << "\n" << run.out;
    // The three paths that were root:root before now belong to kest, with the group still root. In
    // 2710 the 2 is setgid, and the group's 1 allows passing through the directory but not listing
    // it.
    for (const char* line : {"spool: kest:kestport 750\n", "installed: kest:root 750 /var/spool/kest/queue\n",
                             "installed: kest:root 640 /var/spool/kest/queue.number\n",
                             "installed: kest:root 640 /var/spool/kest/LPT1\n",
                             "installed: kest:kestport 2710 /var/spool/kest/ports\n"})
        EXPECT_NE(run.out.find(line), std::string::npos) << line << run.out;
    EXPECT_NE(run.out.find("groups of kest: kest lp\n"), std::string::npos) << "lp: the printer devices" << run.out;
    for (const char* program : {"/usr/bin/kest", "/usr/bin/glim", "/usr/bin/zorp"})
        EXPECT_NE(run.out.find(std::string("capability: ") + program + " cap_net_bind_service=ep\n"), std::string::npos)
            << run.out;
    // A program without capabilities leaves nothing between the blank and the newline, so any
    // capability would break the match.
    for (const char* program : {"/usr/sbin/kestwatch", "/usr/sbin/vant"})
        EXPECT_NE(run.out.find(std::string("capability: ") + program + " \n"), std::string::npos) << run.out;
    EXPECT_NE(run.out.find("check: Serves: 127.0.0.0/8 10.0.0.0/8 172.16.0.0/12 192.168.0.0/16 ::1/128 fc00::/7, from any port\n"),
              std::string::npos) << run.out;
    EXPECT_NE(run.out.find("printed: printed through the installed package||\n"), std::string::npos) << run.out;
    EXPECT_NE(run.out.find("owner: kest 640\n"), std::string::npos) << run.out;
    EXPECT_NE(run.out.find("job numbers: root:root 666 1\n"), std::string::npos) << "written by nobody's kest" << run.out;
    // A missing line proves little if the output was cut short, so the zero status above and the
    // "done" below are needed with it.
    EXPECT_EQ(run.out.find("stray: "), std::string::npos) << run.out;
    EXPECT_NE(run.out.find("done\n"), std::string::npos) << run.out;
}

}  // namespace
