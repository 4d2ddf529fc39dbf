// The server's command line and its [VANT] Workers= and ConnectionsPerAddress= settings, what
// the accept loop does after a failed accept, the memory the server plans with, and the end of the process when memory runs out.
#include <gtest/gtest.h>

#include <cerrno>
#include <cstdlib>

#include "server/listen.h"
#include "server/outofmemory.h"
#include "server_support.h"

namespace {

// One row holds the arguments after the program name and the settings getopts must make of them:
// c, b and s stand for printControl, banner and secure. With no arguments c and b are true and s
// is false, so -c and a bare -b turn something off while -s turns it on.
struct OptionCase {
    std::vector<std::string> args;
    bool inetd, c, b, s;
    std::string banner;
};

// A number as the first argument, even 0, selects inetd. A bare -b turns the banner off, and a
// following argument is its file name unless it is an option, as in "-b" "-s". A later bare -b
// turns the banner off but keeps the name "x" given earlier. In "-cs" only the c counts. The "x"
// after an empty argument is not refused, though "x" alone is. A name of 100 characters is cut to
// 63.
const OptionCase kOptions[] = {
    {{}, 0, 1, 1, 0, ""},
    {{"7", "-s"}, 1, 1, 1, 0, ""},
    {{"0"}, 1, 1, 1, 0, ""},
    {{"-b"}, 0, 1, 0, 0, ""},
    {{"-b", "-s"}, 0, 1, 0, 1, ""},
    {{"-bHDR.TXT"}, 0, 1, 1, 0, "HDR.TXT"},
    {{"-b", "HDR.TXT"}, 0, 1, 1, 0, "HDR.TXT"},
    {{"-cs"}, 0, 0, 1, 0, ""},
    {{"-c", "-s", "-b", "x", "-b"}, 0, 0, 0, 1, "x"},
    {{"-s", "", "x"}, 0, 1, 1, 1, ""},
    {{"-b" + std::string(100, 'n')}, 0, 1, 1, 0, std::string(63, 'n')},
};

// Runs getopts over `args` behind the program name. Returns what it found.
OptionScan Getopts(const std::vector<std::string>& args)
{
    // getopts takes an argv of writable char pointers, so it gets copies of the strings and the
    // caller's constant list stays untouched.
    std::vector<std::string> copy = args;
    copy.insert(copy.begin(), "vant");
    std::vector<char*> argv;
    // The pointers lead into the strings of copy, so they are gathered only after the insertion
    // above, which may move those strings; copy must not change from here on.
    for (std::string& a : copy)
        argv.push_back(a.data());
    // As in main's argv, a null pointer ends the array and is not counted: {"7", "-s"} gives a
    // count of 3 and four entries.
    argv.push_back(nullptr);
    return getopts(static_cast<int>(copy.size()), argv.data());
}

TEST(Options, Settings)
{
    for (const OptionCase& c : kOptions) {
        OptionScan scan = Getopts(c.args);
        const ServerSettings& settings = scan.settings;
        std::string shown = testing::PrintToString(c.args);
        EXPECT_EQ(scan.refusedStatus, 0) << shown;
        EXPECT_EQ(settings.inetd, c.inetd) << shown;
        EXPECT_EQ(settings.printControl, c.c) << shown;
        EXPECT_EQ(settings.banner, c.b) << shown;
        EXPECT_EQ(settings.secure, c.s) << shown;
        EXPECT_EQ(settings.bannerName, c.banner) << shown;
    }
}

// The [VANT] keys that stand for the options, in both forms of start; an option given wins.
TEST(Options, ProfileChoicesUnlessTheCommandLineGivesOne)
{
    // In the rows with a message only the message is compared; their c, b, s and banner columns
    // are not checked.
    struct {
        const char* section;
        std::vector<std::string> args;
        bool c, b, s;
        std::string banner;  // relative to the machine's folder when it begins "./"
        std::string message;
    } cases[] = {
        {"ControlFile=no\nBanner=no\nSecure=yes\n", {}, 0, 0, 1, "", ""},
        {"controlfile=OFF\nbanner=0\nsecure=on\n", {"3"}, 0, 0, 1, "", ""},
        {"ControlFile=yes\nSecure=no\n", {"-c", "-s"}, 0, 1, 1, "", ""},
        {"BannerFile=hdr.txt\n", {"3"}, 1, 1, 0, "./hdr.txt", ""},
        {"BannerFile=hdr.txt\nBanner=no\n", {"-b"}, 1, 0, 0, "", ""},
        {"Banner=no\n", {"-bmine.txt"}, 1, 1, 0, "mine.txt", ""},
        {"Banner=maybe\n", {}, 1, 1, 0, "", "vant: bad value in [VANT] Banner=: \"maybe\"\n"},
        {"Secure=\n", {"3"}, 1, 1, 0, "", "vant: bad value in [VANT] Secure=: \"\"\n"},
    };
    for (const auto& c : cases) {
        vanttest::DeviceMachine machine(std::string("[VANT]\n") + c.section);
        OptionScan scan = Getopts(c.args);
        std::string shown = c.section + testing::PrintToString(c.args);
        // The command line is scanned first and the profile read second, into the same settings.
        // The banner is on by default and -bmine.txt leaves it on, so its value alone can't show
        // that an option was given; bannerOption is passed along with it.
        EXPECT_EQ(ReadProfileSettings(scan.settings, scan.bannerOption), c.message) << shown;
        if (!c.message.empty())
            continue;
        EXPECT_EQ(scan.settings.printControl, c.c) << shown;
        EXPECT_EQ(scan.settings.banner, c.b) << shown;
        EXPECT_EQ(scan.settings.secure, c.s) << shown;
        // A BannerFile= name is looked up from the machine's folder, so "./hdr.txt" becomes
        // machine.Path("hdr.txt"), while a name from -b stays as typed.
        std::string banner = c.banner.starts_with("./") ? machine.Path(c.banner.substr(2)) : c.banner;
        EXPECT_EQ(scan.settings.bannerName, banner) << shown;
    }
}

TEST(Options, RefusedWithUsageAndStatusOne)
{
    testing::internal::CaptureStdout();
    usage();
    EXPECT_EQ(testing::internal::GetCapturedStdout(),
              "\n\nUsage: vant {[-?]} | {[-c] [-b [<banner>]] [-s]}\n"
              "\n\tbanner  - Optional file containing\n\t          the banner to be printed\n"
              "\n\tOptions -\n"
              "\t\t-?            This message\n"
              "\t\t-c            Do not print control file\n"
              "\t\t-b [<banner>] If a <banner> file is supplied, \n"
              "\t\t              then use that file as the Banner.\n"
              "\t\t              Otherwise no banner is printed.\n"
              "\t\t-s            Secure (720 < client_port < 732)\n");
    // The scan prints; the program ends with the status it carries.
    EXPECT_EXIT(std::exit(Getopts({"x"}).refusedStatus), testing::ExitedWithCode(1), "^Unknown Option 'x'\n$");
    // EXPECT_EXIT runs the statement in a child process and matches the pattern against its
    // stderr. A bad letter is named without its dash, a bad long option whole.
    EXPECT_EXIT(std::exit(Getopts({"-s", "-z"}).refusedStatus), testing::ExitedWithCode(1), "^Unknown Option 'z'\n$");
    EXPECT_EXIT(std::exit(Getopts({"--banner"}).refusedStatus), testing::ExitedWithCode(1),
                "^Unknown Option '--banner'\n$");
    // -? and --help show the usage text, --version the version: the program ends, with 1
    // after -?, else 0.
    for (const char* asked : {"-?", "--help", "--version"}) {
        // The scan returns with done set and does not exit itself, so these cases can run in the
        // test's own process.
        OptionScan scan = Getopts({"-s", asked});
        EXPECT_TRUE(scan.done) << asked;
        EXPECT_EQ(scan.refusedStatus, std::string(asked) == "-?" ? 1 : 0) << asked;
    }
}

TEST(Workers, TheWorkersAndConnectionsPerAddressSettings)
{
    // Without ConnectionsPerAddress= the limit is a quarter of the workers, but at least 1: 8
    // gives 2, and 3 / 4 would be 0 but gives 1. Workers= takes 1 to 4096, and a refused value
    // leaves the default. The rows that expect 8 rely on kDefaultWorkers / 4 being 8, so they
    // change with that constant.
    struct {
        const char* profile;
        unsigned workers;
        unsigned perAddress;  // what ConnectionsPerAddress gives
        const char* message;
    } cases[] = {
        {"", kDefaultWorkers, kDefaultWorkers / 4, ""},
        {"[VANT]\nWorkers=8\n", 8, 2, ""},
        {"[VANT]\nWorkers=3\n", 3, 1, ""},
        {"[VANT]\nWorkers=4096\nConnectionsPerAddress=4096\n", 4096, 4096, ""},
        {"[VANT]\nWorkers=0\n", kDefaultWorkers, 8, "vant: bad value in [VANT] Workers=: \"0\"\n"},
        {"[VANT]\nWorkers=4097\n", kDefaultWorkers, 8, "vant: bad value in [VANT] Workers=: \"4097\"\n"},
        {"[VANT]\nWorkers=eight\n", kDefaultWorkers, 8, "vant: bad value in [VANT] Workers=: \"eight\"\n"},
        {"[VANT]\nWorkers=-1\n", kDefaultWorkers, 8, "vant: bad value in [VANT] Workers=: \"-1\"\n"},
        {"[VANT]\nConnectionsPerAddress=1\n", kDefaultWorkers, 1, ""},
        {"[VANT]\nConnectionsPerAddress=0\n", kDefaultWorkers, 8,
         "vant: bad value in [VANT] ConnectionsPerAddress=: \"0\"\n"},
    };
    for (const auto& c : cases) {
        harness::Machine machine;
        machine.dir.Write("kest.ini", c.profile);
        // Each case has a machine with its own folder, so ETC must be set anew each time; the last
        // argument, 1, lets it replace the previous case's value.
        setenv("ETC", machine.Etc().c_str(), 1);
        ServerSettings settings;
        EXPECT_EQ(ReadProfileSettings(settings), c.message) << c.profile;
        EXPECT_EQ(settings.workers, c.workers) << c.profile;
        EXPECT_EQ(ConnectionsPerAddress(settings), c.perAddress) << c.profile;
    }
}

TEST(AcceptLoop, OnlyTheListeningSocketsOwnFailureEndsTheServer)
{
    // Errors that concern one connection or a passing condition are retried at once. A shortage of
    // descriptors or memory needs a pause, because the waiting connection stays queued and an
    // immediate retry would fail again in a busy loop. Only errors of the listening socket itself
    // are fatal.
    struct {
        int error;
        AcceptFailure action;
    } cases[] = {
        {ECONNABORTED, AcceptFailure::Retry}, {EINTR, AcceptFailure::Retry},
        {EAGAIN, AcceptFailure::Retry},       {EPROTO, AcceptFailure::Retry},
        {EPERM, AcceptFailure::Retry},        {ENETDOWN, AcceptFailure::Retry},
        {EHOSTUNREACH, AcceptFailure::Retry}, {EMFILE, AcceptFailure::PauseAndRetry},
        {ENFILE, AcceptFailure::PauseAndRetry}, {ENOBUFS, AcceptFailure::PauseAndRetry},
        {ENOMEM, AcceptFailure::PauseAndRetry}, {EBADF, AcceptFailure::Fatal},
        {ENOTSOCK, AcceptFailure::Fatal},     {EINVAL, AcceptFailure::Fatal},
    };
    for (const auto& c : cases)
        EXPECT_EQ(ClassifyAcceptFailure(c.error), c.action) << c.error;

    testing::internal::CaptureStderr();
    // Accepting on descriptor -1 fails with EBADF, which is Fatal in the table above, so the loop
    // returns 5 instead of trying forever.
    EXPECT_EQ(AcceptLoop(-1, ServerSettings {}), 5);
    EXPECT_EQ(testing::internal::GetCapturedStderr().substr(0, 10), "Accept(): ");
}

TEST(Memory, RunningOutEndsTheServerWithStatusNine)
{
#if defined(__SANITIZE_ADDRESS__)
    GTEST_SKIP() << "the address sanitizer's allocator ends the process itself";
#else
    // What the server runs inside RunWithinMemory (all of it, from main) asks for too much.
    auto tooMuch = [] { return static_cast<int>(std::vector<char>(size_t(1) << 62).size()); };
    // The request for 2^62 octets is below the vector's own size limit on a 64-bit system, so it
    // reaches the allocator and fails there with bad_alloc, not with length_error. RunWithinMemory
    // turns that into the status 9, which std::exit hands to the child process's end.
    EXPECT_EXIT(std::exit(RunWithinMemory(tooMuch)), testing::ExitedWithCode(9),
                "^vant: malloc: Unable to allocate needed memory!\n: ");
#endif
}

}  // namespace
