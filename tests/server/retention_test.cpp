// Printed jobs kept by their printers: listed as printed with their time, printed again on the
// administrator's request, also after a restart, removed when their time is up, and giving
// their room, the one printed longest ago first, to a job that needs it; never a waiting job's.
#include <gtest/gtest.h>
#include <sys/mount.h>

#include <ctime>

#include "kept_support.h"
#include "lprng.h"
#include "server/jobstore.h"
#include "spool_support.h"
#include "workers_support.h"

namespace {

using keptjobs::DataJob;
using keptjobs::Glim;
using keptjobs::LineWith;
using vanttest::LoopServer;

const std::string kReplies(6, '\0');
constexpr size_t kMiB = 1 << 20;

// The local time now as the reports show it.
std::string Now()
{
    std::time_t now = std::time(nullptr);
    std::tm local {};
    char text[32];
    ::localtime_r(&now, &local);
    std::strftime(text, sizeof text, "%Y-%m-%d %H:%M:%S", &local);
    return text;
}

// Runs "vant ARGS" on `machine`'s queue. Returns how it went.
harness::RunResult VantCommand(const vanttest::DeviceMachine& machine, const std::vector<std::string>& args)
{
    std::vector<std::string> argv = {harness::Bin("vant")};
    argv.insert(argv.end(), args.begin(), args.end());
    harness::RunOptions options;
    options.env = machine.machine.Env();
    options.cwd = machine.machine.Etc();
    return harness::Run(argv, options);
}

TEST(Retention, APrintedJobKeptAnHourIsListedWithItsTimeAndPrintsAgainOnRequest)
{
    KEST_REQUIRE_PRIVATE_NETWORK();
    vanttest::DeviceMachine machine("[PRINTER LPT1]\nKeepPrinted=1h\n[PRINTER LPT2]\nKeepPrinted=1s\n");
    auto server = std::make_unique<LoopServer>(machine, vanttest::QuickSettings(harness::kWaitMs));
    ASSERT_TRUE(server->Listening());
    const std::string before = Now();
    ASSERT_EQ(vanttest::TcpExchange(DataJob("kept", "the kept job\n", "LPT1")), kReplies);
    ASSERT_EQ(vanttest::TcpExchange(DataJob("brief", "the brief job\n", "LPT2")), kReplies);
    const std::string once = machine.WaitForText("the kept job\n");
    std::string report;
    harness::WaitUntil([&] { return LineWith(report = Glim("LPT1"), "kept").find("Printed at ") != std::string::npos; });
    const std::string line = LineWith(report, "kept");
    ASSERT_NE(line.find("\t  done\t"), std::string::npos) << report;
    const std::string at = line.substr(line.find("Printed at ") + 11, 19);
    EXPECT_LE(before, at);
    EXPECT_LE(at, Now());
    const unsigned number = static_cast<unsigned>(std::stoul(line));
    EXPECT_NE(VantCommand(machine, {"--jobs"}).out.find("Printed at " + at), std::string::npos);

    // LPT2 keeps its job a second: then it is gone.
    harness::WaitUntil([&] { return LineWith(Glim("LPT2"), "brief").empty(); });
    EXPECT_EQ(LineWith(Glim("LPT2"), "brief"), "");
    EXPECT_NE(server->Console().find("vant: printed job " + std::to_string(number + 1) + " on LPT2 removed: its time is up.\n"),
              std::string::npos)
        << server->Console();

    // After a restart the kept job is still there, and prints again on request, once more.
    server.reset();
    server = std::make_unique<LoopServer>(machine, vanttest::QuickSettings(harness::kWaitMs));
    ASSERT_TRUE(server->Listening());
    EXPECT_EQ(LineWith(Glim("LPT1"), "kept"), line);
    harness::RunResult reprint = VantCommand(machine, {"--reprint", "LPT1", std::to_string(number)});
    EXPECT_EQ(reprint.status, 0) << reprint.err;
    EXPECT_NE(reprint.out.find("vant: job " + std::to_string(number)), std::string::npos) << reprint.out;
    EXPECT_NE(reprint.out.find(" queued to print again by "), std::string::npos) << reprint.out;
    EXPECT_EQ(machine.WaitForPrinted(2 * once.size()), once + once);
    harness::WaitUntil([&] { return LineWith(Glim("LPT1"), "kept").find("Printed at ") != std::string::npos; });
    EXPECT_EQ(harness::Occurrences(Glim("LPT1"), "kept"), 1u) << "kept again, once";

    reprint = VantCommand(machine, {"--reprint", "LPT1", "999999"});
    EXPECT_EQ(reprint.status, 1);
    EXPECT_EQ(reprint.err, "vant: no such printed job kept on LPT1\n");
}

// LPRng's lpc redo, from root at an AllowRemove= address, prints a kept job again.
TEST(Retention, LprngsLpcRedoPrintsAKeptJobAgain)
{
    KEST_REQUIRE_PRIVATE_NETWORK();
    if (std::string missing = harness::LprngMissing(); !missing.empty())
        GTEST_SKIP() << missing;
    vanttest::DeviceMachine machine("[VANT]\nAllowRemove=127.0.0.1\n[PRINTER LPT1]\nKeepPrinted=1h\n");
    ServerSettings settings = vanttest::QuickSettings(harness::kWaitMs);
    ASSERT_EQ(ReadProfileSettings(settings), "");
    LoopServer server(machine, settings);
    ASSERT_TRUE(server.Listening());
    ASSERT_EQ(vanttest::TcpExchange(DataJob("again", "print me twice\n", "LPT1")), kReplies);
    const std::string once = machine.WaitForText("print me twice\n");
    harness::WaitUntil([&] { return LineWith(Glim("LPT1"), "again").find("Printed at ") != std::string::npos; });
    const unsigned number = static_cast<unsigned>(std::stoul(LineWith(Glim("LPT1"), "again")));
    harness::RunResult redo = harness::RunLprng("lpc", "LPT1", {"redo", "LPT1@127.0.0.1%515", std::to_string(number)});
    EXPECT_EQ(redo.status, 0) << redo.out << redo.err;
    EXPECT_EQ(machine.WaitForPrinted(2 * once.size()), once + once) << redo.out;
}

TEST(Retention, PrintedJobsGiveTheirRoomOldestFirstToAJobThatNeedsItNeverAWaitingJobs)
{
    KEST_REQUIRE_PRIVATE_NETWORK();
    vanttest::DeviceMachine machine("LPT4=socket://127.0.0.1:9\n[PRINTER LPT1]\nKeepPrinted=1h\n");
    // The spool's filesystem: 16 MiB, of which the jobs may take all but 1 MiB.
    if (std::string why = vanttest::MountPrivateTmpfs(machine.Path("spool"), "16m"); !why.empty())
        GTEST_SKIP() << "no private tmpfs: " << why;
    struct Unmount {
        std::string path;
        ~Unmount() { ::umount2(path.c_str(), MNT_DETACH); }
    } unmount {machine.Path("spool")};
    ServerSettings settings = vanttest::QuickSettings(harness::kWaitMs);
    settings.failedRetryMs = settings.failedRetryMaxMs = 60000;
    LoopServer server(machine, settings);
    ASSERT_TRUE(server.Listening());

    // A job that waits (its printer, LPT4, is down), then three printed and kept.
    const std::string part(3 * kMiB / 2, 'p');
    ASSERT_EQ(vanttest::TcpExchange(DataJob("waiting", part, "LPT4")), kReplies);
    std::string printed;
    for (int n = 1; n <= 3; ++n) {
        ASSERT_EQ(vanttest::TcpExchange(DataJob("kept" + std::to_string(n), part, "LPT1")), kReplies);
        printed += part + "\n";
        ASSERT_EQ(machine.WaitForPrinted(printed.size()).size(), printed.size());
    }
    harness::WaitUntil([&] { return harness::Occurrences(Glim("LPT1"), "Printed at ") == 3; });
    ASSERT_EQ(harness::Occurrences(Glim("LPT1"), "Printed at "), 3u) << "each kept while there is room";

    // A job larger than the room by half a kept job's: the job printed first gives its room, the
    // others stay.
    const uint64_t room = SpoolRoom(machine.Path("spool/queue"));
    const std::string needy(room + part.size() / 2, 'n');
    ASSERT_EQ(vanttest::TcpExchange(DataJob("needy", needy, "LPT1")), kReplies);
    printed += needy + "\n";
    EXPECT_EQ(machine.WaitForPrinted(printed.size()).size(), printed.size());
    harness::WaitUntil([&] { return !LineWith(Glim("LPT1"), "needy").empty(); });
    std::string report = Glim("LPT1");
    EXPECT_EQ(LineWith(report, "kept1"), "") << report;
    for (const char* kept : {"kept2", "kept3", "needy"})
        EXPECT_NE(LineWith(report, kept).find("Printed at "), std::string::npos) << kept << "\n" << report;
    EXPECT_NE(LineWith(Glim("LPT4"), "waiting"), "") << "the waiting job keeps its room";
    EXPECT_NE(server.Console().find(" on LPT1 removed: its room is needed.\n"), std::string::npos) << server.Console();

    // A job that even all of them could not make room for is refused, and none of them goes.
    const std::string huge(SpoolRoom(machine.Path("spool/queue")) + 2 * part.size() + needy.size() + kMiB, 'h');
    EXPECT_EQ(vanttest::TcpExchange(DataJob("huge", huge, "LPT1")),
              std::string(1, '\0') + vanttest::kNoSpace);
    report = Glim("LPT1");
    for (const char* kept : {"kept2", "kept3", "needy"})
        EXPECT_NE(LineWith(report, kept), "") << kept << "\n" << report;
    EXPECT_NE(LineWith(Glim("LPT4"), "waiting"), "");
}

}  // namespace
