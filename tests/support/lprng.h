// LPRng (Debian package `lprng`) as an independent print server and client for tests: its
// lpd on a port of the test's private network, with a throw-away configuration, spool and
// printer output files, and its lpr/lpq/lprm aimed at any 127.0.0.1 port. Nothing on the
// machine's /etc or /var is used or changed: each LPRng program runs in a mount namespace of
// its own where a private configuration folder is laid over /etc/lprng.
#pragma once
#include <cstddef>
#include <memory>
#include <string>
#include <vector>

#include "harness.h"

namespace harness {

// Returns "" when LPRng's lpd and clients (and the unshare/mount tools they are started
// with) are installed, else what is missing.
std::string LprngMissing();

// Skips the current test when LPRng is not installed. Use it before
// KEST_REQUIRE_PRIVATE_NETWORK (which may make a non-root process root of its own namespace).
#define KEST_REQUIRE_LPRNG()                                         \
    do {                                                             \
        std::string missing_ = ::harness::LprngMissing();            \
        if (!missing_.empty())                                       \
            GTEST_SKIP() << "LPRng is not available: " << missing_;  \
    } while (0)

// One print queue of the LPRng server. Its printer is a file: everything the queue prints is
// appended to it. A held queue keeps every job it receives (auto-hold) until it is removed. A
// forwarding queue (`remote`, as printcap's lp=queue@host%port) sends its jobs on instead.
struct LprngQueue {
    std::string name;
    bool hold = false;
    std::string remote = {};
    std::string options = {};  // more printcap fields, ":done_jobs=5" (printed jobs kept for lpc redo)
};

// The queues a server has unless told otherwise: "lp" prints at once, "held" keeps its jobs.
std::vector<LprngQueue> DefaultLprngQueues();

// The permissions a server has unless told otherwise (lpd.perms text): every request from
// any host and port is accepted, except queue control (lpc) by anyone but root, and a removal
// takes only jobs whose owner (P line) is exactly the requesting agent, or any job when the
// agent is "root". LPRng removes the
// first such job when the request names no job, every such job for "all"; an agent
// "user@host" owns nothing.
std::string DefaultLprngPerms();

// LPRng's lpd in the foreground, listening on `port` (all addresses) of the calling test's
// private network; call EnterPrivateNetwork first. Stopped, and everything it started killed,
// when destroyed.
struct LprngServer {
    explicit LprngServer(std::vector<LprngQueue> queues = DefaultLprngQueues(), int port = 515,
                         const std::string& perms = DefaultLprngPerms());
    ~LprngServer();
    LprngServer(const LprngServer&) = delete;
    LprngServer& operator=(const LprngServer&) = delete;

    // True once lpd listens; when false, Error() says why.
    bool Started() const { return error.empty(); }
    const std::string& Error() const { return error; }

    // The octets the queue's printer has written so far.
    std::string Printed(const std::string& queue) const;
    // Waits until the printer has written at least `size` octets and the queue holds no job
    // any more (or time runs out). Returns what it has written.
    std::string WaitForPrinted(const std::string& queue, size_t size, int timeoutms = kWaitMs) const;
    // Number of jobs waiting in the queue's spool folder.
    size_t Spooled(const std::string& queue) const;
    // Waits until exactly `n` jobs wait in the queue. Returns true when they do in time.
    bool WaitForSpooled(const std::string& queue, size_t n, int timeoutms = kWaitMs) const;

    // lpd's log and console output, for failure messages.
    std::string Log() const;

    std::string SpoolDir(const std::string& queue) const { return dir.Path("spool/" + queue); }
    std::string OutputFile(const std::string& queue) const { return dir.Path("out/" + queue); }

    TempDir dir;  // etc/ (laid over /etc/lprng), printcap, spool/<queue>, out/<queue>, lpd.log
    int port;
    std::vector<LprngQueue> queues;
    std::string error;
    std::unique_ptr<Process> lpd;
};

// Runs LPRng's client `program` ("lpr", "lpq", "lprm" or "lpc") for `queue` on 127.0.0.1:`port`
// (as -P queue@127.0.0.1%port, placed before `args`) with a throw-away client configuration:
// no local socket, requests from the reserved ports 721-731, one second between connection
// attempts, 2 s for a silent peer (lpr tries three times, so it fails within about 8 s; lpq
// waits for the server's close). It runs as root (options.uid must stay 0); lpr's -U names another job owner.
// Without `reservedPorts` it connects from any free port (many clients at once). Returns its result.
RunResult RunLprng(const std::string& program, const std::string& queue, const std::vector<std::string>& args,
                   const RunOptions& options = {}, int port = 515, bool reservedPorts = true);

// Contents for byte-exact print checks: every octet value once, then a pseudo-random stretch,
// `size` octets in all (at least 256). Returns the same text for the same size.
std::string OctetPattern(size_t size);

}  // namespace harness
