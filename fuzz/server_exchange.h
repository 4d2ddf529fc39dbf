// One connection of the print server driven by a fuzz input: vant() serves one end of a socket
// pair while the input is sent on the other, which then closes its sending side and reads every
// reply until the server closes.
#pragma once
#include <string_view>
#include <thread>

#include "fuzz/support.h"
#include "server/serve.h"

namespace fuzzsupport {

// Serves `script` (what the client sends) through vant() to the end. Returns nothing.
inline void ServeConnection(std::string_view script)
{
    int pair[2];
    if (::socketpair(AF_UNIX, SOCK_STREAM, 0, pair) != 0)
        return;
    std::thread server([fd = pair[1]] { vant(fd); });
    SendAll(pair[0], script);
    ::shutdown(pair[0], SHUT_WR);
    DrainToEnd(pair[0]);
    server.join();
    ::close(pair[0]);
}

}  // namespace fuzzsupport
