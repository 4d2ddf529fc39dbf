// The one connection glim and zorp make: the server looked up, the printer service, a socket
// bound to a reserved local port, one connect. Each failure is reported here and mapped to
// the programs' exit status.
#pragma once
#include <string>

#include "socket/owned.h"

// Exit statuses of glim and zorp.
constexpr int kExitDone = 0;         // the answer was copied and the connection closed
constexpr int kExitUsage = 1;        // an unknown option, a missing value, or no printer service
constexpr int kExitNoServer = 2;     // the server's name is unknown, or no reserved port
constexpr int kExitNoSocket = 3;     // the socket cannot be created
constexpr int kExitConnection = 4;   // the connection failed (or broke during the exchange)
constexpr int kExitOutput = 5;       // the answer could not be written to standard output

// How long the request may take to go out, and the server stay silent while the answer is
// due, before the connection counts as failed. (A connect may take sock::kConnectTimeoutMs.)
constexpr unsigned kExchangeWaitMs = 60 * 1000;
// How long the whole answer may take from the request on: a server that streams without end,
// or trickles, is cut off then.
constexpr unsigned kAnswerLimitMinutes = 5;
constexpr unsigned kAnswerLimitMs = kAnswerLimitMinutes * 60 * 1000;

// Connects to the printer service of `server` (dotted decimal, else a host name) from the
// first free reserved port. Returns kExitDone with `*s` the connected socket, else the exit
// status after printing why on standard error (no socket is left open).
int OpenServerConnection(const std::string& server, sock::Socket* s);
