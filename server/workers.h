// The server's workers: each accepted connection is served by a child process of its own, at
// most ServerSettings::workers at a time; further connections wait in the listen queue. A
// worker that crashes or runs out of memory ends its own connection only, and the console
// says what happened. SIGTERM and SIGINT stop the server: each worker drops a job it is
// receiving at once (nothing of it is printed) and stops a job it is printing between parts.
#pragma once
#include <string>
#include <vector>

#include "platform/process.h"
#include "server/settings.h"

// The most workers [VANT] Workers= may ask for.
constexpr unsigned kMaxWorkers = 4096;
// The longest the accept loop waits before it looks after its workers again (an accept that
// finds its connection gone waits this long too).
constexpr int kWorkerCheckMs = 1000;

// Reads [VANT] Workers= (1 to kMaxWorkers) of the profile into `settings`. Returns "", or the
// message for a bad value (the setting and the value named; LF-ended).
std::string ReadWorkerSetting(ServerSettings& settings);

// Accepts connections on the listening `sockets` and serves each with vant in a worker of its
// own, as `settings` say. Returns the exit status: 5 after "Accept()" and the error when a
// listening socket fails, 0 once SIGTERM or SIGINT arrived and every worker has ended.
int ServeInWorkers(const std::vector<int>& sockets, const ServerSettings& settings);

// The console's line about a worker that ended as `end` tells. Returns it, or "" for a worker
// that ended as it should (status 0, or ended by the server's own stop).
std::string WorkerEndReport(const ChildEnd& end);

// Runs in a worker (or in a process started for one inherited connection): serves `ns` with vant.
// Returns the exit status: 0, or 9 when memory ran out (with its message).
int ServeOneConnection(int ns, const ServerSettings& settings);
