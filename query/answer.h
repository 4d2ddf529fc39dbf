// The exchange after the connection: the request line goes out whole, then the server's
// answer is copied to the console chunk by chunk, as it arrives, until the server closes.
#pragma once
#include <cstddef>
#include <cstdio>
#include <string_view>

#include "query/connection.h"

// The answer's text is judged in chunks of this many octets: each is shown up to its first
// zero octet, and the next chunk is shown again from its start.
constexpr size_t kAnswerChunk = 512;
// The most octets taken from the connection at a time (whole chunks); the answer is never held
// whole.
constexpr size_t kAnswerReceive = 128 * kAnswerChunk;

// Sends `line` whole on `s`. Returns kExitDone, or kExitConnection after the error printer's
// "Send()" line when the connection fails or the server takes nothing for kExchangeWaitMs.
int SendRequest(int s, std::string_view line);

// Copies what arrives on `s` to `out` until the server closes: each chunk (kAnswerChunk octets
// of a receive) up to its first zero octet, the rest of that chunk being no text. An answer
// that begins with a status octet (0x01 and the like: the server refused the request) is shown
// as the line "The server refused the request: " and the reason that followed it (or "The
// server refused the request." for a bare octet), never as the raw octet; the status stays
// that of a copied answer. Returns kExitDone after the close;
// kExitConnection after the error printer's "Recv()" line when the connection fails or the
// server stays silent for `limits.silenceMs`, and after "The answer did not end within %u
// minutes.\n" (on standard error) when it has not ended `limits.totalMs` after the call;
// kExitOutput after a line saying why when `out` cannot take the answer (a closed pipe, a
// full disk), as nobody would see the rest.
struct AnswerLimits {
    unsigned silenceMs = kExchangeWaitMs;  // the longest pause between two chunks
    unsigned totalMs = kAnswerLimitMs;     // the longest time to the server's close
};
int CopyAnswer(int s, std::FILE* out, AnswerLimits limits = {});
