// Helpers shared by the benchmarks: timing and the median of runs, file sizes, a test file of
// text lines, a process's peak and present memory, entering the private network, a plain
// loopback copy to compare against, and a crowd of clients at once.
#pragma once
#include <sys/types.h>

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace harness {
struct Machine;
class Process;
}  // namespace harness

namespace bench {

using Clock = std::chrono::steady_clock;

// Returns the seconds elapsed since `since`.
double Seconds(Clock::time_point since);

// Returns the median of `values` (the upper one of an even count); `values` is not empty.
double Median(std::vector<double> values);

// Returns the size of the file `path` in octets, or 0 when it does not exist.
uint64_t FileSize(const std::string& path);

// Writes `mib` MiB of 64-octet text lines (63 'x' and a LF) to `path`. Returns true on success.
bool MakeFile(const std::string& path, uint64_t mib);

// Returns the peak resident memory of process `pid` in KiB (VmHWM), or -1 when unreadable.
long PeakKiB(pid_t pid);
// Returns the present resident memory of process `pid` in KiB (VmRSS), or -1 when unreadable.
long ResidentKiB(pid_t pid);

// Moves this process into a private network. Returns true when it did; otherwise prints
// "<program>: no private network: <why>" on standard error and returns false.
bool EnterNetwork(const char* program);

// Checks that LPRng is there, then enters a private network. Returns true when both held;
// otherwise prints why on standard error, naming `program`, and returns false.
bool EnterNetworkBesideLprng(const char* program);

// Starts `vant -c -b` (only the data printed) with the profile of `machine` and waits until it
// listens on 515. Returns the running process.
std::unique_ptr<harness::Process> StartVant(const harness::Machine& machine);

// Copies the file `path` (`size` octets) through a loopback connection to a sink thread, which
// writes the octets to the file `target`, or drops them when `target` is empty. Returns the
// seconds from the first octet read to the sink's acknowledgement of the last.
double LoopbackCopy(const std::string& path, uint64_t size, const std::string& target = "");

// Runs `client` on `count` threads at once and waits for them all, then until `printed()`
// reaches `expect` (at most `limitSeconds` from the start). `client` returns true when it
// succeeded; the failed ones are counted into `failed`. Returns the seconds from the start.
double Crowd(int count, const std::function<bool()>& client, const std::function<uint64_t()>& printed,
             uint64_t expect, double limitSeconds, int& failed);

// Runs `count` LPRng lpr at once, each sending `file` literally to `queue` on `port` from any
// free port (the eleven reserved ones would make the rest wait), then waits until `printed()`
// reports at least `expect` octets. Returns the seconds from the start.
double LprCrowd(int count, const std::string& file, const std::string& queue, int port, uint64_t expect,
                const std::function<uint64_t()>& printed);

// Sends a job named `name` with data `data` to `printer` on 127.0.0.1:515 as one receive-job
// exchange in one piece (command, control file, data file) on a connection of its own, and
// reads its five acknowledgements, each within `waitMs`. Returns true when all were 0x00.
bool SendWholeJob(const std::string& printer, const std::string& name, const std::string& data, int waitMs);

}  // namespace bench
