// Serving one connection of the print server: the address and secure-port checks, the command line, the
// dispatch on its code, the replies and the clean-up; and the output name of a spooler queue.
#pragma once
#include <cstdint>

#include "server/settings.h"

constexpr int kFirstSecurePort = 721;
constexpr int kLastSecurePort = 731;
// Room for a queue's destinations ("LPT1,LPT2"), of which the first ready device is printed on.
constexpr int16_t kDestinationsSize = 256;

// Serves the connection `ns` to its end, as `settings` say, and closes it: a peer outside
// Allow= (or, in secure mode, on another port) gets 0x01 0x00; a receive-job command is taken
// only for a printer whose device (or one of whose queue's destinations) can be opened now; a
// removal from outside AllowRemove= removes nothing. A connection ended early has what the
// client already sent read first.
void vant(int ns, const ServerSettings& settings);

// Finds the output name of spooler queue `queue`: copies its destinations into `port` (at most
// `portlen` - 1 characters, terminated). Returns `port`, or null when there is no such queue or
// no spooler.
char* qport(const char* queue, char* port, int16_t portlen);
