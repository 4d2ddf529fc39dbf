// The server's accept loop on the listening socket, and how it treats a failed accept.
#pragma once
#include <vector>

#include "server/settings.h"

// What the loop does after a failed accept.
enum class AcceptFailure {
    Retry,         // the connection went away, or the call was interrupted: accept again
    PauseAndRetry, // descriptors or buffers are exhausted for a moment: pause, then accept again
    Fatal,         // the listening socket itself is unusable: the server ends
};
constexpr unsigned kAcceptPauseMs = 100;

// How the accept loop treats a failure with `error` (an errno value). Returns the action.
AcceptFailure ClassifyAcceptFailure(int error);

// Accepts connections on `s` and serves each with vant as `settings` say, each in a worker of its
// own (server/workers), until the listening socket fails or a stop signal comes. Returns the
// exit status: 5 after "Accept()" and the error on standard error, 0 after SIGTERM or SIGINT.
int AcceptLoop(int s, const ServerSettings& settings);
// The same over several listening sockets (one for each Listen= address): a connection is
// taken from whichever has one.
int AcceptLoop(const std::vector<int>& sockets, const ServerSettings& settings);
