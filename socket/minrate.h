// The socket layer's minimum-rate rule: setting it (setminimumrate, which socket.h brings to
// the layer's users), which sockets have one, and the receive that keeps to it.
#pragma once
#include <chrono>
#include <cstddef>

namespace sock {

// Sets a minimum rate for the connection `s`: from `graceMs` after this call on, a receive that
// finds nothing waiting fails (errno ETIMEDOUT) once the connection has averaged fewer than
// `octetsPerSecond` octets a second since this call, and no receive waits past that moment.
// A rate of 0 removes the rule. Returns 0.
int setminimumrate(int s, unsigned octetsPerSecond, unsigned graceMs);
// Waits until a receive on `s` would find octets (or the close) waiting, as long as a receive
// would wait: at most its receive limit, and never past the moment it breaks its minimum rate.
// For reads that bypass recv (splice). Returns 0, or -1 (errno EAGAIN for the receive limit,
// ETIMEDOUT for the minimum rate).
int waitreadable(int s);
// True when `s` has a minimum-rate rule.
bool HasMinimumRate(int s);
// Receives up to `len` octets on `s` as recv does, but a wait for octets ends at the socket's
// receive limit or at the moment the rule is broken, whichever comes first. Returns the count,
// 0 when the peer has closed, or -1 (errno EAGAIN for the receive limit, ETIMEDOUT for the
// rule, else the system's error).
long RecvAtMinimumRate(int s, void* buf, size_t len, int flags);
// Drops the rule of `s` (it is being closed).
void ForgetMinimumRate(int s);
// Waits until octets (or the close) wait on `s`: at most until `limit` after `waitStart` (no
// limit when zero), and never past the moment `s` breaks its minimum rate, if it has one.
// Returns 0, or -1 (errno EAGAIN for the limit, ETIMEDOUT for the rate, else the system's).
int WaitForOctets(int s, std::chrono::milliseconds limit, std::chrono::steady_clock::time_point waitStart);

}  // namespace sock
