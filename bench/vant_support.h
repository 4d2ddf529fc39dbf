// What the vant benchmarks share: a vant server on a machine folder whose LPT1 is a device
// file and whose spool is in the folder, a job sent by the kest program and timed until its
// last octet is on the device, and the peak memory of its workers.
#pragma once
#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "bench_support.h"
#include "harness.h"

namespace vantbench {

// The machine's profile: LPT1 is the device file out/lpt1.prn, the spool is spool/.
inline const std::string kProfile = "[DEVICES]\nLPT1=out/lpt1.prn\n[SPOOLER]\nDirectory=spool\n";

// One vant server for the machine, started with -c -b (only the data is printed).
struct Server {
    pid_t pid = -1;
    explicit Server(const harness::Machine& machine)
    {
        pid = fork();
        if (pid == 0) {
            setenv("ETC", machine.Etc().c_str(), 1);
            int null = open("/dev/null", O_WRONLY);
            dup2(null, 1);
            execl(harness::Bin("vant").c_str(), "vant", "-c", "-b", nullptr);
            _exit(127);
        }
        harness::WaitForListener(515);
    }
    ~Server()
    {
        kill(pid, SIGTERM);
        waitpid(pid, nullptr, 0);
    }
};

// Runs kest with `args` (its standard output to /dev/null), started as a shell starts it: fork
// and exec; waits for its end, then until the device file `device` holds `expect` octets more
// (looking every `lookUs` microseconds, at most 600 s). Returns the seconds from kest's start.
inline double KestUntilPrinted(const harness::Machine& machine, const std::vector<std::string>& args,
                               const std::string& device, uint64_t expect, int lookUs = 200)
{
    const uint64_t before = bench::FileSize(device);
    const std::string program = harness::Bin("kest");
    std::vector<char*> argv {const_cast<char*>("kest")};
    for (const std::string& arg : args)
        argv.push_back(const_cast<char*>(arg.c_str()));
    argv.push_back(nullptr);
    auto start = bench::Clock::now();
    pid_t pid = fork();
    if (pid == 0) {
        setenv("ETC", machine.Etc().c_str(), 1);
        int null = open("/dev/null", O_WRONLY);
        dup2(null, 1);
        execv(program.c_str(), argv.data());
        _exit(127);
    }
    waitpid(pid, nullptr, 0);
    while (bench::FileSize(device) < before + expect && bench::Seconds(start) < 600)
        std::this_thread::sleep_for(std::chrono::microseconds(lookUs));
    return bench::Seconds(start);
}

// Sends `path` with kest (binary with -b) to LPT1 and waits until `expect` octets are on the
// device file `device`. Returns the seconds from kest's start to the last octet.
inline double PrintThrough(const harness::Machine& machine, const std::string& path, bool binary,
                           const std::string& device, uint64_t expect)
{
    return KestUntilPrinted(machine, {"-n", binary ? "-b" : "-n", "-pLPT1", "-s127.0.0.1", path}, device, expect);
}

// The highest peak resident memory (VmHWM) of any worker of vant `pid` while it lives: its
// children are looked at every millisecond from a thread of its own until Stop().
class WorkerPeak {
public:
    explicit WorkerPeak(pid_t pid)
        : thread_([this, pid] {
              while (!stop_) {
                  std::ifstream children("/proc/" + std::to_string(pid) + "/task/" + std::to_string(pid) + "/children");
                  for (pid_t child; children >> child;)
                      peak_ = std::max(peak_.load(), bench::PeakKiB(child));
                  std::this_thread::sleep_for(std::chrono::milliseconds(1));
              }
          })
    {
    }
    ~WorkerPeak() { Stop(); }
    // Stops looking. Returns the highest peak seen in KiB (0: no worker seen).
    long Stop()
    {
        stop_ = true;
        if (thread_.joinable())
            thread_.join();
        return peak_;
    }

private:
    std::atomic<bool> stop_ {false};
    std::atomic<long> peak_ {0};
    std::thread thread_;
};

}  // namespace vantbench
