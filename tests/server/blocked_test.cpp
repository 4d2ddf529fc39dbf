// A device's trouble stays with that device: while one takes no data, or its path is gone, the
// jobs for it are acknowledged and kept, other devices print, reports are answered; the stalled
// device's jobs print whole and in order once it takes data again, its oldest job alone being
// retried meanwhile. A FIFO printer's reader is never ended by the check at the command.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <thread>

#include "spool_support.h"
#include "workers_support.h"

namespace {

using harness::Occurrences;
using vanttest::LoopServer;

const std::string kReplies(6, '\0');

// A machine whose LPT3 is a FIFO held open by the test but not read, its small pipe filled: a
// writer finds no room at all until the test reads.
struct BlockedPrinter {
    vanttest::DeviceMachine machine {"LPT3=out/blocked.fifo\n"};
    int fd = -1;
    static constexpr size_t kPipeSize = 4096;
    BlockedPrinter()
    {
        ::mkdir(machine.Path("out").c_str(), 0755);
        ::mkfifo(machine.Path("out/blocked.fifo").c_str(), 0644);
        fd = ::open(machine.Path("out/blocked.fifo").c_str(), O_RDWR | O_NONBLOCK | O_CLOEXEC);
        ::fcntl(fd, F_SETPIPE_SZ, kPipeSize);
        const std::string filler(kPipeSize, '#');
        EXPECT_EQ(::write(fd, filler.data(), filler.size()), static_cast<ssize_t>(filler.size()));
    }
    ~BlockedPrinter() { ::close(fd); }
};

// Reads the FIFO `fd` (which does not block) until `size` octets arrived, at most the harness's
// wait. Returns them.
std::string ReadFor(int fd, size_t size)
{
    std::string text;
    harness::WaitUntil(
        [&] {
            char buf[65536];
            for (ssize_t got; (got = ::read(fd, buf, sizeof buf)) > 0;)
                text.append(buf, static_cast<size_t>(got));
            return text.size() >= size;
        },
        harness::kWaitMs, 2);
    return text;
}

// A literal job named `name` for `printer` whose data is `data`.
std::string Job(const std::string& name, const std::string& data, const std::string& printer)
{
    return vanttest::JobScript("Hpc1\nPjoe\nN" + name + "\nldfA001pc1\n", data, printer);
}

// Settings with short device and retry limits, so a stalled device is tried often.
ServerSettings BlockedSettings()
{
    ServerSettings settings = vanttest::QuickSettings(harness::kWaitMs);
    settings.deviceStallMs = 300;
    settings.failedRetryMs = 200;
    settings.failedRetryMaxMs = 400;
    return settings;
}

TEST(BlockedDevice, HoldsOnlyItsOwnJobsAndPrintsThemInOrderOnceItTakesData)
{
    KEST_REQUIRE_PRIVATE_NETWORK();
    BlockedPrinter printer;
    LoopServer server(printer.machine, BlockedSettings());
    ASSERT_TRUE(server.Listening());

    // 100 jobs for the stalled LPT3 from one client, one after another (their order is the
    // queue's), and 100 for LPT1 from four more at the same time.
    const int jobs = 100;
    auto data = [](const char* device, int n) { return std::string(device) + " job " + std::to_string(n) + "\n"; };
    std::string stalledReplies;
    std::thread stalled([&] {
        for (int n = 0; n < jobs; ++n)
            stalledReplies += vanttest::TcpExchange(Job("s" + std::to_string(n), data("LPT3", n), "LPT3"));
    });
    std::vector<std::thread> others;
    std::vector<std::string> otherReplies(4);
    for (int c = 0; c < 4; ++c)
        others.emplace_back([&, c] {
            for (int n = c; n < jobs; n += 4)
                otherReplies[c] += vanttest::TcpExchange(Job("o" + std::to_string(n), data("LPT1", n), "LPT1"));
        });
    stalled.join();
    for (std::thread& other : others)
        other.join();
    EXPECT_EQ(stalledReplies, std::string(jobs * kReplies.size(), '\0')) << "each job for LPT3 acknowledged";
    for (const std::string& replies : otherReplies)
        EXPECT_EQ(replies, std::string(jobs / 4 * kReplies.size(), '\0'));

    // The other device's jobs all print while LPT3 still takes nothing, and a report answers.
    size_t otherSize = 0;
    for (int n = 0; n < jobs; ++n)
        otherSize += data("LPT1", n).size() + 1;
    std::string other = printer.machine.WaitForPrinted(otherSize);
    for (int n = 0; n < jobs; ++n)
        EXPECT_EQ(Occurrences(other, data("LPT1", n) + "\n"), 1u) << n;
    harness::RunOptions options;
    options.env = printer.machine.machine.Env();
    harness::RunResult glim = harness::Run({harness::Bin("glim"), "-pLPT3", "-sprinthost"}, options);
    EXPECT_EQ(glim.status, 0) << glim.out << glim.err;
    std::string console = server.WaitForConsole("stays queued");
    EXPECT_NE(console.find("from joe@pc1 (s0) failed on LPT3 and stays queued: Error printing Data File: the device "
                           "took no data for 1 s\n"),
              std::string::npos)
        << console;

    // LPT3 takes data: after what filled it, its jobs whole, each once, in the order queued.
    std::string expected(BlockedPrinter::kPipeSize, '#');
    for (int n = 0; n < jobs; ++n)
        expected += data("LPT3", n) + "\n";
    std::string printed = ReadFor(printer.fd, expected.size());
    EXPECT_TRUE(printed == expected) << printed.size() << " octets of " << expected.size();
    harness::WaitUntil([&] { return vanttest::FilesIn(printer.machine.Path("spool/queue")) == 0; });
    EXPECT_EQ(vanttest::FilesIn(printer.machine.Path("spool/queue")), 0);

    // Only its oldest job was tried while it stalled, and each retry says so; the others waited.
    console = server.Console();
    EXPECT_EQ(Occurrences(console, "failed on LPT3"), Occurrences(console, "(s0) failed on LPT3")) << console;
    EXPECT_EQ(Occurrences(console, "vant: retrying job "), Occurrences(console, "(s0) on LPT3\n")) << console;
    EXPECT_GE(Occurrences(console, "vant: retrying job "), 1u) << console;
}

TEST(BlockedDevice, AGonePathIsAFailedDeviceAndNothingIsMadeInItsPlace)
{
    KEST_REQUIRE_PRIVATE_NETWORK();
    vanttest::DeviceMachine machine("LPT4=out/gone.fifo\n");
    const std::string path = machine.Path("out/gone.fifo");
    LoopServer server(machine, BlockedSettings());
    ASSERT_TRUE(server.Listening());
    std::string expected;
    for (int n = 0; n < 3; ++n) {
        const std::string data = "gone " + std::to_string(n) + "\n";
        EXPECT_EQ(vanttest::TcpExchange(Job("g" + std::to_string(n), data, "LPT4")), kReplies) << n;
        expected += data + "\n";
    }
    std::string console = server.WaitForConsole("stays queued");
    EXPECT_NE(console.find("(g0) failed on LPT4 and stays queued: Error printing Data File: No such file or "
                           "directory\n"),
              std::string::npos)
        << console;
    EXPECT_FALSE(std::filesystem::exists(path)) << "no file made where the FIFO was";
    EXPECT_EQ(vanttest::FilesIn(machine.Path("spool/queue")), 3) << "the jobs are kept";

    // The FIFO is back, with a reader: the jobs print there, in order.
    ASSERT_EQ(::mkfifo(path.c_str(), 0644), 0);
    int reader = ::open(path.c_str(), O_RDWR | O_NONBLOCK | O_CLOEXEC);
    ASSERT_GE(reader, 0);
    std::string printed = ReadFor(reader, expected.size());
    ::close(reader);
    EXPECT_EQ(printed, expected);
}

TEST(BlockedDevice, TheReaderOfAFifoPrinterSurvivesTheCheckAtTheCommand)
{
    KEST_REQUIRE_PRIVATE_NETWORK();
    // The usual FIFO printer: `cat FIFO > file`, which ends when the last writer closes.
    vanttest::DeviceMachine machine("LPT3=out/printer.fifo\n");
    ::mkdir(machine.Path("out").c_str(), 0755);
    ASSERT_EQ(::mkfifo(machine.Path("out/printer.fifo").c_str(), 0644), 0);
    harness::Process cat({"/bin/sh", "-c", "exec cat out/printer.fifo > out/paper"}, [&] {
        harness::RunOptions options;
        options.cwd = machine.machine.Etc();
        return options;
    }());
    LoopServer server(machine, BlockedSettings());
    ASSERT_TRUE(server.Listening());
    EXPECT_EQ(vanttest::TcpExchange(Job("paper", "on paper\n", "LPT3")), kReplies);
    EXPECT_EQ(machine.WaitForPrinted(10, "out/paper"), "on paper\n\n") << server.Console();
    EXPECT_EQ(server.Console().find("failed"), std::string::npos) << server.Console();
}

}  // namespace
