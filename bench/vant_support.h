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

// Sends `path` with kest (binary with -b) to LPT1 and waits until `expect` octets are on the
// device file `device`. Returns the seconds from kest's start to the last octet.
inline double PrintThrough(const harness::Machine& machine, const std::string& path, bool binary,
                           const std::string& device, uint64_t expect)
{
    uint64_t before = bench::FileSize(device);
    auto start = bench::Clock::now();
    pid_t pid = fork();
    if (pid == 0) {
        setenv("ETC", machine.Etc().c_str(), 1);
        int null = open("/dev/null", O_WRONLY);
        dup2(null, 1);
        execl(harness::Bin("kest").c_str(), "kest", "-n", binary ? "-b" : "-n", "-pLPT1", "-s127.0.0.1", path.c_str(),
              nullptr);
        _exit(127);
    }
    waitpid(pid, nullptr, 0);
    while (bench::FileSize(device) < before + expect && bench::Seconds(start) < 600)
        std::this_thread::sleep_for(std::chrono::microseconds(200));
    return bench::Seconds(start);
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
