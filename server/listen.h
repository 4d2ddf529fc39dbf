// The server's accept loop: one connection after another on the listening socket.
#pragma once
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

// Accepts connections on `s` and serves each with vant as `settings` say, until the listening
// socket fails. Returns the exit status 5 after "Accept()" and the error on standard error.
int AcceptLoop(int s, const ServerSettings& settings);
