// Reading one command or subcommand line from a connection so that nothing after the line is
// taken from it: the octets waiting are looked at first (a peek), and only the line's own are
// then received, so a data file that follows its subcommand line stays in the connection for
// the data file's own receive.
#pragma once
#include <cstdint>

constexpr uint16_t kCommandLineSize = 512;  // a command line, its LF and terminator

// Reads a line ending in `delimiter` from socket `ns` into `line` (room for `len` octets, at
// least 2). A longer line is cut after `len` - 1 octets; the rest stays in the connection. The
// line is zero-terminated, the delimiter kept. Returns the room left over (at least 1), 0 when
// the peer closed before the line was complete (what had arrived of it is in `line`), -1 when a
// receive failed (or timed out).
int GetCommand(int ns, char* line, uint16_t len, char delimiter);
