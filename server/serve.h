// Serving one connection of the print server: the address and secure-port checks, the command line, the
// dispatch on its code, the replies and the clean-up.
#pragma once
#include <cstdint>

#include "server/settings.h"

constexpr int kFirstSecurePort = 721;
constexpr int kLastSecurePort = 731;

// Serves the connection `ns` to its end, as `settings` say, and closes it: a peer outside
// Allow= (or, in secure mode, on another port) gets 0x01 0x00; a receive-job command is taken
// only for a printer whose device (or one of whose queue's destinations) can be opened now; a
// removal from outside AllowRemove= removes nothing. A connection ended early has what the
// client already sent read first.
void vant(int ns, const ServerSettings& settings);
