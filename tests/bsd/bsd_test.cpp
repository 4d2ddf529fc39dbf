// kest and kestwatch against BSD's lpd, which keeps one job per job number and host and refuses
// (or, for a control file, takes over) a job whose name it holds: the jobs of one host never
// share a number, so a held queue keeps every one of them.
#include <gtest/gtest.h>

#include <chrono>
#include <iostream>
#include <set>
#include <thread>

#include "bsdlpd.h"
#include "harness.h"
#include "kest_support.h"
#include "kestwatch_support.h"

namespace {

// The job number of a control file BSD's lpd keeps: "cf", the client's letter and three
// digits, then the sending host's name.
std::string NumberOf(const std::string& controlFile)
{
    return controlFile.substr(3, 3);
}

TEST(BsdLpd, AHeldQueueKeepsEveryJobOfKestwatchAndTwoKestRuns)
{
    KEST_REQUIRE_BSD_LPD(root);  // fetched before the private network hides the package source
    KEST_REQUIRE_PRIVATE_NETWORK();
    harness::Machine machine;
    // Ports beyond 731: the 105 connections leave their ports waiting (TIME_WAIT) for a minute.
    machine.dir.Write("kest.ini", "[PORTS]\nLPT1=lpt1\n[CLIENT]\nPorts=512-1023\nJobNumbers=jobnumber\n");
    harness::BsdLpdServer lpd(root, true);
    ASSERT_TRUE(lpd.Started()) << lpd.Error();
    harness::RunOptions options;
    options.env = machine.Env();
    options.env.insert(options.env.end(), {"KEST_SERVER=127.0.0.1", "KEST_PRINTER=lp", "USER=joe"});
    options.cwd = machine.dir.path;
    std::vector<std::string> contents;

    // One kestwatch forwards 25 jobs over 8 seconds (each printed once the last was sent).
    {
        harness::Process watch({harness::Bin("kestwatch"), "-q1", "lpt1"}, options);
        const auto start = std::chrono::steady_clock::now();
        for (int i = 0; i < 25; ++i) {
            contents.push_back("kestwatch job " + std::to_string(i) + "\n");
            ASSERT_TRUE(monitortest::PrintToPort(machine.dir.Path("lpt1"), contents.back()));
            ASSERT_TRUE(harness::WaitUntil([&] { return harness::Occurrences(watch.ErrSoFar(), " sent: ") == size_t(i + 1); },
                                           20000))
                << watch.ErrSoFar();
            std::this_thread::sleep_until(start + std::chrono::milliseconds(320 * (i + 1)));
        }
        EXPECT_EQ(harness::Occurrences(watch.ErrSoFar(), "dropped"), 0u) << watch.ErrSoFar();
    }
    // Then two kest runs of 40 files each.
    for (const std::string run : {"first", "second"}) {
        std::vector<std::string> args = {"-n", "-r0"};
        for (int i = 0; i < 40; ++i) {
            const std::string name = run + std::to_string(i) + ".txt";
            contents.push_back(run + " run, file " + std::to_string(i) + "\n");
            machine.dir.Write(name, contents.back());
            args.push_back(name);
        }
        harness::RunResult sent = kesttest::RunKest(machine, args, {"KEST_SERVER=127.0.0.1", "KEST_PRINTER=lp", "USER=joe"},
                                                    60000);
        EXPECT_EQ(sent.status, 0) << sent.out << sent.err;
        EXPECT_EQ(harness::Occurrences(sent.out, "Server Error"), 0u) << sent.out;
    }

    // The held queue holds all 105, each under a number of its own.
    const std::vector<std::string> control = lpd.Spooled("cf");
    std::set<std::string> numbers;
    for (const std::string& name : control)
        numbers.insert(NumberOf(name));
    std::cout << "held: " << control.size() << " control files, " << lpd.Spooled("df").size() << " data files, "
              << numbers.size() << " distinct job numbers\n";
    EXPECT_EQ(control.size(), 105u);
    EXPECT_EQ(lpd.Spooled("df").size(), 105u);
    EXPECT_EQ(numbers.size(), 105u);
    EXPECT_EQ(harness::Occurrences(lpd.Lpq().out, " joe "), 105u) << lpd.Lpq().out;

    // Released, it prints each job once.
    EXPECT_EQ(lpd.Release().status, 0);
    auto printed = [&] { return lpd.dir.Read("printed"); };
    EXPECT_TRUE(harness::WaitUntil([&] { return lpd.Spooled("cf").empty(); }, 60000)) << lpd.Lpq().out;
    const std::string out = printed();
    for (const std::string& content : contents)
        EXPECT_EQ(harness::Occurrences(out, content), 1u) << content;
}

}  // namespace
