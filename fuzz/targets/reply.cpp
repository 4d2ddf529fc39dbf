// Fuzz target: one reply of a print server as kest reads it. The first octet picks the size of
// the receive buffer (1 to 256 octets, kest's own is 256), the rest is what the server sends;
// recv_reply receives it from one end of a socket pair and applies the reply-text rules.
#include <vector>

#include "fuzz/support.h"
#include "submit/reply.h"

namespace {
constexpr size_t kLargestReplyBuffer = 256;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size == 0)
        return 0;
    std::vector<char> buffer(1 + data[0] % kLargestReplyBuffer);
    int pair[2];
    if (::socketpair(AF_UNIX, SOCK_STREAM, 0, pair) != 0)
        return 0;
    fuzzsupport::SendAll(pair[0], fuzzsupport::Bytes(data + 1, size - 1));
    ::shutdown(pair[0], SHUT_WR);
    StandardOutputConsole console;  // kest's own: the explanation of a refusal on standard output
    recv_reply(pair[1], buffer.data(), buffer.size(), console);
    ::close(pair[0]);
    ::close(pair[1]);
    return 0;
}
