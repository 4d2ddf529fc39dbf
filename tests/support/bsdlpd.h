// BSD's lpd (Debian package `lpr`) as an independent print server for tests. The package is
// never installed (its lpd would take the machine's /usr/sbin/lpd from LPRng): it is fetched
// with `apt-get download` and unpacked with `dpkg -x` into the build folder's peer cache, the
// one scripts/peers.sh uses. The server runs in the calling test's private network, in a mount
// namespace of the test process where a copy of /etc (with its printcap and hosts.lpd) lies
// over /etc and an empty /run takes its pid file and socket, and in a process namespace of its
// own, so that stopping it ends every process it started. Its one queue `lp` spools in a
// folder of the test and prints to a file.
#pragma once
#include <memory>
#include <string>
#include <vector>

#include "harness.h"

namespace harness {

// The folder BSD's lpd is unpacked into, fetched when it is not there yet. Returns it, or ""
// with `why` set when it cannot be had (no root, no apt-get, no package source).
std::string BsdLpdRoot(std::string& why);

// Skips the current test when BSD's lpd cannot be had.
#define KEST_REQUIRE_BSD_LPD(root)                                    \
    std::string root;                                                 \
    do {                                                              \
        std::string why_;                                             \
        root = ::harness::BsdLpdRoot(why_);                           \
        if (root.empty())                                             \
            GTEST_SKIP() << "BSD's lpd is not available: " << why_;   \
    } while (0)

// BSD's lpd on port 515 of the private network (call EnterPrivateNetwork first), with the
// queue `lp` (also named `LPT1`), which prints every job to Output(). With `held`, printing is
// disabled from the start: the queue keeps what it receives until Release(). It takes clients
// from 127.0.0.1 and ::1 on any reserved port (512-1023). Stopped, with everything it started,
// when destroyed.
struct BsdLpdServer {
    BsdLpdServer(const std::string& root, bool held);
    ~BsdLpdServer();
    BsdLpdServer(const BsdLpdServer&) = delete;
    BsdLpdServer& operator=(const BsdLpdServer&) = delete;

    bool Started() const { return error.empty(); }
    const std::string& Error() const { return error; }
    // The queue's spool folder (control files cf..., data files df...).
    std::string Spool() const { return dir.Path("spool"); }
    // The file the queue prints to.
    std::string Output() const { return dir.Path("printed"); }
    // The names in the spool folder that begin with `prefix` ("cf", "df").
    std::vector<std::string> Spooled(const std::string& prefix) const;
    // Enables printing of the held queue, once no try of lpd's to print holds the queue's lock,
    // and starts lpd afresh on it, which prints what the queue holds (again, a few times, until
    // a printer starts). Returns lpq's listing at the start of the printing.
    RunResult Release();
    // The queue's listing (lpq -Plp). Returns lpq's result.
    RunResult Lpq();

    TempDir dir;
    std::string root;
    std::string error;

private:
    // Starts lpd (again), in a process namespace of its own. Sets `error` when it does not
    // listen.
    void Start();
    std::unique_ptr<Process> lpd_;
};

}  // namespace harness
