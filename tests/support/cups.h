// CUPS (Debian package `cups-daemon`) as the system spooler for tests: a private cupsd of the
// test's own, with its own configuration folder (ServerRoot), spool, cache, state and log
// folders, its own domain socket and a loopback port of the test's private network. Its queues
// are raw queues whose device is a small backend of the test's own that appends every job's
// data to a file the test reads. Nothing of the machine's /etc/cups, /var/spool/cups or its
// cupsd is used or changed; the programs under test find this cupsd through CUPS_SERVER.
#pragma once
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "harness.h"

namespace harness {

// Returns "" when cupsd and libcups are there and the test may start cupsd (root), else
// what is missing.
std::string CupsMissing();

// Skips the current test when no private cupsd can be started.
#define KEST_REQUIRE_CUPS()                                          \
    do {                                                             \
        std::string missing_ = ::harness::CupsMissing();             \
        if (!missing_.empty())                                       \
            GTEST_SKIP() << "CUPS is not available: " << missing_;   \
    } while (0)

// The folder Debian's package `cups` is unpacked into (its cups-lpd and lpd backend, never
// installed: it needs cups-client, which conflicts with LPRng), fetched when it is not there
// yet. Returns it, or "" with `why` set when it cannot be had.
std::string CupsPeersRoot(std::string& why);

// Skips the current test when CUPS's cups-lpd and lpd backend cannot be had. Call it before
// the private network hides the package source.
#define KEST_REQUIRE_CUPS_PEERS(root)                                              \
    std::string root;                                                              \
    do {                                                                           \
        std::string why_;                                                          \
        root = ::harness::CupsPeersRoot(why_);                                     \
        if (root.empty())                                                          \
            GTEST_SKIP() << "CUPS's cups-lpd and lpd backend are not available: " << why_; \
    } while (0)

// One raw queue of the private cupsd (its make and model: "Local Raw Printer").
struct CupsQueue {
    std::string name;
    bool stopped = false;    // holds its jobs until started
    bool accepting = true;   // takes new jobs
    bool shared = false;     // offered to other machines (cups-lpd serves only such queues)
};

// What cupsd tells of one job.
struct CupsJob {
    int id = 0;
    std::string queue;
    std::string title;
    std::string user;
    std::string format;
    int kilobytes = 0;
    int state = 0;  // IPP job-state: 3 pending ... 9 completed
};

// The policy a server has unless told otherwise: everyone may do everything, except that a
// job is cancelled only by its owner or the system (as in Debian's cupsd.conf).
std::string DefaultCupsPolicy();

// A private cupsd listening on its socket and on 127.0.0.1:`port` of the calling test's private
// network (call EnterPrivateNetwork first). Stopped, and its jobs' programs with it, when
// destroyed.
struct CupsServer {
    explicit CupsServer(std::vector<CupsQueue> queues = {{"rawq"}}, int port = 631,
                        const std::string& policy = DefaultCupsPolicy());
    ~CupsServer();
    CupsServer(const CupsServer&) = delete;
    CupsServer& operator=(const CupsServer&) = delete;

    // True while cupsd runs and answers; when false, Error() says why.
    bool Started() const { return error.empty(); }
    const std::string& Error() const { return error; }

    // Stops cupsd (its jobs stay in its spool). Returns when it has ended.
    void Stop();
    // Starts cupsd again with the same folders. Returns true when it answers in time.
    bool Start();
    // Stops cupsd, removes every job it kept (as a cupsd killed before it wrote its jobs down
    // comes back: without them, giving their numbers again) and starts it again. Returns true
    // when it answers in time.
    bool RestartWithoutJobs();
    // Starts the stopped queue `queue`. Returns true when cupsd did.
    bool Resume(const std::string& queue) const;

    // The environment that leads a CUPS client (libcups) to this cupsd and nowhere else.
    std::vector<std::string> Env() const;
    // Sets that environment in this process (for its libcups and the programs it starts), and
    // makes libcups forget a server it used before.
    void UseInThisProcess() const;
    std::string Socket() const { return dir.Path("cups.sock"); }

    // The octets the queue's device has received so far.
    std::string Printed(const std::string& queue) const;
    // Waits until the device has received at least `size` octets and cupsd has no job left
    // to print (or time runs out). Returns what it has received.
    std::string WaitForPrinted(const std::string& queue, size_t size, int timeoutms = kWaitMs) const;

    // The jobs cupsd knows: those not completed, or all of them. Empty when it cannot be asked.
    std::vector<CupsJob> Jobs(bool all = false) const;
    // Waits until exactly `n` jobs are not completed. Returns true when so in time.
    bool WaitForActiveJobs(size_t n, int timeoutms = kWaitMs) const;

    // cupsd's error log and output, for failure messages.
    std::string Log() const;

    TempDir dir;  // etc/ (ServerRoot), client/, bin/ (ServerBin), spool/, cache/, state/, log/, out/
    int port;
    std::string error;
    std::unique_ptr<Process> cupsd;
};

// CUPS's cups-lpd (under `root`) on 127.0.0.1:`port`, started for each connection as inetd
// does, handing the jobs it takes to `cups` (which serves only its shared queues to it). Its
// programs are ended when destroyed.
struct CupsLpd {
    CupsLpd(const std::string& root, const CupsServer& cups, int port);
    ~CupsLpd();
    CupsLpd(const CupsLpd&) = delete;
    CupsLpd& operator=(const CupsLpd&) = delete;

    bool Listening() const { return server_->Listening(); }

private:
    std::string program_;
    std::vector<std::string> env_;  // this process's environment with the way to `cups`
    std::vector<pid_t> pids_;
    std::optional<ScriptedServer> server_;
};

}  // namespace harness
