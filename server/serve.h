// Serving one connection of the print server: the secure-port check, the command line, the
// dispatch on its code, the replies and the clean-up; and the output name of a spooler queue.
#pragma once
#include <cstdint>

#include "server/settings.h"

constexpr uint16_t kCommandLineSize = 512;  // a command line, its LF and terminator
constexpr int kFirstSecurePort = 721;
constexpr int kLastSecurePort = 731;

// Serves the connection `ns` to its end, as `settings` say, and closes it. Returns nothing.
void vant(int ns, const ServerSettings& settings);

// Finds the output name of spooler queue `queue`: copies its destinations into `port` (at most
// `portlen` - 1 characters, terminated). Returns `port`, or null when there is no such queue or
// no spooler.
char* qport(const char* queue, char* port, int16_t portlen);
