// A job that vant has acknowledged survives vant's end: killed while the job is being printed,
// the next vant prints it whole from the job queue, and removes it.
// What it keeps and prints is for the server's user (and group) only, whatever the umask.
#include <dirent.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <set>
#include <sstream>

#include "platform/devices.h"
#include "platform/fd.h"
#include "server/listen.h"
#include "spool_support.h"

namespace {

// The permission bits of `path` (0 when it is not there).
mode_t ModeOf(const std::string& path)
{
    struct stat info {};
    return ::stat(path.c_str(), &info) == 0 ? info.st_mode & 07777 : 0;
}

// The children of `parent` that show `name`. Returns their ids.
std::vector<pid_t> ChildrenNamed(pid_t parent, const std::string& name)
{
    std::vector<pid_t> found;
    std::unique_ptr<DIR, int (*)(DIR*)> proc(::opendir("/proc"), ::closedir);
    while (dirent* entry = proc ? ::readdir(proc.get()) : nullptr) {
        std::ifstream stat(std::string("/proc/") + entry->d_name + "/stat");
        std::string line;
        if (!std::getline(stat, line) || line.find('(') == std::string::npos)
            continue;
        const std::string comm = line.substr(line.find('(') + 1, line.rfind(')') - line.find('(') - 1);
        std::istringstream rest(line.substr(line.rfind(')') + 2));
        char state = 0;
        pid_t ppid = 0;
        rest >> state >> ppid;
        if (ppid == parent && comm == name)
            found.push_back(std::atoi(entry->d_name));
    }
    return found;
}

// The socket inodes of this network's sockets listening on TCP port `port`. Returns them.
std::set<std::string> ListeningSockets(int port)
{
    std::set<std::string> inodes;
    for (const char* table : {"/proc/net/tcp", "/proc/net/tcp6"}) {
        std::ifstream lines(table);
        std::string line;
        std::getline(lines, line);  // the heading
        while (std::getline(lines, line)) {
            std::istringstream fields(line);
            std::string slot, local, remote, state, queues, timer, retransmits, uid, timeout, inode;
            fields >> slot >> local >> remote >> state >> queues >> timer >> retransmits >> uid >> timeout >> inode;
            if (state == "0A" && std::stoi(local.substr(local.find(':') + 1), nullptr, 16) == port)
                inodes.insert(inode);
        }
    }
    return inodes;
}

// Whether process `pid` has one of the sockets `inodes` open.
bool HoldsSocket(pid_t pid, const std::set<std::string>& inodes)
{
    std::error_code error;
    for (const auto& fd : std::filesystem::directory_iterator("/proc/" + std::to_string(pid) + "/fd", error)) {
        const std::string target = std::filesystem::read_symlink(fd.path(), error).string();
        if (target.starts_with("socket:[") && inodes.count(target.substr(8, target.size() - 9)) != 0)
            return true;
    }
    return false;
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

// Only the server and its spares hold the listening socket, never a printer (one waiting on a
// device that takes nothing, here), so a vant started right after the server was killed listens
// at once: its children end with it, and the new server waits out the moment that takes.
TEST(Recovery, AStartRightAfterTheServerWasKilledListens)
{
    KEST_REQUIRE_PRIVATE_NETWORK();
    vanttest::DeviceMachine machine("LPT3=out/fifo\n");
    ::mkdir(machine.Path("out").c_str(), 0755);
    ASSERT_EQ(::mkfifo(machine.Path("out/fifo").c_str(), 0600), 0);
    int fifo = ::open(machine.Path("out/fifo").c_str(), O_RDWR | O_NONBLOCK);
    ASSERT_GE(fifo, 0);
    ASSERT_GE(::fcntl(fifo, F_SETPIPE_SZ, 4096), 0);
    const std::string filler(4096, '#');
    ASSERT_EQ(::write(fifo, filler.data(), filler.size()), static_cast<ssize_t>(filler.size()));  // it takes nothing
    auto server = vanttest::StartVant(machine, {"-c", "-b"});
    ASSERT_NE(server, nullptr);
    for (int round = 0; round < 5; ++round) {
        SCOPED_TRACE(round);
        EXPECT_EQ(vanttest::TcpExchange(vanttest::JobScript(vanttest::kExampleControl, "x", "LPT3")), std::string(6, '\0'));
        std::vector<pid_t> printers;
        harness::WaitUntil([&] { return !(printers = ChildrenNamed(server->Pid(), "vant (printer)")).empty(); });
        ASSERT_EQ(printers.size(), 1u);
        const std::set<std::string> listening = ListeningSockets(515);
        ASSERT_FALSE(listening.empty());
        EXPECT_TRUE(HoldsSocket(server->Pid(), listening));
        EXPECT_FALSE(HoldsSocket(printers[0], listening)) << "the printer closed the listening socket";
        for (pid_t spare : ChildrenNamed(server->Pid(), "vant (spare)"))
            EXPECT_TRUE(HoldsSocket(spare, listening)) << "a spare accepts from it";

        ::kill(server->Pid(), SIGKILL);  // and at once the next start, without waiting for anything
        harness::RunOptions options;
        options.env = machine.machine.Env();
        options.cwd = machine.machine.Etc();
        auto next = std::make_unique<harness::Process>(std::vector<std::string> {harness::Bin("vant"), "-c", "-b"}, options);
        std::string err;
        harness::WaitUntil([&] { return (err = next->ErrSoFar()).find("started, listening on") != std::string::npos; });
        EXPECT_NE(err.find("started, listening on"), std::string::npos) << err;
        EXPECT_EQ(err.find("Bind()"), std::string::npos) << err;
        server->Wait();
        server = std::move(next);
    }
    ::close(fifo);
}

// A stop ends within its bound whatever the device does, and the job not finished stays queued
// and prints once at the next start: a printer waiting for a device another process holds, one
// waiting on a FIFO that takes nothing, and one in the middle of 200 MiB to a slow FIFO (whose
// first part the FIFO keeps: the next start prints the job whole after it).
TEST(Recovery, AStopEndsWhateverTheDeviceDoesAndTheJobPrintsAtTheNextStart)
{
    KEST_REQUIRE_PRIVATE_NETWORK();
    enum class Device { Locked, Stalled, Slow };
    for (Device kind : {Device::Locked, Device::Stalled, Device::Slow}) {
        SCOPED_TRACE(static_cast<int>(kind));
        vanttest::DeviceMachine machine("LPT3=out/fifo\n");
        ASSERT_EQ(::mkfifo(machine.Path("out/fifo").c_str(), 0600), 0);
        UniqueFd fifo(::open(machine.Path("out/fifo").c_str(), O_RDWR | O_NONBLOCK));
        ASSERT_TRUE(fifo.IsOpen());
        ASSERT_GE(::fcntl(fifo.Get(), F_SETPIPE_SZ, kind == Device::Slow ? 1 << 20 : 4096), 0);
        std::unique_ptr<DeviceHold> hold;
        if (kind == Device::Locked)
            hold = std::make_unique<DeviceHold>(machine.Path("out/lpt1.prn"));
        if (kind == Device::Stalled) {
            ASSERT_EQ(::write(fifo.Get(), std::string(4096, '#').data(), 4096), 4096);  // it takes nothing
        }
        // The job: octet i of the data is i % 251, so what the FIFO gives is checked as it comes.
        const size_t size = kind == Device::Slow ? size_t {200} << 20 : 5000;
        std::string data(size, '\0');
        for (size_t i = 0; i < size; ++i)
            data[i] = static_cast<char>(i % 251);
        const std::string file = machine.machine.dir.Write("job.bin", data);
        data.clear();
        data.shrink_to_fit();
        const std::string printer = kind == Device::Locked ? "LPT1" : "LPT3";

        auto vant = vanttest::StartVant(machine, {"-c", "-b"});
        ASSERT_NE(vant, nullptr);
        harness::RunOptions options;
        options.env = machine.machine.Env();
        harness::RunResult sent = harness::Run({harness::Bin("kest"), "-b", "-n", "-p" + printer, "-sprinthost", file}, options);
        ASSERT_EQ(sent.status, 0) << sent.out << sent.err;
        // The slow FIFO: read a piece every few milliseconds until 8 MiB came; the others wait.
        size_t fragment = 0;
        char piece[65536];
        if (kind == Device::Slow)
            harness::WaitUntil([&] {
                ssize_t got = ::read(fifo.Get(), piece, sizeof piece);
                fragment += got > 0 ? static_cast<size_t>(got) : 0;
                return fragment >= (size_t {8} << 20);
            }, harness::kWaitMs, 2);
        else
            ::usleep(300 * 1000);  // the printer waits for its device meanwhile
        const auto stop = std::chrono::steady_clock::now();
        ::kill(vant->Pid(), SIGTERM);
        harness::RunResult stopped = vant->Wait(harness::kWaitMs);
        const auto took = std::chrono::steady_clock::now() - stop;
        EXPECT_EQ(stopped.status, 0) << stopped.err;
        EXPECT_LT(took, std::chrono::milliseconds(kStopGraceMs)) << "the printer ended on its own, well within the bound";
        EXPECT_EQ(vanttest::FilesIn(machine.Path("spool/queue")), 1) << "the job stays queued";

        // The next start prints the job once: after what filled or reached the FIFO before.
        hold.reset();
        std::string before;
        for (ssize_t got; (got = ::read(fifo.Get(), piece, sizeof piece)) > 0;)
            before.append(piece, static_cast<size_t>(got));
        EXPECT_TRUE(kind != Device::Slow || before.size() + fragment < size) << "the stop came in the middle";
        auto next = vanttest::StartVant(machine, {"-c", "-b"});
        ASSERT_NE(next, nullptr);
        size_t good = 0, read = 0;
        auto take = [&](std::string_view got) {
            for (char octet : got) {
                good += (read < size ? octet == static_cast<char>(read % 251) : octet == '\n') ? 1 : 0;
                ++read;
            }
        };
        if (kind == Device::Locked) {
            take(machine.WaitForPrinted(size + 1));
        } else {
            harness::WaitUntil([&] {
                for (ssize_t got; (got = ::read(fifo.Get(), piece, sizeof piece)) > 0;)
                    take(std::string_view(piece, static_cast<size_t>(got)));
                return read >= size + 1 && vanttest::FilesIn(machine.Path("spool/queue")) == 0;
            }, 6 * harness::kWaitMs, 1);
        }
        EXPECT_EQ(next->Stop().status, 0);
        if (kind != Device::Locked)
            for (ssize_t got; (got = ::read(fifo.Get(), piece, sizeof piece)) > 0;)
                take(std::string_view(piece, static_cast<size_t>(got)));
        EXPECT_EQ(read, size + 1) << "the job once, nothing more";
        EXPECT_EQ(good, read);
        EXPECT_EQ(vanttest::FilesIn(machine.Path("spool/queue")), 0);
    }
}

}  // namespace
