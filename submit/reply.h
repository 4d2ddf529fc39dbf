// The server's replies to the submission exchange: reading one, explaining a refusal on the
// console, and the reason texts of refusals and failures.
#pragma once
#include <cstddef>
#include <string>
#include <string_view>

#include "submit/console.h"

// What one reply of the server was.
enum class ReplyKind {
    Acknowledged,  // a zero octet first
    Refused,       // a negative status octet or a text
    Closed,        // the server closed the connection instead
    Failed,        // the receive failed (`error`; a time-out is EAGAIN)
};
struct Reply {
    ReplyKind kind;
    int error;               // errno of a failed receive, else 0
    unsigned char octet = 0;  // the first octet of a refusal
    std::string reason = {};  // a refusal's reason, as the server gave it (ServerReason), else ""
};

// Reads one reply from `s` into `buf` (at most `len` octets) and explains a negative one on
// `console`: after a status octet its meaning, then the reason the server sent after it (its
// first line, printable characters only; a status octet that came alone is given a moment for
// its reason to follow). Returns what the reply was.
Reply ReadReply(int s, char* buf, size_t len, Console& console);
// The same. Returns 0 when the server acknowledged, 1 otherwise.
int recv_reply(int s, char* buf, size_t len, Console& console);

// The reason a server gave in `text`: its first line that has any, printable characters only
// (a tab counts as a space), without surrounding spaces. Returns "" when there is none.
std::string ServerReason(std::string_view text);
// The cause named after a failure line for `error`: "timed out" for a time-out, else the
// system's text, starting in lower case ("connection reset by peer").
std::string FailureReason(int error);
