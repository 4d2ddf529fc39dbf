// Many jobs printed on one device at once: each job's banner, control file and data reach the
// device as one piece, none lost or doubled, whether the jobs come from kest or LPRng's lpr to
// one vant, or to separate vant processes started per connection (as inetd does); and each
// client's jobs, sent one after another, print in the order it sent them.
#include <arpa/inet.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <map>
#include <mutex>
#include <thread>
#include <vector>

#include "lprng.h"
#include "server_support.h"

namespace {

// The text of job `name`: lines naming it, a few hundred KiB, so that each part takes many
// writes to the device.
std::string JobText(const std::string& name)
{
    std::string text;
    for (int line = 0; text.size() < 100000; ++line)
        text += name + " line " + std::to_string(line) + "\n";
    return text;
}

// Checks that `printed` is one piece per job of `jobs` (name -> data), each the banner page,
// then the control file that names the job's file (name.txt), then the job's data.
void ExpectWholeJobs(const std::string& printed, const std::map<std::string, std::string>& jobs)
{
    const std::string banner = vanttest::CrLf(std::string(Banner, kBannerBlockSize));
    std::vector<std::string> pieces;
    for (size_t at = printed.find(banner); at != std::string::npos;) {
        size_t next = printed.find(banner, at + banner.size());
        pieces.push_back(printed.substr(at + banner.size(), next == std::string::npos ? next : next - at - banner.size()));
        at = next;
    }
    EXPECT_EQ(printed.find(banner), 0u) << "the device begins with a banner";
    ASSERT_EQ(pieces.size(), jobs.size()) << "one banner per job";
    std::map<std::string, int> seen;
    for (const std::string& piece : pieces) {
        bool matched = false;
        for (const auto& [name, data] : jobs) {
            const std::string tail = vanttest::CrLf(data + "\n");
            if (piece.size() < tail.size() || piece.compare(piece.size() - tail.size(), tail.size(), tail) != 0)
                continue;
            std::string head = piece.substr(0, piece.size() - tail.size());
            EXPECT_EQ(head.rfind("Host:  ", 0), 0u) << name << ": the banner's lines first";
            EXPECT_NE(head.find(name + ".txt\r\n"), std::string::npos) << name << ": its own control file";
            EXPECT_EQ(head.find(" line "), std::string::npos) << name << ": no data of another job inside";
            ++seen[name];
            matched = true;
        }
        EXPECT_TRUE(matched) << "a piece that is no job's whole data: " << piece.substr(0, 200);
    }
    for (const auto& [name, data] : jobs)
        EXPECT_EQ(seen[name], 1) << name << " printed once";
}

// A slow printer: LPT3 of the machine is a FIFO that a thread reads in small pieces with
// pauses, so that every part takes many writes, each waiting for room (what the reader takes
// is kept).
class SlowPrinter {
public:
    SlowPrinter() : machine("LPT3=out/slow.fifo\n")
    {
        ::mkdir(machine.Path("out").c_str(), 0755);
        ::mkfifo(machine.Path("out/slow.fifo").c_str(), 0644);
        fd_ = ::open(machine.Path("out/slow.fifo").c_str(), O_RDWR | O_NONBLOCK | O_CLOEXEC);  // never without a reader
        ::fcntl(fd_, F_SETPIPE_SZ, 4096);
        thread_ = std::thread([this] { Read(); });
    }
    ~SlowPrinter()
    {
        stop_ = true;
        thread_.join();
        ::close(fd_);
    }
    // Waits until the data of every job of `jobs` was read, each as text mode prints it (at most
    // `timeoutms`). Returns what was read.
    std::string WaitForJobs(const std::map<std::string, std::string>& jobs, int timeoutms = harness::kWaitMs)
    {
        auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutms);
        for (;;) {
            {
                std::lock_guard<std::mutex> hold(lock_);
                bool all = true;
                for (const auto& [name, data] : jobs)
                    all = all && read_.find(vanttest::CrLf(data + "\n")) != std::string::npos;
                if (all || std::chrono::steady_clock::now() > deadline)
                    return read_;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
    }
    vanttest::DeviceMachine machine;

private:
    void Read()
    {
        char buf[4096];
        while (!stop_) {
            pollfd p {fd_, POLLIN, 0};
            if (::poll(&p, 1, 50) <= 0)
                continue;
            ssize_t got = ::read(fd_, buf, sizeof buf);
            if (got > 0) {
                std::lock_guard<std::mutex> hold(lock_);
                read_.append(buf, static_cast<size_t>(got));
            }
            std::this_thread::sleep_for(std::chrono::microseconds(200));
        }
    }
    int fd_ = -1;
    std::atomic<bool> stop_ {false};
    std::mutex lock_;
    std::string read_;
    std::thread thread_;
};

// The limit of each client, and of the wait for everything to be printed: the jobs go to one
// slow device one after another, and a client may wait for a worker that is printing; eleven
// clients, their server and the printer under the sanitizers on two cores took longer than 60 s.
constexpr int kClientWaitMs = 120000;

// Runs kest from the machine's folder: `file` to LPT3 on 127.0.0.1.
harness::RunResult Kest(const vanttest::DeviceMachine& machine, const std::string& file)
{
    harness::RunOptions options;
    options.env = machine.machine.Env();
    options.env.push_back("USER=joe");
    options.cwd = machine.machine.Etc();
    options.timeoutms = kClientWaitMs;
    return harness::Run({harness::Bin("kest"), "-s127.0.0.1", "-pLPT3", file}, options);
}

// Runs LPRng's lpr: `path` to LPT3 on 127.0.0.1.
harness::RunResult Lpr(const std::string& path)
{
    harness::RunOptions options;
    options.timeoutms = kClientWaitMs;
    // From any free port: the eleven reserved ports are the kest clients' (LPRng's lpr waits
    // without end for one of its range while every one is taken or lingers).
    return harness::RunLprng("lpr", "LPT3", {path}, options, 515, false);
}

// Sends every job of `kest` with kest and of `lpr` with LPRng's lpr, all at once, to LPT3.
// Returns the jobs by name.
std::map<std::string, std::string> SendAtOnce(const vanttest::DeviceMachine& machine, int kest, int lpr)
{
    std::map<std::string, std::string> jobs;
    std::vector<std::thread> clients;
    for (int i = 0; i < kest + lpr; ++i) {
        std::string name = (i < kest ? "kestjob" : "lprjob") + std::to_string(i);
        jobs[name] = JobText(name);
        std::string path = machine.machine.dir.Write(name + ".txt", jobs[name]);
        clients.emplace_back([&machine, i, kest, name, path] {
            harness::RunResult sent = i < kest ? Kest(machine, name + ".txt") : Lpr(path);
            EXPECT_EQ(sent.status, 0) << name << ": " << sent.out << sent.err;
        });
    }
    for (auto& client : clients)
        client.join();
    return jobs;
}

TEST(ConcurrentJobs, FromKestAndLprToOneDevice)
{
    KEST_REQUIRE_PRIVATE_NETWORK();
    bool lprng = harness::LprngMissing().empty();
    SlowPrinter printer;
    auto vant = vanttest::StartVant(printer.machine);
    ASSERT_NE(vant, nullptr);
    auto jobs = SendAtOnce(printer.machine, 7, lprng ? 4 : 0);
    ExpectWholeJobs(printer.WaitForJobs(jobs, kClientWaitMs), jobs);
}

// A one-connection server in the manner of inetd: each connection accepted on the printer port
// is handed to a vant process of its own as descriptor 3.
class PerConnectionVant {
public:
    explicit PerConnectionVant(const vanttest::DeviceMachine& machine) : etc_("ETC=" + machine.machine.Etc())
    {
        listener_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        int on = 1;
        ::setsockopt(listener_, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
        sockaddr_in at {};
        at.sin_family = AF_INET;
        at.sin_port = htons(515);
        at.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        if (::bind(listener_, reinterpret_cast<sockaddr*>(&at), sizeof at) != 0 || ::listen(listener_, 64) != 0)
            return;
        thread_ = std::thread([this] { Loop(); });
    }
    ~PerConnectionVant()
    {
        stop_ = true;
        ::shutdown(listener_, SHUT_RDWR);
        if (thread_.joinable())
            thread_.join();
        ::close(listener_);
        for (pid_t pid : started_)
            ::waitpid(pid, nullptr, 0);
    }
    size_t Started() const { return started_.size(); }

private:
    void Loop()
    {
        while (!stop_) {
            int accepted = ::accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
            if (accepted < 0)
                continue;
            std::string vant = harness::Bin("vant");
            pid_t pid = ::fork();
            if (pid == 0) {
                ::dup2(accepted, 3);
                int null = ::open("/dev/null", O_WRONLY);
                ::dup2(null, 1);
                ::putenv(etc_.data());
                ::execl(vant.c_str(), vant.c_str(), "3", static_cast<char*>(nullptr));
                ::_exit(127);
            }
            ::close(accepted);
            started_.push_back(pid);
        }
    }
    std::string etc_;
    int listener_ = -1;
    std::atomic<bool> stop_ {false};
    std::vector<pid_t> started_;
    std::thread thread_;
};

TEST(ConcurrentJobs, SeparateVantProcessesPerConnectionShareTheDevice)
{
    KEST_REQUIRE_PRIVATE_NETWORK();
    SlowPrinter printer;
    PerConnectionVant inetd(printer.machine);
    auto jobs = SendAtOnce(printer.machine, 8, 0);
    ExpectWholeJobs(printer.WaitForJobs(jobs, kClientWaitMs), jobs);
}

// Many clients at once, each sending its jobs one after another (each once the last was
// acknowledged), to one device: a job acknowledged before another was sent prints before it,
// however the clients' jobs interleave. 16 clients of 24 small jobs each, so that many jobs are
// queued while the printer walks the device's jobs.
TEST(ConcurrentJobs, EachClientsJobsPrintInTheOrderItSentThem)
{
    KEST_REQUIRE_PRIVATE_NETWORK();
    constexpr int kClients = 16;
    constexpr int kJobsEach = 24;
    vanttest::DeviceMachine machine;
    auto vant = vanttest::StartVant(machine);
    ASSERT_NE(vant, nullptr);
    std::vector<std::thread> clients;
    for (int c = 0; c < kClients; ++c)
        clients.emplace_back([c] {
            for (int j = 0; j < kJobsEach; ++j) {
                const std::string data = "client " + std::to_string(c) + " job " + std::to_string(j) + "\n";
                const std::string replies = vanttest::TcpExchange(vanttest::JobScript("Hpc1\nPjoe\nfdfA001pc1\n", data));
                ASSERT_EQ(replies, std::string(6, '\0')) << data;  // five acknowledgements and the closing 0x00
            }
        });
    for (auto& client : clients)
        client.join();
    std::string printed;
    harness::WaitUntil(
        [&] {
            printed = machine.Printed();
            size_t jobs = 0;
            for (size_t at = printed.find("client "); at != std::string::npos; at = printed.find("client ", at + 1))
                ++jobs;
            return jobs >= kClients * kJobsEach;
        },
        kClientWaitMs, 20);
    std::vector<int> next(kClients, 0);  // each client's job to print next
    int c = 0, j = 0;
    for (size_t at = printed.find("client "); at != std::string::npos; at = printed.find("client ", at + 1)) {
        ASSERT_EQ(std::sscanf(printed.c_str() + at, "client %d job %d", &c, &j), 2);
        ASSERT_TRUE(c >= 0 && c < kClients);
        EXPECT_EQ(j, next[static_cast<size_t>(c)]) << "client " << c << "'s jobs out of their order";
        next[static_cast<size_t>(c)] = j + 1;
    }
    for (int client = 0; client < kClients; ++client)
        EXPECT_EQ(next[static_cast<size_t>(client)], kJobsEach) << "client " << client << ": every job printed";
}

}  // namespace
