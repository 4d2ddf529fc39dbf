// A device that takes no data holds nothing but its own jobs: while a job waits on it, jobs for
// another device and a report are served; after the write limit the job stays in the queue,
// marked failed on that device, and once the device takes data again it is printed whole and
// first: before the device's next job, or by the retry of failed jobs.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <thread>

#include "lprng.h"
#include "spool_support.h"
#include "workers_support.h"

namespace {

using vanttest::LoopServer;

const std::string kReplies(6, '\0');

// A machine whose LPT3 is a FIFO held open by the test but not read: a writer finds it full
// once its small pipe is.
struct BlockedPrinter {
    vanttest::DeviceMachine machine {"LPT3=out/blocked.fifo\n"};
    int fd = -1;
    BlockedPrinter()
    {
        ::mkdir(machine.Path("out").c_str(), 0755);
        ::mkfifo(machine.Path("out/blocked.fifo").c_str(), 0644);
        fd = ::open(machine.Path("out/blocked.fifo").c_str(), O_RDWR | O_NONBLOCK | O_CLOEXEC);
        ::fcntl(fd, F_SETPIPE_SZ, 4096);
    }
    ~BlockedPrinter() { ::close(fd); }
    // Reads what the FIFO holds now. Returns it.
    std::string Drain() const
    {
        std::string text;
        char buf[65536];
        for (ssize_t got; (got = ::read(fd, buf, sizeof buf)) > 0;)
            text.append(buf, static_cast<size_t>(got));
        return text;
    }
    // Reads until `size` octets arrived or `timeoutms` passed. Returns them.
    std::string ReadFor(size_t size, int timeoutms = harness::kWaitMs) const
    {
        std::string text;
        auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutms);
        while (text.size() < size && std::chrono::steady_clock::now() < deadline) {
            std::string more = Drain();
            if (more.empty())
                std::this_thread::sleep_for(std::chrono::milliseconds(2));
            text += more;
        }
        return text;
    }
    // The failed jobs in the queue.
    int Failed() const
    {
        int count = 0;
        std::error_code error;
        for (const auto& entry : std::filesystem::directory_iterator(machine.Path("spool/queue"), error))
            count += entry.path().string().ends_with(".failed.job") ? 1 : 0;
        return count;
    }
};

// A literal job of `size` octets named `name`, for `printer`.
std::string Job(const std::string& name, size_t size, const std::string& printer)
{
    return vanttest::JobScript("Hpc1\nPjoe\nN" + name + "\nldfA001pc1\n", harness::OctetPattern(size), printer);
}

ServerSettings BlockedSettings(unsigned retryMs)
{
    ServerSettings settings = vanttest::QuickSettings(harness::kWaitMs);
    settings.deviceStallMs = 500;
    settings.failedRetryMs = retryMs;
    return settings;
}

TEST(BlockedDevice, OtherDevicesAndReportsAreServedAndTheJobIsKeptAndPrintedFirst)
{
    KEST_REQUIRE_PRIVATE_NETWORK();
    BlockedPrinter printer;
    LoopServer server(printer.machine, BlockedSettings(3600 * 1000));
    ASSERT_TRUE(server.Listening());

    std::string blockedReplies;
    std::thread blocked([&] { blockedReplies = vanttest::TcpExchange(Job("first.bin", 100000, "LPT3")); });
    ASSERT_EQ(server.WaitForWorkers(1).size(), 1u);
    EXPECT_EQ(vanttest::TcpExchange(Job("other.bin", 5000, "LPT1")), kReplies);
    EXPECT_EQ(printer.machine.Printed(), harness::OctetPattern(5000) + "\n") << "another device prints meanwhile";
    EXPECT_TRUE(vanttest::TcpExchange("\3LPT1\n").ends_with("------\r\n")) << "a report is answered meanwhile";
    blocked.join();
    EXPECT_EQ(blockedReplies, kReplies) << "the job was acknowledged";
    std::string console = server.WaitForConsole("stays queued");
    EXPECT_NE(console.find("from joe@pc1 (first.bin) failed on LPT3 and stays queued: Error printing Data File: the "
                           "device took no data for 1 s\n"),
              std::string::npos)
        << console;
    EXPECT_EQ(printer.Failed(), 1);

    // The device takes data again: its failed job prints whole before its next job.
    printer.Drain();  // what the first attempt left
    std::string nextReplies;
    std::thread next([&] { nextReplies = vanttest::TcpExchange(Job("next.bin", 3000, "LPT3")); });
    const std::string first = harness::OctetPattern(100000) + "\n";
    const std::string second = harness::OctetPattern(3000) + "\n";
    std::string printed = printer.ReadFor(first.size() + second.size());
    next.join();
    EXPECT_EQ(nextReplies, kReplies);
    EXPECT_TRUE(printed == first + second) << printed.size() << " octets";
    EXPECT_EQ(printer.Failed(), 0);
    EXPECT_EQ(vanttest::FilesIn(printer.machine.Path("spool/queue")), 0);
}

TEST(BlockedDevice, AFailedJobIsRetriedWithoutANextJob)
{
    KEST_REQUIRE_PRIVATE_NETWORK();
    BlockedPrinter printer;
    LoopServer server(printer.machine, BlockedSettings(200));
    ASSERT_TRUE(server.Listening());
    EXPECT_EQ(vanttest::TcpExchange(Job("first.bin", 100000, "LPT3")), kReplies);
    server.WaitForConsole("stays queued");
    // Read from now on: a retry finds the device taking data and prints the job whole.
    const std::string first = harness::OctetPattern(100000) + "\n";
    std::string printed;
    for (int i = 0; i < 100 && printed.find(first) == std::string::npos; ++i)
        printed += printer.ReadFor(first.size(), 100);
    EXPECT_NE(printed.find(first), std::string::npos) << printed.size() << " octets";
    for (int i = 0; i < 200 && printer.Failed() > 0; ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    EXPECT_EQ(printer.Failed(), 0);
}

}  // namespace
