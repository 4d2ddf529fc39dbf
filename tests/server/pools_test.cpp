// Pools of printers end to end: a pool's jobs print on its members that are free and fit, a job
// that fails on a member goes whole to another, and the pool's report lists every job with the
// member it prints on (or printed on, when the pool keeps its printed jobs).
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <sys/stat.h>
#include <unistd.h>

#include <thread>

#include "server/jobstore.h"
#include "kept_support.h"
#include "spool_support.h"
#include "workers_support.h"

namespace {

using harness::Occurrences;
using keptjobs::DataJob;
using keptjobs::Glim;
using keptjobs::LineWith;
using vanttest::LoopServer;

// A FIFO device held open by the test, read only when the test reads it; its pipe takes
// kPipeSize octets.
struct HeldFifo {
    int fd = -1;
    explicit HeldFifo(const std::string& path)
    {
        ::mkfifo(path.c_str(), 0644);
        fd = ::open(path.c_str(), O_RDWR | O_NONBLOCK | O_CLOEXEC);
        ::fcntl(fd, F_SETPIPE_SZ, kPipeSize);
    }
    ~HeldFifo() { ::close(fd); }
    // Waits until the FIFO holds data, without reading it. Returns true when it does.
    bool HasData() const
    {
        pollfd readable {fd, POLLIN, 0};
        return ::poll(&readable, 1, harness::kWaitMs) == 1;
    }
    // Reads what the FIFO holds now.
    std::string Drain() const
    {
        std::string text;
        char buf[65536];
        for (ssize_t got; (got = ::read(fd, buf, sizeof buf)) > 0;)
            text.append(buf, static_cast<size_t>(got));
        return text;
    }
    static constexpr size_t kPipeSize = 4096;
};

ServerSettings PoolSettings(unsigned stallMs)
{
    ServerSettings settings = vanttest::QuickSettings(harness::kWaitMs);
    settings.deviceStallMs = stallMs;
    settings.failedRetryMs = 200;
    settings.failedRetryMaxMs = 400;
    return settings;
}

TEST(Pool, ThreeHundredJobsPrintOnceEachOnTheWorkingMemberWhileOneStallsAndOneIsDown)
{
    KEST_REQUIRE_PRIVATE_NETWORK();
    // DOWN, the first member, is a raw printer that is not there; LPT3, the next, a FIFO that nobody
    // reads; LPT1 takes every job.
    vanttest::DeviceMachine machine("LPT3=out/stalled.fifo\nDOWN=socket://127.0.0.1:9\nPOOL=pool:DOWN,LPT3,LPT1\n");
    ::mkdir(machine.Path("out").c_str(), 0755);
    HeldFifo stalled(machine.Path("out/stalled.fifo"));
    LoopServer server(machine, PoolSettings(300));
    ASSERT_TRUE(server.Listening());

    // 300 jobs, each larger than the FIFO's pipe, from four clients at once.
    const int jobs = 300;
    auto data = [](int n) {
        std::string text = "<<job " + std::to_string(n) + ">>\n";
        return text + std::string(3 * HeldFifo::kPipeSize - text.size(), static_cast<char>('a' + n % 26));
    };
    std::vector<std::thread> clients;
    std::vector<std::string> replies(4);
    for (int c = 0; c < 4; ++c)
        clients.emplace_back([&, c] {
            for (int n = c; n < jobs; n += 4)
                replies[c] += vanttest::TcpExchange(DataJob("j" + std::to_string(n), data(n), "POOL"));
        });
    for (std::thread& client : clients)
        client.join();
    for (const std::string& reply : replies)
        EXPECT_EQ(reply, std::string(jobs / 4 * 6, '\0')) << "each job acknowledged";

    // Each printed with the LF that a text-mode printer adds after the data.
    const size_t total = jobs * (data(0).size() + 1);
    const std::string printed = machine.WaitForPrinted(total, "out/lpt1.prn", 6 * harness::kWaitMs);
    EXPECT_EQ(printed.size(), total) << "every job on LPT1, none twice, none in part";
    for (int n = 0; n < jobs; ++n)
        EXPECT_EQ(Occurrences(printed, data(n) + "\n"), 1u) << n;
    harness::WaitUntil([&] { return vanttest::FilesIn(machine.Path("spool/queue")) == 0; });
    EXPECT_EQ(vanttest::FilesIn(machine.Path("spool/queue")), 0);

    // What the stalled member took of a job before it stalled: that job printed whole on LPT1.
    const std::string part = stalled.Drain();
    ASSERT_TRUE(part.starts_with("<<job ")) << part.substr(0, 40);
    const int taken = std::stoi(part.substr(6));
    EXPECT_LT(part.size(), data(taken).size());
    EXPECT_EQ(Occurrences(printed, data(taken)), 1u);
    const std::string console = server.Console();
    EXPECT_NE(console.find("(j" + std::to_string(taken) +
                           ") failed on LPT3 and goes back to pool POOL for another printer: printer LPT3 took no data for 1 s\n"),
              std::string::npos)
        << console;
    EXPECT_NE(console.find(" failed on DOWN and goes back to pool POOL for another printer: "), std::string::npos) << console;
}

TEST(Pool, EachJobOnTheFirstFreeMemberListedWhereItPrintsAndKeptByThePool)
{
    KEST_REQUIRE_PRIVATE_NETWORK();
    vanttest::DeviceMachine machine("LPT3=out/slow.fifo\nPOOL=pool:LPT3,LPT1\n[PRINTER POOL]\nKeepPrinted=1h\n");
    ::mkdir(machine.Path("out").c_str(), 0755);
    HeldFifo slow(machine.Path("out/slow.fifo"));
    auto server = std::make_unique<LoopServer>(machine, PoolSettings(6 * harness::kWaitMs));
    ASSERT_TRUE(server->Listening());

    // The first job goes to LPT3, the first member, and stays there while the test does not read;
    // the next goes to LPT1, the first one free.
    const std::string first(16 * HeldFifo::kPipeSize, 'f');
    ASSERT_EQ(vanttest::TcpExchange(DataJob("first", first, "POOL")), std::string(6, '\0'));
    ASSERT_TRUE(slow.HasData()) << server->Console();
    std::string onSlow;
    ASSERT_EQ(vanttest::TcpExchange(DataJob("second", "the second job\n", "POOL")), std::string(6, '\0'));
    EXPECT_EQ(machine.WaitForPrinted(16), "the second job\n\n");
    harness::WaitUntil([&] { return Glim("POOL").find("Printed at ") != std::string::npos; });
    std::string report = Glim("POOL");
    EXPECT_NE(LineWith(report, "first").find("\t     1\t"), std::string::npos) << report;
    EXPECT_NE(LineWith(report, "first").find("Printing on LPT3"), std::string::npos) << report;
    EXPECT_NE(LineWith(report, "second").find("\t  done\t"), std::string::npos) << report;
    EXPECT_NE(LineWith(report, "second").find("Printed at "), std::string::npos) << report;
    EXPECT_NE(LineWith(report, "second").find(" on LPT1"), std::string::npos) << report;
    EXPECT_NE(LineWith(Glim("LPT3"), "first"), "") << "the member lists the pool's job it prints";

    // The first job ends once LPT3 is read; both stay listed as printed, also after a restart.
    harness::WaitUntil([&] { return (onSlow += slow.Drain()).size() > first.size(); });
    EXPECT_TRUE(onSlow == first + "\n") << onSlow.size();
    harness::WaitUntil([&] { return LineWith(Glim("POOL"), "first").find("Printed at ") != std::string::npos; });
    server.reset();
    server = std::make_unique<LoopServer>(machine, PoolSettings(6 * harness::kWaitMs));
    ASSERT_TRUE(server->Listening());
    report = Glim("POOL");
    EXPECT_NE(LineWith(report, "first").find(" on LPT3"), std::string::npos) << report;
    EXPECT_NE(LineWith(report, "second").find(" on LPT1"), std::string::npos) << report;
}

}  // namespace
