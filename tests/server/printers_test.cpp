// The accept loop's printers over many devices: never more printer processes than the setting
// allows, each device's jobs printed once and in order however few printers serve them; a
// printer without a turn ends after its stay; a device
// with many jobs does not keep the one printer from the others; a device stalled with part of a
// job gives up its slot; printers killed while they print leave no job printed twice.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <thread>

#include "platform/devices.h"
#include "server/printerpool.h"
#include "workers_support.h"

namespace {

using vanttest::LoopServer;

// A literal job (no text translation) for `printer` with data `data`.
std::string LiteralJob(const std::string& printer, const std::string& data)
{
    return vanttest::JobScript("Hpc1\nPjoe\nldfA001pc1\n", data, printer);
}

// Sends a literal job of `data` for `printer` and waits until the server has it queued.
void Queue(const std::string& printer, const std::string& data)
{
    ASSERT_EQ(vanttest::TcpExchange(LiteralJob(printer, data)), std::string(6, '\0')) << printer;
}

// The data of job `n` for device `device`: its words, then `size` octets of filler in all.
std::string JobData(int device, int n, size_t size = 64)
{
    std::string data = "device " + std::to_string(device) + " job " + std::to_string(n) + "\n";
    data.resize(size - 1, '.');
    return data + "\n";
}

// What a device holds after jobs `first`..`last` of device `device` (each ends in a LF of its own).
std::string Printout(int device, int first, int last, size_t size = 64)
{
    std::string text;
    for (int n = first; n <= last; ++n)
        text += JobData(device, n, size) + "\n";
    return text;
}

// A FIFO device out/NAME.fifo that the test holds open (so a writer can open it) with a pipe of
// kPipeSize octets, and reads only when it says.
class Fifo {
public:
    Fifo(const vanttest::DeviceMachine& machine, const std::string& name)
    {
        const std::string path = machine.Path("out/" + name + ".fifo");
        ::mkdir(machine.Path("out").c_str(), 0755);
        ::mkfifo(path.c_str(), 0644);
        fd_ = ::open(path.c_str(), O_RDWR | O_NONBLOCK | O_CLOEXEC);
        ::fcntl(fd_, F_SETPIPE_SZ, kPipeSize);
    }
    ~Fifo() { ::close(fd_); }
    // Fills the pipe, so that a writer finds no room until the test reads.
    void Fill()
    {
        const std::string filler(kPipeSize, '#');
        EXPECT_EQ(::write(fd_, filler.data(), filler.size()), static_cast<ssize_t>(filler.size()));
    }
    // Reads at most `most` octets of what the pipe holds now; the filler is left out. Returns them.
    std::string Read(size_t most = SIZE_MAX)
    {
        std::string text;
        char buffer[65536];
        while (text.size() < most) {
            ssize_t got = ::read(fd_, buffer, std::min(sizeof buffer, most - text.size()));
            if (got <= 0)
                break;
            text.append(buffer, static_cast<size_t>(got));
        }
        text.erase(std::remove(text.begin(), text.end(), '#'), text.end());
        return text;
    }
    static constexpr size_t kPipeSize = 4096;

private:
    int fd_ = -1;
};

class Printers : public testing::Test {
protected:
    void SetUp() override { KEST_REQUIRE_PRIVATE_NETWORK(); }
    // Settings with `printers` printer processes at once.
    static ServerSettings Settings(unsigned printers)
    {
        ServerSettings settings = vanttest::QuickSettings(harness::kWaitMs);
        settings.printers = printers;
        return settings;
    }
};

TEST_F(Printers, NoMoreThanTheSettingPrintAndEveryDeviceGetsItsJobsInOrder)
{
    constexpr int kDevices = 6;
    constexpr int kJobs = 3;
    std::string devices;
    for (int d = 0; d < kDevices; ++d)
        devices += "LPT" + std::to_string(11 + d) + "=out/d" + std::to_string(d) + ".fifo\n";
    vanttest::DeviceMachine machine(devices);
    std::vector<std::unique_ptr<Fifo>> fifos;
    for (int d = 0; d < kDevices; ++d) {
        fifos.push_back(std::make_unique<Fifo>(machine, "d" + std::to_string(d)));
        fifos.back()->Fill();  // every printer that takes a device waits in its first write
    }
    LoopServer server(machine, Settings(2));
    ASSERT_TRUE(server.Listening());
    for (int n = 0; n < kJobs; ++n)
        for (int d = 0; d < kDevices; ++d)
            Queue("LPT" + std::to_string(11 + d), JobData(d, n));
    ASSERT_TRUE(harness::WaitUntil([&] { return server.Printers().size() == 2; })) << "two printers, each held by its device";
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    EXPECT_EQ(server.Printers().size(), 2u) << "and no more while the other devices' jobs wait";

    std::vector<std::string> printed(kDevices);
    size_t most = 0;
    ASSERT_TRUE(harness::WaitUntil([&] {
        most = std::max(most, server.Printers().size());
        bool all = true;
        for (int d = 0; d < kDevices; ++d) {
            printed[d] += fifos[d]->Read();
            all = all && printed[d].size() >= Printout(d, 0, kJobs - 1).size();
        }
        return all;
    }, harness::kWaitMs, 5));
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    for (int d = 0; d < kDevices; ++d)
        EXPECT_EQ(printed[d] + fifos[d]->Read(), Printout(d, 0, kJobs - 1)) << "device " << d << ": once, in order";
    EXPECT_LE(most, 2u);
}

TEST_F(Printers, APrinterWithoutATurnEndsAfterItsStay)
{
    vanttest::DeviceMachine machine;
    LoopServer server(machine, Settings(2));
    ASSERT_TRUE(server.Listening());
    Queue("LPT1", JobData(1, 0));
    EXPECT_EQ(machine.WaitForPrinted(Printout(1, 0, 0).size()), Printout(1, 0, 0));
    ASSERT_EQ(server.Printers().size(), 1u) << "the printer stays a while for the next job";
    // Connections while it waits: the spares started for them must not keep it alive.
    for (int n = 0; n < 3; ++n)
        EXPECT_EQ(vanttest::TcpExchange("\3LPT1\n").empty(), false);
    EXPECT_TRUE(harness::WaitUntil([&] { return server.Printers().empty(); }, 2 * kPrinterLingerMs + 1000))
        << "then ends";
    Queue("LPT1", JobData(1, 1));
    EXPECT_EQ(machine.WaitForPrinted(Printout(1, 0, 1).size()), Printout(1, 0, 1)) << "and a new one prints the next";
}

TEST_F(Printers, ADeviceWithManyJobsLetsTheOthersPrintBetweenItsTurns)
{
    vanttest::DeviceMachine machine("LPT3=out/slow.fifo\n");
    Fifo slow(machine, "slow");
    slow.Fill();
    LoopServer server(machine, Settings(1));
    ASSERT_TRUE(server.Listening());
    // Twenty jobs of 8 KiB for the slow device, queued while the test holds it, so that its
    // first turn finds them all; taken at about 100 KiB a second once it reads: some two
    // seconds of printing, against a turn's half second.
    constexpr int kSlowJobs = 20;
    constexpr size_t kSize = 8192;
    auto hold = std::make_unique<DeviceHold>(machine.Path("out/slow.fifo"));
    for (int n = 0; n < kSlowJobs; ++n)
        Queue("LPT3", JobData(3, n, kSize));
    hold.reset();
    // Its turn begins within a look or two (kHeldDestinationLookMs) and waits in its first write.
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
    Queue("LPT1", JobData(1, 0));
    std::string slowPrinted;
    size_t slowWhenOtherPrinted = 0;
    ASSERT_TRUE(harness::WaitUntil([&] {
        slowPrinted += slow.Read(1024);
        if (slowWhenOtherPrinted == 0 && machine.Printed() == Printout(1, 0, 0))
            slowWhenOtherPrinted = slowPrinted.size() + 1;
        return slowPrinted.size() >= Printout(3, 0, kSlowJobs - 1, kSize).size();
    }, 4 * harness::kWaitMs, 10));
    EXPECT_EQ(slowPrinted, Printout(3, 0, kSlowJobs - 1, kSize)) << "once, in order";
    ASSERT_GT(slowWhenOtherPrinted, 0u) << machine.Printed();
    EXPECT_LT(slowWhenOtherPrinted - 1, slowPrinted.size() / 2) << "LPT1's job printed while the slow device had more than half to go";
}

TEST_F(Printers, ADeviceStalledWithPartOfAJobGivesUpItsSlot)
{
    vanttest::DeviceMachine machine("LPT3=out/stalled.fifo\n");
    Fifo stalled(machine, "stalled");
    ServerSettings settings = Settings(1);
    settings.deviceStallMs = 300;
    LoopServer server(machine, settings);
    ASSERT_TRUE(server.Listening());
    // The pipe takes the first 4 KiB of the job, then nothing: the printer waits it out for as
    // long as it takes, since what the device took cannot be given back.
    const std::string big = JobData(3, 0, 64 * 1024);
    Queue("LPT3", big);
    server.WaitForConsole("has taken no data for");
    Queue("LPT1", JobData(1, 0));
    EXPECT_EQ(machine.WaitForPrinted(Printout(1, 0, 0).size()), Printout(1, 0, 0)) << "a second printer took the slot";
    EXPECT_EQ(server.Printers().size(), 2u);
    std::string printed;
    ASSERT_TRUE(harness::WaitUntil([&] {
        printed += stalled.Read();
        return printed.size() >= big.size() + 1;
    }));
    EXPECT_EQ(printed, big + "\n") << "the stalled job printed whole once its device took data again";
}

TEST_F(Printers, PrintersKilledWhileTheyPrintLeaveEachJobPrintedOnceInOrder)
{
    vanttest::DeviceMachine machine("LPT3=out/lpt3.prn\n");
    LoopServer server(machine, Settings(1));
    ASSERT_TRUE(server.Listening());
    constexpr int kJobs = 6;
    constexpr size_t kSize = 2 << 20;  // large enough for kills to meet printers inside a job
    const std::vector<std::string> devices = {"out/lpt1.prn", "out/lpt2.prn", "out/lpt3.prn"};
    {
        // All queued first, the devices held meanwhile, so the kills below meet the printing.
        std::vector<std::unique_ptr<DeviceHold>> holds;
        for (const std::string& device : devices)
            holds.push_back(std::make_unique<DeviceHold>(machine.Path(device)));
        for (int n = 0; n < kJobs; ++n)
            for (int d = 1; d <= 3; ++d)
                Queue("LPT" + std::to_string(d), JobData(d, n, kSize));
    }
    // Each printer met is killed, up to twenty times, while the jobs print.
    int kills = 0;
    const size_t whole = Printout(1, 0, kJobs - 1, kSize).size();
    auto done = [&] {
        return std::all_of(devices.begin(), devices.end(), [&](const std::string& d) { return machine.Printed(d).size() >= whole; });
    };
    harness::WaitUntil([&] {
        for (pid_t printer : server.Printers())
            if (kills < 20 && ::kill(printer, SIGKILL) == 0)
                ++kills;
        return kills >= 20 || done();
    }, harness::kWaitMs, 1);
    ASSERT_TRUE(harness::WaitUntil(done, 4 * harness::kWaitMs)) << kills << " kills";
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    for (int d = 1; d <= 3; ++d)
        EXPECT_TRUE(machine.Printed(devices[d - 1]) == Printout(d, 0, kJobs - 1, kSize)) << "device " << d << " after " << kills << " kills";
    EXPECT_GT(kills, 0);
}

}  // namespace
