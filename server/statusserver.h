// The status page's HTTP server, read-only, in a process of its own without privilege
// (platform/privilege): libmicrohttpd parses every request; what reaches the server's code is
// the method and the path (decoded, without its query), which StatusRoute answers from one
// table. Only GET and HEAD are served: "/" the page (server/statuspage), "/status.json" its
// facts (server/statusjson), "/metrics" the metrics for Prometheus (server/metrics); any other
// path is 404, any other method 405. A client whose address
// StatusAccess does not allow is closed before a request is read. Connections at once, per
// address, their time and the memory of a request are bounded by the constants below.
//
// It is a program of its own, vant-status, so that vant never maps the HTTP library: the
// stand-alone server starts it in a child of the role Status (StatusProcess, in its accept
// loop); "vant --serve-status" runs it alone, for the socket unit's form, in which no vant
// outlives its connection. Both serve the same facts, which come from disk.
#pragma once
#include <sys/types.h>

#include <chrono>
#include <sys/socket.h>

#include <cstddef>
#include <memory>
#include <optional>
#include <string_view>

#include "platform/process.h"
#include "server/settings.h"

// Connections served at once, and at once from one address; a further one is closed at once.
constexpr unsigned kStatusConnections = 32;
constexpr unsigned kStatusConnectionsPerAddress = 8;
// A connection that sends or takes nothing for this long is closed.
constexpr unsigned kStatusIdleSeconds = 10;
// The memory one connection's request may take (its request line and header fields); a larger
// request is refused by the library (431, or 414 for the request line).
constexpr size_t kStatusRequestMemory = 16 * 1024;
// Threads answering requests.
constexpr unsigned kStatusThreads = 2;
// One look at the queue answers every request for this long, so that many clients asking at
// once cost the queue one look; and at least kFactsLookShare times as long as the look took, so
// that on a deep queue the page's looks take at most that share of the time.
constexpr unsigned kFactsMaxAgeMs = 1000;
constexpr unsigned kFactsLookShare = 10;
// A status server that ended unexpectedly is started again after this long.
constexpr unsigned kStatusRestartMs = 5000;
// Connections waiting for the server wait in a listen queue this long.
constexpr int kStatusBacklog = 64;

// What the server answers to a request.
enum class StatusResource {
    Page,      // "/": the status page
    Json,      // "/status.json"
    Metrics,   // "/metrics"
    NotFound,  // 404: no such path
    NotAllowed,  // 405: a method other than GET and HEAD (the answer names those in Allow)
};

// The answer to a request of `method` for `path`. Returns it.
StatusResource StatusRoute(std::string_view method, std::string_view path);

struct StatusServer;

// The HTTP server itself, in the process that makes it: it answers on threads of its own until
// it goes. Without a listening socket it serves only the connections handed to it.
class StatusHttp {
public:
    // Serves `listening` (-1: none) as `settings` say; `workersShared` as for ServeStatus.
    StatusHttp(int listening, const ServerSettings& settings, bool workersShared);
    ~StatusHttp();
    StatusHttp(const StatusHttp&) = delete;
    StatusHttp& operator=(const StatusHttp&) = delete;
    // True when the library's server runs.
    bool Started() const { return daemon_ != nullptr; }
    // Hands the connected socket `fd` from `peer` to the server, which owns it from then on.
    // Returns true when it was taken (else it was closed).
    bool AddConnection(int fd, const sockaddr* peer, socklen_t length);

private:
    std::unique_ptr<StatusServer> server_;
    struct MHD_Daemon* daemon_ = nullptr;
};

// Serves the status page on the listening socket `listening` as `settings` say, once this
// process has given up its privilege, until a stop (SIGTERM, SIGINT). `workersShared`: the
// process shares the stand-alone server's worker slots, so the page tells the connections served.
// Returns the exit status: 0 after a stop, 1 when privilege could not be given up or the server
// could not start (the console says why).
int ServeStatus(int listening, const ServerSettings& settings, bool workersShared);

// The options of the status page's program (vant-status): a child of the stand-alone server's,
// given the listening socket as kStatusListeningFd and the worker slots' table as
// kStatusSlotsFd; or the page alone, as "vant --serve-status" serves it.
constexpr const char* kStatusChildOption = "--status-child";
constexpr const char* kServeStatusOption = "--serve-status";
constexpr int kStatusListeningFd = 3;
constexpr int kStatusSlotsFd = 4;

// Runs the status page's program with `option`, handing it `listening` and the worker slots'
// table held by `slots` (both -1: none). Returns only when it could not be run: 1, the console saying why.
int RunStatusProgram(const char* option, int listening, int slots);

// The stand-alone server's status server: a child of the role Status serving the socket it was
// given, started again after kStatusRestartMs when it ends unexpectedly.
class StatusProcess {
public:
    // For the listening socket `listening` (-1: Status= is not set, nothing is served).
    explicit StatusProcess(int listening) : listening_(listening) {}
    // Starts the server when it does not run and is due.
    void StartIfDue();
    // Takes back the server whose end is `end`, with the console's line when it ended
    // unexpectedly. Returns true when it was the status server.
    bool TakeEnd(const ChildEnd& end);
    // Stops the server, killing it when it is still there at `deadline`.
    void Stop(std::chrono::steady_clock::time_point deadline);

private:
    int listening_;
    pid_t pid_ = -1;
    std::chrono::steady_clock::time_point startAt_ {};
};
