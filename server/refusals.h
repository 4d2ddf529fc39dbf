// Refused connections on the console, one line per cause rather than per connection: the first
// refusal of a client address for a cause is said as it comes; further ones of that address and
// cause are counted in a table in memory shared by the server and its workers (mapped before the
// first worker), and the accept loop says now and then how many came, and, once none has come for
// a while, that they ended, with their total. A process without the table (one started for an
// inherited connection) says each refusal.
#pragma once
#include <cstdint>

#include "server/settings.h"
#include "socket/address.h"

// Why a connection was refused.
enum class RefusalCause : uint8_t {
    NotAllowed,      // its address is not in Allow=
    TooManyAtOnce,   // its address has its share of the workers
};

// How many address and cause pairs are summed at once; the refusals of further ones are each
// said on their own.
constexpr unsigned kRefusalRows = 256;

// Maps the table, before the first worker starts (later calls do nothing).
void ShareRefusalTable();

// Says (or counts) the refusal of a connection from `address` for `cause`: the console's
// "Connection from ADDRESS refused: CAUSE." when it is the first of a run.
void SayRefusal(const sock::Address& address, RefusalCause cause);

// In the accept loop: for each run of refusals, the count of those that came since its last
// line once settings.refusalSummaryMs passed ("vant: 1520 more connections from 127.0.0.3
// refused (not in Allow=) in 30 s"), and its end once none came for settings.refusalQuietMs
// ("vant: refusals of 127.0.0.3 (not in Allow=) ended: 4410 connections in 92 s"); with
// `ending`, the end of every run (the server's stop).
void SumRefusals(const ServerSettings& settings, bool ending = false);
