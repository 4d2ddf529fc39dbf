// The end of a connection that the server closes early (a refusal, an abandoned job): what the
// client has already sent is read first, so the close carries the replies to the client rather
// than a reset that would discard them.
#pragma once
#include "server/getcommand.h"

// At most this much of what the client sent is read before an early close: one command line.
constexpr unsigned kDrainOctets = kCommandLineSize;
// And for at most this long.
constexpr unsigned kDrainMs = 1000;

// Reads and drops what the client of `ns` sends, until a line feed, its close, kDrainOctets
// octets or kDrainMs, whichever comes first. Returns the octets read.
unsigned DrainBeforeClose(int ns);
