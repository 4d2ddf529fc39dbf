// A program that runs with more privilege than its caller (here: a copy of it carrying the file
// capability cap_net_bind_service, run by the ordinary user nobody) sends only its real user's
// name and ignores the caller's ETC and LIBPATH; run by root, the same copy does as it is told.
#include <gtest/gtest.h>
#include <netdb.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <mutex>

#include "harness.h"

namespace {

namespace fs = std::filesystem;

constexpr uid_t kNobody = 65534;

// Why the capability cannot be tried here; "" when it can.
std::string NoCapabilities()
{
    if (::geteuid() != 0)
        return "only root can give a program a file capability and run it as another user";
    if (::prctl(PR_GET_NO_NEW_PRIVS, 0, 0, 0, 0) == 1)
        return "no_new_privs is set: file capabilities are not granted";
    for (const char* tool : {"/usr/sbin/setcap", "/usr/bin/setpriv", "/usr/bin/unshare", "/bin/mount"})
        if (::access(tool, X_OK) != 0)
            return std::string(tool) + " is missing";
    if (::getservbyname("printer", "tcp") == nullptr)
        return "the system's services database has no printer/tcp (a capable program reads only that)";
    return "";
}

#define KEST_REQUIRE_CAPABILITIES()                       \
    do {                                                  \
        std::string why_ = NoCapabilities();              \
        if (!why_.empty())                                \
            GTEST_SKIP() << why_;                         \
    } while (0)

// Copies of the programs in a folder every user may enter: `capable/` with the capability set,
// `plain/` without; each with the spooler library beside it.
struct Copies {
    harness::TempDir dir;
    Copies()
    {
        fs::permissions(dir.path, fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec |
                                      fs::perms::others_read | fs::perms::others_exec);
        for (const char* folder : {"capable", "plain"}) {
            fs::create_directories(dir.Path(folder));
            for (const char* program : {"kest", "zorp", "vant"})
                fs::copy_file(harness::Bin(program), dir.Path(std::string(folder) + "/" + program));
            fs::copy_file(KEST_SPOOLER_LIBRARY, dir.Path(std::string(folder) + "/libpmspl.so"));
        }
        for (const char* program : {"kest", "zorp", "vant"})
            setcap = setcap && harness::Run({"/usr/sbin/setcap", "cap_net_bind_service=+ep", Capable(program)}).status == 0;
    }
    std::string Capable(const std::string& program) const { return dir.Path("capable/" + program); }
    std::string Plain(const std::string& program) const { return dir.Path("plain/" + program); }
    bool setcap = true;  // the file system took the capability
};

// Options that run a program as `uid` with `env` and USER removed unless `env` sets it.
// A sanitizer's leak check cannot watch a program the kernel keeps from being traced (as it
// does under raised privilege), so it is off.
harness::RunOptions As(uid_t uid, std::vector<std::string> env)
{
    harness::RunOptions options;
    options.uid = uid;
    options.env = std::move(env);
    options.env.push_back("ASAN_OPTIONS=detect_leaks=0");
    options.unset = {"USER", "ETC", "LIBPATH"};
    return options;
}

TEST(RaisedPrivilege, ZorpSendsOnlyTheRealUsersNameUnlessRootRunsIt)
{
    KEST_REQUIRE_CAPABILITIES();
    KEST_REQUIRE_PRIVATE_NETWORK();
    Copies copies;
    ASSERT_TRUE(copies.setcap) << "setcap failed";
    std::mutex lock;
    std::vector<std::string> requests;
    harness::ScriptedServer server(515, [&](harness::Conn& conn) {
        std::string line = conn.ReadLine();
        std::lock_guard<std::mutex> hold(lock);
        requests.push_back(line);
    });
    ASSERT_TRUE(server.Listening());

    const std::string refusal = "zorp: refused to act as alice: you are nobody, and only root may name another user\n";
    struct Case {
        const char* what;
        uid_t uid;
        std::vector<std::string> env;
        std::vector<std::string> args;
        std::string sent;  // the request; "" when refused (status 1, nothing sent)
    } cases[] = {
        {"USER of another", kNobody, {"USER=alice"}, {}, ""},
        {"-a of another", kNobody, {"USER=nobody"}, {"-aalice"}, ""},
        {"-a of another, with a host", kNobody, {}, {"-aalice@pc1"}, ""},
        {"USER of one's own", kNobody, {"USER=nobody"}, {"7"}, "\5OFFICE nobody 7 \n"},
        {"no USER: the login name", kNobody, {}, {}, "\5OFFICE nobody \n"},
        {"-a of one's own, with a host", kNobody, {}, {"-anobody@pc1"}, "\5OFFICE nobody@pc1 \n"},
        {"root names anyone (USER)", 0, {"USER=alice"}, {}, "\5OFFICE alice \n"},
        {"root names anyone (-a)", 0, {}, {"-aalice"}, "\5OFFICE alice \n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        std::vector<std::string> argv = {copies.Capable("zorp"), "-pOFFICE", "-s127.0.0.1"};
        argv.insert(argv.end(), c.args.begin(), c.args.end());
        size_t before = requests.size();
        harness::RunResult run = harness::Run(argv, As(c.uid, c.env));
        if (c.sent.empty()) {
            EXPECT_EQ(run.status, 1);
            EXPECT_EQ(run.err, refusal);
            EXPECT_EQ(server.Connections(), static_cast<int>(before)) << "nothing sent";
            continue;
        }
        EXPECT_EQ(run.status, 0) << run.out << run.err;
        ASSERT_TRUE(harness::WaitUntil([&] {
            std::lock_guard<std::mutex> hold(lock);
            return requests.size() > before;
        }));
        std::lock_guard<std::mutex> hold(lock);
        EXPECT_EQ(requests.back(), c.sent);
    }
}

TEST(RaisedPrivilege, KestPutsTheRealUserInTheControlFile)
{
    KEST_REQUIRE_CAPABILITIES();
    KEST_REQUIRE_PRIVATE_NETWORK();
    Copies copies;
    ASSERT_TRUE(copies.setcap) << "setcap failed";
    harness::RecordingServer server;
    std::string file = copies.dir.Write("note.txt", "a note\n");
    fs::permissions(file, fs::perms::owner_read | fs::perms::owner_write | fs::perms::others_read);
    std::vector<std::string> argv = {copies.Capable("kest"), "-n", "-r0", "-pLPT1", "-s127.0.0.1", file};

    harness::RunResult refused = harness::Run(argv, As(kNobody, {"USER=alice"}));
    EXPECT_EQ(refused.status, 1);
    EXPECT_EQ(refused.err, "kest: refused to act as alice: you are nobody, and only root may name another user\n");
    harness::RunResult sent = harness::Run(argv, As(kNobody, {}));
    EXPECT_EQ(sent.status, 0) << sent.out << sent.err;
    ASSERT_TRUE(server.WaitForJobs(1));
    auto jobs = server.Jobs();
    ASSERT_EQ(jobs.size(), 1u) << "the refused one sent nothing";
    EXPECT_NE(jobs[0].files['\2'].find("\nPnobody\n"), std::string::npos) << jobs[0].files['\2'];
}

TEST(RaisedPrivilege, VantReadsTheSystemsProfileAndLibraryNotTheCallers)
{
    KEST_REQUIRE_CAPABILITIES();
    Copies copies;
    ASSERT_TRUE(copies.setcap) << "setcap failed";
    // The caller's folder: a profile and a spooler library of its own.
    // A spool folder the user nobody may write, so the check finds nothing amiss.
    const std::string spool = "[SPOOLER]\nDirectory=" + copies.dir.Path("spool") + "\n";
    fs::create_directory(copies.dir.Path("spool"));
    ASSERT_EQ(::chown(copies.dir.Path("spool").c_str(), 65534, 65534), 0);
    copies.dir.Write("caller/kest.ini", spool + "[VANT]\nAllow=10.9.9.9\n");
    fs::copy_file(KEST_SPOOLER_LIBRARY, copies.dir.Path("caller/libpmspl.so"));
    // The system's /etc, in a mount namespace of the check's own: the machine's, with a profile.
    copies.dir.Write("etc/kest.ini", spool + "[VANT]\nAllow=192.0.2.0/24\n");
    auto Check = [&](const std::string& vant) {
        harness::RunOptions options = As(0, {"ETC=" + copies.dir.Path("caller"), "LIBPATH=" + copies.dir.Path("caller")});
        return harness::Run({"/usr/bin/unshare", "--mount", "--propagation", "private", "/bin/sh", "-c",
                             "mount -t overlay overlay -o lowerdir=\"$0\":/etc /etc && "
                             "exec /usr/bin/setpriv --reuid=65534 --regid=65534 --clear-groups \"$@\"",
                             copies.dir.Path("etc"), vant, "-t"},
                            options);
    };

    harness::RunResult capable = Check(copies.Capable("vant"));
    if (capable.status != 0 && capable.err.find("mount") != std::string::npos)
        GTEST_SKIP() << "no overlay over /etc in a private mount namespace here: " << capable.err;
    EXPECT_EQ(capable.status, 0) << capable.out << capable.err;
    EXPECT_NE(capable.out.find("vant: settings read from /etc/kest.ini\n"), std::string::npos) << capable.out;
    EXPECT_NE(capable.out.find("Serves: 192.0.2.0/24, from any port\n"), std::string::npos) << capable.out;
    EXPECT_NE(capable.out.find("Spooler library: " + copies.Capable("libpmspl.so") + "\n"), std::string::npos)
        << capable.out;

    // Without the capability the same user's ETC and LIBPATH hold, as always.
    harness::RunResult plain = Check(copies.Plain("vant"));
    EXPECT_EQ(plain.status, 0) << plain.out << plain.err;
    EXPECT_NE(plain.out.find("vant: settings read from " + copies.dir.Path("caller/kest.ini") + "\n"), std::string::npos)
        << plain.out;
    EXPECT_NE(plain.out.find("Serves: 10.9.9.9/32, from any port\n"), std::string::npos) << plain.out;
    EXPECT_NE(plain.out.find("Spooler library: " + copies.dir.Path("caller/libpmspl.so") + "\n"), std::string::npos)
        << plain.out;
}

}  // namespace
