// A device's trouble stays with that device: while one takes no data, or its path is gone, the
// jobs for it are acknowledged and kept, other devices print, reports are answered; the stalled
// device's jobs print whole and in order once it takes data again, its oldest job alone being
// retried meanwhile. A FIFO printer's reader is never ended by the check at the command. The
// jobs of a blocked device in the reports: listed while printing, queued or failed, removed by
// their owner.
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

using harness::Occurrences;
using vanttest::LoopServer;

const std::string kReplies(6, '\0');

// Reads what the FIFO `fd` (which does not block) holds now.
std::string DrainFifo(int fd)
{
    std::string text;
    char buf[65536];
    for (ssize_t got; (got = ::read(fd, buf, sizeof buf)) > 0;)
        text.append(buf, static_cast<size_t>(got));
    return text;
}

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
        ::fcntl(fd, F_SETPIPE_SZ, kPipeSize);
    }
    ~BlockedPrinter() { ::close(fd); }
    // Reads what the FIFO holds now.
    std::string Drain() const { return DrainFifo(fd); }
    // Reads until `size` octets arrived or `timeoutms` passed. Returns them.
    std::string ReadFor(size_t size, int timeoutms = harness::kWaitMs) const
    {
        std::string text;
        harness::WaitUntil(
            [&] {
                text += Drain();
                return text.size() >= size;
            },
            timeoutms, 2);
        return text;
    }
    // Fills the pipe, so that a writer finds no room at all until the test reads. Returns what
    // it wrote.
    std::string Fill() const
    {
        const std::string filler(kPipeSize, '#');
        EXPECT_EQ(::write(fd, filler.data(), filler.size()), static_cast<ssize_t>(filler.size()));
        return filler;
    }
    static constexpr size_t kPipeSize = 4096;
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

// A literal job named `name` for `printer` whose data is `data`.
std::string DataJob(const std::string& name, const std::string& data, const std::string& printer)
{
    return vanttest::JobScript("Hpc1\nPjoe\nN" + name + "\nldfA001pc1\n", data, printer);
}

ServerSettings BlockedSettings(unsigned retryMs, unsigned stallMs = 500)
{
    ServerSettings settings = vanttest::QuickSettings(harness::kWaitMs);
    settings.deviceStallMs = stallMs;
    settings.failedRetryMs = retryMs;
    return settings;
}

