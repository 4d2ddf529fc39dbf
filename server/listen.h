// The server's listening sockets and its accept loop: the spare workers of the worker pool
// (server/workers) take the connections themselves; the loop keeps the pool filled, lets the
// dispatcher (server/dispatch) start the printers of the devices with queued jobs, and ends
// with the server's stop or a listening socket's failure.
#pragma once
#include <vector>

#include "server/settings.h"
#include "server/workers.h"
#include "socket/address.h"

// Connections waiting for a worker wait in a listen queue this long.
constexpr int kListenBacklog = 128;
// How long a start waits for a port that is in use (EADDRINUSE) before it fails with status 3,
// asking again every kPortTakeOverStepMs: a server killed a moment ago, whose children end with
// it, frees its port within that time.
constexpr unsigned kPortTakeOverMs = 2000;
constexpr unsigned kPortTakeOverStepMs = 10;
// How long a stop waits for the workers and printers before it kills those still there (a
// printer held in a call it cannot leave): with kKilledChildWaitMs, the stop's bound. A printer
// leaves a device's wait, and a device's lock, within kDeviceCancelLookMs of the stop.
constexpr unsigned kStopGraceMs = 3000;

// Opens a socket listening on `address` (its port the printer service's) and adds it to
// `sockets`; an IPv6 socket on every address ("::") of `dualStack` also takes IPv4 clients
// (as IPv4-mapped addresses), any other IPv6 one IPv6 clients only. A port in use is waited
// for up to kPortTakeOverMs. Returns 0, or the exit status after the failed step's message:
// 2 "Socket()", 3 "Bind()", 4 "Listen()".
int ListenOn(const sock::Address& address, bool dualStack, std::vector<int>& sockets);

// Opens the listening socket of the status page at settings.statusAddress. Returns it; -1 when
// Status= is not set, or after the console's line saying why the page cannot be served (a
// server then goes on without it).
int OpenStatusSocket(const ServerSettings& settings);

// The exit status of a server whose listening socket failed.
constexpr int kListenFailedStatus = 5;

// Serves the connections of the listening `sockets` (a connection is taken from whichever has
// one) with the workers of `pool`, as `settings` say, and the status page (Status=) from a
// process of its own (server/statusserver), until a listening socket fails or a stop
// signal comes. Returns the exit status: kListenFailedStatus after "Accept()" and the error on standard
// error, 0 once SIGTERM or SIGINT arrived and every worker and printer has ended (killed when
// still there after kStopGraceMs).
int AcceptLoop(const std::vector<int>& sockets, WorkerPool& pool, const ServerSettings& settings);
// The same with the worker pool `settings` ask for (MakeWorkerPool).
int AcceptLoop(const std::vector<int>& sockets, const ServerSettings& settings);
// The same on one listening socket `s`.
int AcceptLoop(int s, const ServerSettings& settings);
