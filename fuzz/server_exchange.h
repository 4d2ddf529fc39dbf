// One connection of the print server driven by a fuzz input: vant() serves one end of a socket
// pair while the input is sent on the other, which then closes its sending side and reads every
// reply until the server closes.
#pragma once
#include <string_view>
#include <thread>

#include "fuzz/support.h"
#include "server/dispatch.h"
#include "server/serve.h"
#include "server/settings.h"

namespace fuzzsupport {

constexpr unsigned kFuzzIdleTimeoutMs = 500;  // the client has always closed by then

// The server's settings for a fuzzed connection: started with options (not by inetd), the
// peer-port check off (a socket pair has no port), control file and built-in banner printed.
inline ServerSettings FuzzServerSettings()
{
    ServerSettings settings;
    settings.inetd = false;
    settings.secure = false;
    settings.printControl = true;
    settings.banner = true;
    settings.bannerName.clear();
    settings.idleTimeoutMs = kFuzzIdleTimeoutMs;
    return settings;
}

// Serves `script` (what the client sends) through vant() with `settings` to the end, then
// prints the job queue, as a vant serving one connection does.
inline void ServeConnection(std::string_view script, const ServerSettings& settings)
{
    int pair[2];
    if (::socketpair(AF_UNIX, SOCK_STREAM, 0, pair) != 0)
        return;
    std::thread server([fd = pair[1], &settings] { vant(fd, settings); });
    SendAll(pair[0], script);
    ::shutdown(pair[0], SHUT_WR);
    DrainToEnd(pair[0]);
    server.join();
    ::close(pair[0]);
    PrintQueuedJobs(settings);
}

}  // namespace fuzzsupport
