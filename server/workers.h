// The server's workers: the processes that serve the connections of the listening sockets. A
// worker pool is a small interface, so that the way workers come to be is one choice behind it;
// the pool has a child process for each connection, started ahead of it as a spare that takes
// the connection itself, at most ServerSettings::workers at a time, each with its slot in the
// job memory pool. A worker that crashes or runs out of memory ends its own connection only, and
// the console says what happened. A stop (SIGTERM, SIGINT) reaches every worker: each drops a job it is
// receiving at once (nothing of it is printed) and stops a job it is printing between parts.
#pragma once
#include <chrono>
#include <memory>
#include <string>
#include <vector>

#include "server/children.h"
#include "server/settings.h"

// The workers that serve the connections, as the accept loop sees them.
class WorkerPool {
public:
    virtual ~WorkerPool() = default;
    // Takes back the child whose end is `end` when it is one of the pool's workers, with the
    // console's line when it failed while serving. Returns true when it was the pool's.
    virtual bool TakeEnd(const ChildEnd& end) = 0;
    // Starts the spares that are missing.
    virtual void Refill() = 0;
    // The descriptors on which the spares send their news (a connection taken, an accept that
    // failed), for the loop to wait on. Returns them.
    virtual std::vector<int> Waited() const = 0;
    // Takes the news that came on `fd` (one of Waited()). Returns true, or false after
    // "Accept()" and the error when a listening socket failed.
    virtual bool TakeNews(int fd) = 0;
    // Stops every worker (as a stop signal does) and waits until each has ended, killing those
    // still there at `deadline` (EndChildrenBy).
    virtual void Stop(std::chrono::steady_clock::time_point deadline) = 0;
};

// What a spare does after a failed accept.
enum class AcceptFailure {
    Retry,         // the connection went away, or the call was interrupted: accept again
    PauseAndRetry, // descriptors or buffers are exhausted for a moment: pause, then accept again
    Fatal,         // the listening socket itself is unusable: the server ends
};
constexpr unsigned kAcceptPauseMs = 100;

// How a failed accept with `error` (an errno value) is met. Returns the action.
AcceptFailure ClassifyAcceptFailure(int error);

// How many workers wait ready for the next connections, each showing kSpareWorkerName
// meanwhile (it takes back the server's name with its connection).
constexpr size_t kSpareWorkers = 2;

// The pool for the accept loop on the listening `sockets` (which no worker keeps open once it
// has its connection), as `settings` say: one child process per connection, kSpareWorkers of
// them waiting ahead on the sockets. Maps the shared tables before its first worker.
std::unique_ptr<WorkerPool> MakeWorkerPool(const std::vector<int>& sockets, const ServerSettings& settings);

// Runs in a worker (or in a process started for one inherited connection): serves `ns` with vant.
// Returns the exit status: 0, or 9 when memory ran out (with its message).
int ServeOneConnection(int ns, const ServerSettings& settings);
