// A job that vant has acknowledged survives vant's end: killed while the job is being printed,
// the next vant prints it whole from the job queue, and removes it.
// What it keeps and prints is for the server's user (and group) only, whatever the umask.
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <sys/stat.h>

#include <filesystem>

#include "spool_support.h"

namespace {

// The permission bits of `path` (0 when it is not there).
mode_t ModeOf(const std::string& path)
{
    struct stat info {};
    return ::stat(path.c_str(), &info) == 0 ? info.st_mode & 07777 : 0;
}

TEST(Recovery, AJobLeftInTheQueueByAKilledVantIsPrintedWholeByTheNextStart)
{
    KEST_REQUIRE_PRIVATE_NETWORK();
    ::umask(0);  // the modes vant gives hold whatever the umask
    // LPT3 is first a FIFO that nobody reads: printing stops once its pipe is full.
    vanttest::DeviceMachine machine("LPT3=out/fifo\n");
    ::mkdir(machine.Path("out").c_str(), 0755);
    ASSERT_EQ(::mkfifo(machine.Path("out/fifo").c_str(), 0600), 0);
    int fifo = ::open(machine.Path("out/fifo").c_str(), O_RDONLY | O_NONBLOCK);
    ASSERT_GE(fifo, 0);
    const std::string control = "Hpc1\nPjoe\nJreport\nNbig.bin\nldfA001pc1\n";
    std::string data(2 << 20, '\0');
    for (size_t i = 0; i < data.size(); ++i)
        data[i] = static_cast<char>(i * 13 + i / 4093);
    const std::string queue = machine.Path("spool/queue");

    auto first = vanttest::StartVant(machine);
    ASSERT_NE(first, nullptr);
    std::thread client([&] { vanttest::TcpExchange(vanttest::JobScript(control, data, "LPT3")); });
    pollfd printing {fifo, POLLIN, 0};
    for (int i = 0; i < 500 && (vanttest::FilesIn(queue) < 1 || ::poll(&printing, 1, 0) <= 0); ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    ASSERT_EQ(vanttest::FilesIn(queue), 1) << "the job, queued while printed";
    EXPECT_EQ(ModeOf(machine.Path("spool")), 0750u);
    EXPECT_EQ(ModeOf(queue), 0750u);
    for (const auto& entry : std::filesystem::directory_iterator(queue))
        EXPECT_EQ(ModeOf(entry.path()), 0600u) << entry.path();
    ::kill(first->Pid(), SIGKILL);
    first->Wait();
    client.join();
    ::close(fifo);
    EXPECT_EQ(vanttest::FilesIn(queue), 1) << "left by the killed vant";

    // The next vant finds LPT3 its own device file in the spool folder and prints the job there,
    // whole.
    machine.machine.dir.Write("kest.ini", "[SPOOLER]\nDirectory=spool\n");
    auto next = vanttest::StartVant(machine);
    ASSERT_NE(next, nullptr);
    const std::string expected = vanttest::BannerPage("pc1", "", "report", "") + vanttest::CrLf(control + "\n") + data + "\n";
    std::string printed = machine.WaitForPrinted(expected.size(), "spool/LPT3");
    EXPECT_TRUE(printed == expected) << printed.size() << " octets of " << expected.size();
    EXPECT_EQ(ModeOf(machine.Path("spool/LPT3")), 0640u) << "a device file vant makes";
    EXPECT_EQ(vanttest::FilesIn(queue), 0) << "removed once printed";
    EXPECT_EQ(vanttest::WithoutPrintedLines(next->OutSoFar()), machine.StartLine())
        << "the request was announced when it was received";

    // It serves as usual afterwards, and a third start finds nothing to print again.
    EXPECT_EQ(vanttest::TcpExchange(vanttest::JobScript(vanttest::kExampleControl, vanttest::kExampleData, "LPT3")),
              std::string(6, '\0'));
    const std::string example = vanttest::BannerPage("pc1", "joe", "report", "") +
                                vanttest::CrLf(vanttest::kExampleControl + "\n" + vanttest::kExampleData + "\n");
    EXPECT_TRUE(machine.WaitForPrinted(expected.size() + example.size(), "spool/LPT3") == expected + example);
    next->Stop();
    auto third = vanttest::StartVant(machine);
    ASSERT_NE(third, nullptr);
    EXPECT_EQ(third->OutSoFar(), machine.StartLine());
}

}  // namespace
