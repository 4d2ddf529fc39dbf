// The server's workers: the processes that serve the connections the accept loop
// (server/listen) takes. A worker pool is a small interface, so that the way workers come to be
// is one choice behind it; the pool has a child process for each accepted connection, started
// ahead of it, at most ServerSettings::workers at a time, each with its slot in the job memory pool. A
// worker that crashes or runs out of memory ends its own connection only, and the console says
// what happened. A stop (SIGTERM, SIGINT) reaches every worker: each drops a job it is
// receiving at once (nothing of it is printed) and stops a job it is printing between parts.
#pragma once
#include <memory>
#include <string>
#include <vector>

#include "platform/process.h"
#include "server/settings.h"

// The workers that serve accepted connections, as the accept loop sees them.
class WorkerPool {
public:
    virtual ~WorkerPool() = default;
    // Takes back every worker that has ended, with the console's line for those that failed.
    virtual void Reap() = 0;
    // True when a worker can take one more connection now.
    virtual bool HasRoom() const = 0;
    // Hands the accepted connection `ns` to a worker; the caller closes its own descriptor
    // afterwards. Returns false when no worker could take it (its message on the console).
    virtual bool Serve(int ns) = 0;
    // Stops every worker (as a stop signal does) and waits until each has ended.
    virtual void Stop() = 0;
};

// How many workers wait ready for the next connections, and the name each shows meanwhile (it
// takes back the server's name with its connection).
constexpr size_t kSpareWorkers = 2;
constexpr const char* kSpareWorkerName = "vant (spare)";

// The pool for the accept loop on the listening `sockets` (which no worker keeps open), as
// `settings` say: one child process per connection, kSpareWorkers of them started ahead. Maps the shared job memory before its first
// worker. Returns it.
std::unique_ptr<WorkerPool> MakeWorkerPool(const std::vector<int>& sockets, const ServerSettings& settings);

// The console's line about a worker that ended as `end` tells. Returns it, or "" for a worker
// that ended as it should (status 0, or ended by the server's own stop).
std::string WorkerEndReport(const ChildEnd& end);

// Runs in a worker (or in a process started for one inherited connection): serves `ns` with vant.
// Returns the exit status: 0, or 9 when memory ran out (with its message).
int ServeOneConnection(int ns, const ServerSettings& settings);
