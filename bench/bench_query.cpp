// glim's copy of a long answer, in a private network of its own: a server on port 515 sends an
// answer of N MiB in 64 KiB pieces and closes; glim copies it to /dev/null. Shown beside a
// plain loopback copy of the same bytes in 64 KiB reads (medians of 5, in turn), with
// glim's peak memory for a 1 MiB and an N MiB answer (the answer is never held whole, so the
// two must be alike).
// Run: build/bin/bench_query [MiB]
#include <fcntl.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "bench_support.h"
#include "harness.h"

namespace {

using bench::Clock;
using bench::Seconds;

constexpr size_t kPiece = 64 * 1024;

// A server that reads the request line, sends `mib` MiB of report text and closes.
harness::ScriptedServer::Script Answer(const uint64_t& mib)
{
    return [&mib](harness::Conn& c) {
        c.ReadLine();
        std::string piece(kPiece, 'r');
        for (size_t i = 63; i < piece.size(); i += 64)
            piece[i] = '\n';
        for (uint64_t sent = 0; sent < (mib << 20); sent += kPiece)
            if (!c.Send(piece))
                return;
    };
}

struct GlimRun {
    double seconds;
    int status;
    long peakkib;
};

// Runs glim against the local server with its output to /dev/null.
GlimRun RunGlim(const harness::Machine& machine)
{
    auto start = Clock::now();
    pid_t pid = fork();
    if (pid == 0) {
        int null = open("/dev/null", O_WRONLY);
        dup2(null, 1);
        setenv("ETC", machine.Etc().c_str(), 1);
        execl(harness::Bin("glim").c_str(), "glim", "-l", "-praw", "-s127.0.0.1", nullptr);
        _exit(127);
    }
    int status = 0;
    rusage usage {};
    wait4(pid, &status, 0, &usage);
    return {Seconds(start), WIFEXITED(status) ? WEXITSTATUS(status) : -1, usage.ru_maxrss};
}

// The same bytes through a plain loopback connection, read in pieces of `chunk` and dropped.
double PlainCopy(const uint64_t& mib, size_t chunk)
{
    harness::ScriptedServer source(5150, Answer(mib));
    int s = harness::ConnectTo(5150);
    auto start = Clock::now();
    send(s, "\n", 1, 0);
    std::vector<char> buf(chunk);
    while (recv(s, buf.data(), buf.size(), 0) > 0) {
    }
    double t = Seconds(start);
    close(s);
    return t;
}

}  // namespace

int main(int argc, char** argv)
{
    if (!bench::EnterNetwork("bench_query"))
        return 1;
    const uint64_t large = argc > 1 ? std::strtoull(argv[1], nullptr, 10) : 200;
    harness::Machine machine;
    uint64_t mib = 1;
    harness::ScriptedServer server(515, Answer(mib));

    GlimRun small = RunGlim(machine);
    mib = large;
    std::vector<double> glimTimes, copyTimes;
    GlimRun big {};
    for (int run = 0; run < 5; ++run) {
        big = RunGlim(machine);
        glimTimes.push_back(big.seconds);
        copyTimes.push_back(PlainCopy(mib, kPiece));
    }
    double glimTime = bench::Median(glimTimes);
    double copyTime = bench::Median(copyTimes);

    std::printf("answer of %llu MiB, medians of 5\n", static_cast<unsigned long long>(large));
    std::printf("glim to /dev/null:   %8.1f MiB/s  (%.3f s, exit %d, peak memory %ld KiB)\n",
                static_cast<double>(large) / glimTime, glimTime, big.status, big.peakkib);
    std::printf("plain loopback copy: %8.1f MiB/s  (%.3f s, 64 KiB reads)\n", static_cast<double>(large) / copyTime,
                copyTime);
    std::printf("glim / plain copy:   %8.2f x  (goal at least 0.8 x)\n", copyTime / glimTime);
    std::printf("glim, 1 MiB answer:  peak memory %ld KiB (exit %d)\n", small.peakkib, small.status);
    return 0;
}
