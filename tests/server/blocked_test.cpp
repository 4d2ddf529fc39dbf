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

#include "server/ownjobs.h"

#include "lprng.h"
#include "report_support.h"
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

ServerSettings BlockedSettings(unsigned retryMs, unsigned stallMs = 500)
{
    ServerSettings settings = vanttest::QuickSettings(harness::kWaitMs);
    settings.deviceStallMs = stallMs;
    settings.failedRetryMs = retryMs;
    return settings;
}

// Runs glim or zorp (`program`) against the loop server as user `user`. Returns its output.
std::string Query(const std::string& program, std::vector<std::string> args, const std::string& user = "joe")
{
    args.insert(args.begin(), harness::Bin(program));
    args.push_back("-slocalhost");
    harness::RunOptions options;
    options.env = {"USER=" + user};
    options.unset = {"KEST_PRINTER", "KEST_SERVER"};
    harness::RunResult run = harness::Run(args, options);
    EXPECT_EQ(run.status, 0) << run.out << run.err;
    return run.out;
}

// The line of vant's own job number `number` in a report, or "" when there is none.
std::string OwnJobLine(const std::string& report, unsigned number)
{
    size_t at = report.find(reporttest::F("\r\n%6u\t", number));
    return at == std::string::npos ? "" : report.substr(at + 2, report.find("\r\n", at + 2) + 2 - at - 2);
}

// The job numbers of vant's own jobs in a report, in their order.
std::vector<unsigned> OwnJobNumbers(const std::string& report)
{
    std::vector<unsigned> numbers;
    for (unsigned number = kFirstOwnJobNumber; number < kFirstOwnJobNumber + 100; ++number)
        if (!OwnJobLine(report, number).empty())
            numbers.push_back(number);
    return numbers;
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

// vant's own job in the reports: listed while it prints and after it failed, short and long,
// with its owner, name, size and state; removed by its owner's zorp, not by another user's.
TEST(BlockedDevice, AJobOnABlockedDeviceIsListedAndRemovedByItsOwner)
{
    KEST_REQUIRE_PRIVATE_NETWORK();
    BlockedPrinter printer;
    LoopServer server(printer.machine, BlockedSettings(3600 * 1000, 4000));
    ASSERT_TRUE(server.Listening());
    std::thread blocked([] { vanttest::TcpExchange(Job("first.bin", 100000, "LPT3")); });
    std::string report;
    harness::WaitUntil([&] { return (report = Query("glim", {"-pLPT3"})).find("Printing") != std::string::npos; });
    std::vector<unsigned> numbers = OwnJobNumbers(report);
    EXPECT_EQ(numbers.size(), 1u) << report;  // (no ASSERT while a thread runs)
    const unsigned number = numbers.empty() ? 0 : numbers[0];
    const std::string head = reporttest::kOwnJobHead;
    auto line = [number](const char* status) {  // the status cut to 40 characters
        return reporttest::F("%6u\t%8s\t%15s\t%6u\t%8u\t%12.40s\r\n", number, "joe", "first.bin", 1u, 100000u, status);
    };
    EXPECT_EQ(report, reporttest::kJobHead + head + line("Printing"));
    std::string longForm = Query("glim", {"-l", "-pLPT3"});
    EXPECT_TRUE(longForm.ends_with(reporttest::kJobHead + head + line("Printing"))) << longForm;

    server.WaitForConsole("stays queued");
    blocked.join();  // the connection ends once its job is done with
    const std::string failed = line("Failed: Error printing Data File: the device took no data for 4 s");
    EXPECT_EQ(Query("glim", {"-pLPT3"}), reporttest::kJobHead + head + failed);
    EXPECT_TRUE(Query("glim", {"-l", "-pLPT3"}).ends_with(head + failed));
    EXPECT_EQ(Query("glim", {"-pLPT1"}), reporttest::kJobHead) << "another device's report";

    const std::string token = std::to_string(number);
    const std::string removal = reporttest::F("%5s\t%15s\t%6u\t%8u\t", token.c_str(), "first.bin", 1u, 100000u);
    EXPECT_EQ(Query("zorp", {"-pLPT3", token}, "ann"), reporttest::kRemovalHead + removal + "-remove failed\r\n");
    EXPECT_EQ(printer.Failed(), 1);
    EXPECT_EQ(Query("zorp", {"-pLPT3", token}, "joe"), reporttest::kRemovalHead + removal + "-removed\r\n");
    EXPECT_EQ(vanttest::FilesIn(printer.machine.Path("spool/queue")), 0);
    EXPECT_NE(server.Console().find("Job " + token + " (first.bin) of joe removed at the request of joe from 127.0.0.1.\n"),
              std::string::npos);
}

// While one job prints on a blocked device the next waits: LPRng's lpq shows it queued with its
// owner; the printing one removed by name stops between parts and goes, and the next prints.
TEST(BlockedDevice, AQueuedJobInLpqAndAPrintingJobRemoved)
{
    KEST_REQUIRE_LPRNG();
    KEST_REQUIRE_PRIVATE_NETWORK();
    BlockedPrinter printer;
    LoopServer server(printer.machine, BlockedSettings(3600 * 1000, harness::kWaitMs));
    ASSERT_TRUE(server.Listening());
    std::thread first([] { vanttest::TcpExchange(Job("first.bin", 100000, "LPT3")); });
    std::string report;
    harness::WaitUntil([&] { return (report = Query("glim", {"-pLPT3"})).find("Printing") != std::string::npos; });
    const std::string nextJob =
        vanttest::JobScript("Hpc1\nPann\nNnext.bin\nldfA001pc1\n", harness::OctetPattern(3000), "LPT3");
    std::string nextReplies;
    std::thread next([&] { nextReplies = vanttest::TcpExchange(nextJob); });
    harness::WaitUntil([&] { return OwnJobNumbers(report = Query("glim", {"-pLPT3"})).size() == 2; });
    std::vector<unsigned> numbers = OwnJobNumbers(report);
    EXPECT_EQ(numbers.size(), 2u) << report;  // (no ASSERT while threads run)
    numbers.resize(2);
    EXPECT_NE(OwnJobLine(report, numbers[1]).find("\t     ann\t       next.bin\t     2\t    3000\t      Queued\r\n"),
              std::string::npos)
        << report;

    auto lpq = harness::RunLprng("lpq", "LPT3", {});
    EXPECT_EQ(lpq.status, 0) << lpq.err;
    EXPECT_NE(lpq.out.find(OwnJobLine(report, numbers[1])), std::string::npos) << lpq.out;

    EXPECT_NE(Query("zorp", {"-pLPT3", "joe"}).find("-removed\r\n"), std::string::npos);
    const std::string second = harness::OctetPattern(3000) + "\n";
    std::string printed;
    for (int i = 0; i < 100 && !printed.ends_with(second); ++i)
        printed += printer.ReadFor(100000 + second.size(), 100);
    EXPECT_TRUE(printed.ends_with(second)) << printed.size() << " octets";
    first.join();
    next.join();
    EXPECT_EQ(nextReplies, kReplies);
    harness::WaitUntil([&] { return vanttest::FilesIn(printer.machine.Path("spool/queue")) == 0; });
    EXPECT_EQ(vanttest::FilesIn(printer.machine.Path("spool/queue")), 0);
    EXPECT_EQ(server.Console().find("stays queued"), std::string::npos) << server.Console();
}

}  // namespace