// Settings with short device and retry limits, so a stalled device is tried often.
ServerSettings QuickRetrySettings()
{
    ServerSettings settings = BlockedSettings(200, 300);
    settings.failedRetryMaxMs = 400;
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

TEST(BlockedDevice, HoldsOnlyItsOwnJobsAndPrintsThemInOrderOnceItTakesData)
{
    KEST_REQUIRE_PRIVATE_NETWORK();
    BlockedPrinter printer;
    const std::string filler = printer.Fill();
    LoopServer server(printer.machine, QuickRetrySettings());
    ASSERT_TRUE(server.Listening());

    // 100 jobs for the stalled LPT3 from one client, one after another (their order is the
    // queue's), and 100 for LPT1 from four more at the same time.
    const int jobs = 100;
    auto data = [](const char* device, int n) { return std::string(device) + " job " + std::to_string(n) + "\n"; };
    std::string stalledReplies;
    std::thread stalled([&] {
        for (int n = 0; n < jobs; ++n)
            stalledReplies += vanttest::TcpExchange(DataJob("s" + std::to_string(n), data("LPT3", n), "LPT3"));
    });
    std::vector<std::thread> others;
    std::vector<std::string> otherReplies(4);
    for (int c = 0; c < 4; ++c)
        others.emplace_back([&, c] {
            for (int n = c; n < jobs; n += 4)
                otherReplies[c] += vanttest::TcpExchange(DataJob("o" + std::to_string(n), data("LPT1", n), "LPT1"));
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
    EXPECT_NE(console.find("from joe@pc1 (s0) failed on LPT3 and stays queued: printer LPT3 took no data for 1 s\n"),
              std::string::npos)
        << console;

    // LPT3 takes data: after what filled it, its jobs whole, each once, in the order queued.
    std::string expected = filler;
    for (int n = 0; n < jobs; ++n)
        expected += data("LPT3", n) + "\n";
    std::string printed = printer.ReadFor(expected.size());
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
    LoopServer server(machine, QuickRetrySettings());
    ASSERT_TRUE(server.Listening());
    std::string expected;
    for (int n = 0; n < 3; ++n) {
        const std::string data = "gone " + std::to_string(n) + "\n";
        EXPECT_EQ(vanttest::TcpExchange(DataJob("g" + std::to_string(n), data, "LPT4")), kReplies) << n;
        expected += data + "\n";
    }
    std::string console = server.WaitForConsole("stays queued");
    EXPECT_NE(console.find("(g0) failed on LPT4 and stays queued: printer LPT4 is not there: " + path +
                           " is missing (No such file or directory)\n"),
              std::string::npos)
        << console;
    EXPECT_FALSE(std::filesystem::exists(path)) << "no file made where the FIFO was";
    size_t kept = 0;
    for (const auto& entry : std::filesystem::directory_iterator(machine.Path("spool/queue")))
        kept += entry.path().string().ends_with(".job") ? 1 : 0;
    EXPECT_EQ(kept, 3u) << "the jobs are kept";

    // The FIFO is back, with a reader: the jobs print there, in order.
    ASSERT_EQ(::mkfifo(path.c_str(), 0644), 0);
    int reader = ::open(path.c_str(), O_RDWR | O_NONBLOCK | O_CLOEXEC);
    ASSERT_GE(reader, 0);
    std::string printed;
    harness::WaitUntil([&] { return (printed += DrainFifo(reader)).size() >= expected.size(); }, harness::kWaitMs, 2);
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
    LoopServer server(machine, QuickRetrySettings());
    ASSERT_TRUE(server.Listening());
    EXPECT_EQ(vanttest::TcpExchange(DataJob("paper", "on paper\n", "LPT3")), kReplies);
    EXPECT_EQ(machine.WaitForPrinted(10, "out/paper"), "on paper\n\n") << server.Console();
    EXPECT_EQ(server.Console().find("failed"), std::string::npos) << server.Console();
}

// A FIFO printer whose reader pauses in the middle of a job for longer than the stall limit (a
// printer out of paper): what the device took stays there, so the job is neither failed nor
// printed again from its start by a retry; the printer says it waits, and the job comes out
// once when the reader goes on. The pause leaves the last line feed unwritten (the data fills
// the pipe exactly), or comes in the middle of the data.
TEST(BlockedDevice, AJobOnAPausedFifoPrintsOnce)
{
    KEST_REQUIRE_PRIVATE_NETWORK();
    for (size_t size : {BlockedPrinter::kPipeSize, 5 * BlockedPrinter::kPipeSize / 2}) {
        SCOPED_TRACE(size);
        BlockedPrinter printer;
        LoopServer server(printer.machine, QuickRetrySettings());
        ASSERT_TRUE(server.Listening());
        const std::string data = harness::OctetPattern(size);
        EXPECT_EQ(vanttest::TcpExchange(DataJob("paused", data, "LPT3")), kReplies);
        // Three stall limits and more than a retry's wait go by with the reader paused.
        const std::string waiting = "vant: LPT3 has taken no data for 1 s with part of the job from joe@pc1 (paused) "
                                    "printed; waiting for it to take the rest\n";
        std::string console = server.WaitForConsole(waiting);
        ::usleep(1000 * 1000);
        EXPECT_GE(Occurrences(server.Console(), waiting), 2u) << "said again at each limit";
        std::string printed = printer.ReadFor(data.size() + 1);
        harness::WaitUntil([&] { return vanttest::FilesIn(printer.machine.Path("spool/queue")) == 0; });
        ::usleep(300 * 1000);
        printed += printer.Drain();
        EXPECT_TRUE(printed == data + "\n") << printed.size() << " octets of " << data.size() + 1;
        console = server.Console();
        EXPECT_EQ(console.find("failed"), std::string::npos) << console;
        EXPECT_EQ(console.find("retrying"), std::string::npos) << console;
    }
}

// vant's own job in the reports: listed while it prints and after it failed, short and long,
// with its owner, name, size and state; removed by its owner's zorp, not by another user's.
TEST(BlockedDevice, AJobOnABlockedDeviceIsListedAndRemovedByItsOwner)
{
    KEST_REQUIRE_PRIVATE_NETWORK();
    BlockedPrinter printer;
    printer.Fill();  // the device takes nothing of the job, which therefore fails at the limit
    LoopServer server(printer.machine, BlockedSettings(3600 * 1000, 4000));
    ASSERT_TRUE(server.Listening());
    std::thread blocked([] { vanttest::TcpExchange(Job("first.bin", 100000, "LPT3")); });
    std::string report;
    harness::WaitUntil([&] { return (report = Query("glim", {"-pLPT3"})).find("Printing") != std::string::npos; });
    std::vector<unsigned> numbers = OwnJobNumbers(report);
    EXPECT_EQ(numbers.size(), 1u) << report;  // (no ASSERT while a thread runs)
    const unsigned number = numbers.empty() ? 0 : numbers[0];
    const std::string head = reporttest::kOwnJobHead;
    const std::string queued = vanttest::QueuedTimeOf(number);
    auto line = [number, &queued](const char* status) {  // the status cut to 40 characters
        return reporttest::F("%6u\t%8s\t%15s\t%6u\t%8u\t%19s\t%12.40s\r\n", number, "joe", "first.bin", 1u, 100000u,
                             queued.c_str(), status);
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
    EXPECT_EQ(Query("zorp", {"-pLPT3", token}, "ann"), reporttest::kRemovalHead + removal + "-remove failed\r\n" +
                                                        reporttest::Refused("the job is joe's, not ann's"));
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
    EXPECT_NE(OwnJobLine(report, numbers[1])
                  .find("\t     ann\t       next.bin\t     2\t    3000\t" + vanttest::QueuedTimeOf(numbers[1]) + "\t      Queued\r\n"),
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
