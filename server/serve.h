// Serving one connection of the print server: the secure-port check, the command line, the
// dispatch on its code, the replies and the clean-up; and the output name of a spooler queue.
#pragma once
#include <cstdint>

constexpr uint16_t kCommandLineSize = 512;  // a command line, its LF and terminator
constexpr int kFirstSecurePort = 721;
constexpr int kLastSecurePort = 731;
// A connection on which nothing arrives (or nothing can be sent) for this long is ended.
extern unsigned idletimeout;  // milliseconds; tests may shorten it
constexpr unsigned kIdleTimeout = 60 * 1000;

// Serves the connection `ns` to its end and closes it. Returns nothing.
void vant(int ns);

// Finds the output name of spooler queue `queue`: copies its destinations into `port` (at most
// `portlen` - 1 characters, terminated). Returns `port`, or null when there is no such queue or
// no spooler.
char* qport(const char* queue, char* port, int16_t portlen);

// True when `name` (the printer name of a receive-job command) is a local device name by its
// form: beginning with LPT or COM, or PRN, NUL or CON, ignoring case.
bool IsDeviceName(const char* name);
