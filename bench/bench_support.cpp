// Helpers shared by the benchmarks (see bench_support.h).
#include "bench_support.h"

#include <sys/socket.h>
#include <sys/stat.h>
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <thread>
#include <cstdlib>
#include <fstream>
#include <vector>

#include "harness.h"
#include "lprng.h"

namespace bench {

namespace {

constexpr int kLoopbackPort = 5150;        // the plain copy's sink
constexpr size_t kCopyChunk = 64 * 1024;    // read and send size of the plain copy
constexpr int kSinkWaitMs = 60000;          // the dropping sink's bound
constexpr int kCrowdClientMs = 120000;      // one client of a crowd at most
constexpr double kCrowdLimitSeconds = 120;  // a crowd's printing at most
constexpr int kVantLimitMs = 3600 * 1000;   // a benchmark's vant at most

// The value in KiB of the line beginning with `field` (its colon included) in the status of
// process `pid`. Returns it, or -1 when unreadable.
long StatusKiB(pid_t pid, const std::string& field)
{
    std::ifstream status("/proc/" + std::to_string(pid) + "/status");
    // A status line reads like "VmRSS:     1234 kB": strtol skips the blanks after the colon and
    // stops at the unit, which gives 1234. A process that is gone has no file to open, so the loop
    // ends at once and -1 comes back, as it does when the field is absent.
    for (std::string line; std::getline(status, line);)
        if (line.rfind(field, 0) == 0)
            return std::strtol(line.c_str() + field.size(), nullptr, 10);
    return -1;
}

}  // namespace

// Sorts its own copy, so the caller's order stays. An even count gives the upper of the two middle
// values: of 4 values, index 2, the third smallest. `values` must not be empty.
double Median(std::vector<double> values)
{
    std::sort(values.begin(), values.end());
    return values[values.size() / 2];
}

double Seconds(Clock::time_point since)
{
    return std::chrono::duration<double>(Clock::now() - since).count();
}

// A missing file counts as 0, the same as an empty one, so a caller can poll for output that has
// not been created yet.
uint64_t FileSize(const std::string& path)
{
    struct stat info {};
    return ::stat(path.c_str(), &info) == 0 ? static_cast<uint64_t>(info.st_size) : 0;
}

bool MakeFile(const std::string& path, uint64_t mib)
{
    // One MiB of 64-octet lines, 63 'x' and a line feed each. 64 divides the block evenly, so the
    // lines run on unbroken from one block to the next.
    std::string block(1 << 20, 'x');
    for (size_t i = 63; i < block.size(); i += 64)
        block[i] = '\n';
    FILE* out = std::fopen(path.c_str(), "wb");
    if (out == nullptr)
        return false;
    bool ok = true;
    for (uint64_t i = 0; i < mib && ok; ++i)
        ok = std::fwrite(block.data(), 1, block.size(), out) == block.size();
    // fclose writes out what stdio still buffers, so a full disk may show only here. It stands
    // before `ok` so that the file is closed after a failed write too.
    return std::fclose(out) == 0 && ok;
}

long PeakKiB(pid_t pid)
{
    return StatusKiB(pid, "VmHWM:");
}

long ResidentKiB(pid_t pid)
{
    return StatusKiB(pid, "VmRSS:");
}

bool EnterNetwork(const char* program)
{
    std::string why = harness::EnterPrivateNetwork();
    if (why.empty())
        return true;
    std::fprintf(stderr, "%s: no private network: %s\n", program, why.c_str());
    return false;
}

double LoopbackCopy(const std::string& path, uint64_t size, const std::string& target)
{
    harness::ScriptedServer sink(kLoopbackPort, [&target, size](harness::Conn& c) {
        if (target.empty()) {
            c.Discard(size, kSinkWaitMs);
        } else {
            int out = open(target.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
            std::vector<char> buf(kCopyChunk);
            // Counts octets up to `size` instead of waiting for the end of the stream: the sender
            // keeps its socket open until it has the reply, so waiting for a close would block
            // both sides.
            for (uint64_t got = 0; got < size;) {
                ssize_t n = recv(c.Fd(), buf.data(), buf.size(), 0);
                if (n <= 0 || write(out, buf.data(), static_cast<size_t>(n)) != n)
                    break;
                got += static_cast<uint64_t>(n);
            }
            close(out);
        }
        c.Send("k");
    });
    int s = harness::ConnectTo(kLoopbackPort);
    int fd = open(path.c_str(), O_RDONLY);
    std::vector<char> buf(kCopyChunk);
    auto start = Clock::now();
    for (ssize_t n; (n = read(fd, buf.data(), buf.size())) > 0;)
        if (send(s, buf.data(), static_cast<size_t>(n), MSG_NOSIGNAL) != n)
            break;
    // Waits for the sink's octet, so the time covers receiving and writing the data, not just
    // handing it to the socket buffers.
    char k;
    recv(s, &k, 1, 0);
    double t = Seconds(start);
    close(fd);
    close(s);
    return t;
}

// Runs `client` on `count` threads at once, so it must bear concurrent calls. The time runs from
// before the first thread starts until `printed` reaches `expect`. The limit is looked at only
// after every client has returned, so slow clients can push the result past it.
double Crowd(int count, const std::function<bool()>& client, const std::function<uint64_t()>& printed,
             uint64_t expect, double limitSeconds, int& failed)
{
    auto start = Clock::now();
    std::atomic<int> failures {0};
    std::vector<std::thread> clients;
    for (int i = 0; i < count; ++i)
        clients.emplace_back([&] {
            if (!client())
                ++failures;
        });
    for (auto& one : clients)
        one.join();
    while (printed() < expect && Seconds(start) < limitSeconds)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    failed = failures;
    return Seconds(start);
}

double LprCrowd(int count, const std::string& file, const std::string& queue, int port, uint64_t expect,
                const std::function<uint64_t()>& printed)
{
    std::atomic<bool> shown {false};
    auto lpr = [&] {
        harness::RunOptions options;
        options.timeoutms = kCrowdClientMs;
        harness::RunResult sent = harness::RunLprng("lpr", queue, {"-l", file}, options, port, false);
        // exchange returns the flag's former value, so of several clients failing at once just one
        // prints its output.
        if (sent.status != 0 && !shown.exchange(true))
            std::printf("  (lpr to port %d: %s%s)\n", port, sent.out.c_str(), sent.err.c_str());
        return sent.status == 0;
    };
    int failed = 0;
    double seconds = Crowd(count, lpr, printed, expect, kCrowdLimitSeconds, failed);
    if (failed > 0)
        std::printf("  (%d lpr clients failed)\n", failed);
    return seconds;
}

bool EnterNetworkBesideLprng(const char* program)
{
    if (!harness::LprngMissing().empty()) {
        std::fprintf(stderr, "%s: LPRng is not available: %s\n", program, harness::LprngMissing().c_str());
        return false;
    }
    return EnterNetwork(program);
}

std::unique_ptr<harness::Process> StartVant(const harness::Machine& machine)
{
    harness::RunOptions options;
    options.env = machine.Env();
    options.timeoutms = kVantLimitMs;
    auto vant = std::make_unique<harness::Process>(std::vector<std::string> {harness::Bin("vant"), "-c", "-b"}, options);
    harness::WaitForListener(515);
    return vant;
}

bool SendWholeJob(const std::string& printer, const std::string& name, const std::string& data, int waitMs)
{
    const std::string control = "Hbench\nPbench\nN" + name + "\nldfA001bench\n";
    // Sent in one go without waiting between steps: the queue command, the control file, then the
    // data file. Each length must match its contents: for the name "wait7" the control file is 7 +
    // 7 + 7 + 13 = 34 octets. The zero octet ending each file is built with a count, since a "\0"
    // literal would append nothing.
    const std::string script = "\x02" + printer + "\n\x02" + std::to_string(control.size()) + " cfA001bench\n" + control +
                               std::string(1, '\0') + "\x03" + std::to_string(data.size()) + " dfA001bench\n" + data +
                               std::string(1, '\0');
    harness::Conn c(harness::ConnectTo(515));
    // Five zero octets acknowledge the queue command and, for each of the two files, its header
    // and its contents. A refusal in any step or a reply cut short by `waitMs` fails the
    // comparison.
    return c.Fd() >= 0 && c.Send(script) && c.ReadN(5, waitMs) == std::string(5, '\0');
}

}  // namespace bench
