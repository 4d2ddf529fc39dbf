// kest's throughput and latency on loopback, in a private network of its own:
// - a 200 MiB file sent by the kest program to a local sink server, beside a plain loopback
//   copy of the same file's bytes, with kest's peak memory (it must not grow with the file);
// - one 1 KiB job, from the start of the exchange to the server's last acknowledgement.
// Run: build/bin/bench_kest [MiB]
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "bench_support.h"
#include "harness.h"
#include "submit/sendfile.h"
#include "submit/settings.h"
#include "submit/submit.h"

namespace {

using bench::Clock;
using bench::Seconds;

// A sink that acknowledges a receive-job exchange and drops the data.
harness::ScriptedServer::Script Sink()
{
    return [](harness::Conn& c) {
        if (c.ReadLine().empty())
            return;
        c.Send(std::string(1, '\0'));
        for (;;) {
            std::string line = c.ReadLine();
            if (line.size() < 2)
                return;
            c.Send(std::string(1, '\0'));
            uint64_t count = std::strtoull(line.c_str() + 1, nullptr, 10);
            c.Discard(count + 1, 60000);
            c.Send(std::string(1, '\0'));
        }
    };
}

}  // namespace

int main(int argc, char** argv)
{
    if (!bench::EnterNetwork("bench_kest"))
        return 1;
    const uint64_t mib = argc > 1 ? std::strtoull(argv[1], nullptr, 10) : 200;
    const uint64_t size = mib << 20;
    harness::Machine machine;
    const std::string path = machine.dir.Path("big");
    if (!bench::MakeFile(path, mib)) {
        std::fprintf(stderr, "bench_kest: cannot write %s\n", path.c_str());
        return 1;
    }
    harness::ScriptedServer sink(515, Sink());

    // The kest program on the whole file.
    harness::RunOptions options;
    options.env = machine.Env();
    options.timeoutms = 600000;
    auto start = Clock::now();
    pid_t pid = fork();
    if (pid == 0) {
        setenv("ETC", machine.Etc().c_str(), 1);
        execl(harness::Bin("kest").c_str(), "kest", "-n", "-praw", "-s127.0.0.1", path.c_str(), nullptr);
        _exit(127);
    }
    int status = 0;
    rusage usage {};
    wait4(pid, &status, 0, &usage);
    double kesttime = Seconds(start);
    double copytime = bench::LoopbackCopy(path, size);

    std::printf("file of %llu MiB\n", static_cast<unsigned long long>(mib));
    std::printf("kest to a local server: %8.1f MiB/s  (%.3f s, exit %d, peak memory %ld KiB)\n",
                static_cast<double>(mib) / kesttime, kesttime, WEXITSTATUS(status), usage.ru_maxrss);
    std::printf("plain loopback copy:    %8.1f MiB/s  (%.3f s)\n", static_cast<double>(mib) / copytime, copytime);

    // One 1 KiB job, in-process: the exchange from its start to the last acknowledgement.
    setenv("ETC", machine.Etc().c_str(), 1);
    const std::string small = machine.dir.Write("small", std::string(1024, 'y'));
    SubmitSettings settings;
    settings.printer = "raw";
    settings.server = "127.0.0.1";
    settings.user = "bench";
    settings.quiet = true;
    SubmitState state;
    StandardOutputConsole console;
    const int rounds = 20;
    double best = 1e9, total = 0;
    for (int i = 0; i < rounds; ++i) {
        auto t = Clock::now();
        FileSource source(small, "small");
        uint16_t rc = kest(settings, state, source, console, "small", 1024);
        double s = Seconds(t);
        if (rc != KEST_OK)
            std::printf("1 KiB job failed with status 0x%x\n", rc);
        best = std::min(best, s);
        total += s;
    }
    std::printf("one 1 KiB job:          %8.2f ms mean, %.2f ms best (%d jobs)\n", total / rounds * 1000,
                best * 1000, rounds);
    return 0;
}
