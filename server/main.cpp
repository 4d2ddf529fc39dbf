// vant, the print server: start-up in its two forms (stand-alone with the accept loop, or one
// connection handed over by inetd or a socket unit), each printing first the jobs that an
// earlier server left in the job queue.
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "platform/consoleline.h"
#include "platform/devices.h"
#include "platform/process.h"
#include "platform/profile.h"
#include "server/access.h"
#include "server/console.h"
#include "server/listen.h"
#include "server/memory.h"
#include "server/serve.h"
#include "server/settings.h"
#include "server/spool.h"
#include "server/workers.h"
#include "socket/names.h"
#include "socket/socket.h"

namespace {

// Connections waiting for a worker wait in the listen queue.
constexpr int kListenBacklog = 128;
// How long an accept on one of several listening sockets waits.
constexpr unsigned kAcceptWaitMs = 1000;

// Opens a socket listening on `address` (host order; 0 for every local address) and `port`
// (network order) and adds it to `sockets`. Returns 0, or the exit status after the failed
// step's message.
int ListenOn(uint32_t address, in_port_t port, std::vector<int>& sockets)
{
    sockaddr_in sin {};
    sin.sin_family = sock::AF_INET_FAMILY;
    sin.sin_port = port;
    sin.sin_addr.s_addr = sock::lswap(address);

    int s = sock::socket(sock::AF_INET_FAMILY, sock::STREAM_TYPE, 0);
    if (s < 0) {
        sock::perror("Socket()");
        return 2;
    }
    if (sock::bind(s, reinterpret_cast<const sockaddr*>(&sin), sizeof sin) < 0) {
        sock::perror("Bind()");
        return 3;
    }
    if (sock::listen(s, kListenBacklog) < 0) {
        sock::perror("Listen()");
        return 4;
    }
    sockets.push_back(s);
    return 0;
}

// The console's line for the start of a stand-alone server listening on `addresses` (host
// order; 0 every local address) at `port` (network order). Returns it, LF-ended.
std::string StartLine(const std::vector<uint32_t>& addresses, in_port_t port)
{
    std::string listening;
    for (uint32_t address : addresses)
        listening += (listening.empty() ? "" : ", ") + (address == 0 ? std::string("*") : AddressText(address)) + ":" +
                     std::to_string(sock::bswap(port));
    const std::string profile = ProfileFile();
    const bool present = ::access(profile.c_str(), F_OK) == 0;
    return std::string("vant ") + KEST_PROGRAM_VERSION + " started, listening on " + listening + ", settings " + profile +
           (present ? "" : " (absent: the defaults hold)") + "\n";
}

// Serves the one connection `argument` names. Returns the exit status.
int ServeInherited(const char* argument, const ServerSettings& settings)
{
    int ns = std::atoi(argument);
    sockaddr_in peer {};
    socklen_t len = sizeof peer;
    if (sock::addsockettolist(ns) != 0 || sock::getpeername(ns, reinterpret_cast<sockaddr*>(&peer), &len) != 0) {
        sock::perror("vant: inherited socket");  // no socket, or one without a connection
        return 1;
    }
    if (ConsoleIsSocket(ns))
        ConsoleToSystemLog("vant");
    CatchWorkerSignals();
    return ServeOneConnection(ns, settings);
}

// Starts the server as `settings` say. Returns the exit status.
int Run(const ServerSettings& settings, char** argv)
{
    sock::sock_init();
    ConsoleLinesWithoutWaiting("vant");
    PrintQueuedJobs(settings);
    if (settings.inetd)
        return ServeInherited(argv[1], settings);

    const servent* sp = sock::getservbyname("printer", "tcp");
    if (sp == nullptr) {
        sock::perror("vant: tcp/printer: unknown service\n");
        return 1;
    }
    std::vector<uint32_t> addresses = settings.listenAddresses;
    if (addresses.empty())
        addresses.push_back(0);  // any local address
    std::vector<int> sockets;
    for (uint32_t address : addresses) {
        int status = ListenOn(address, static_cast<in_port_t>(sp->s_port), sockets);
        if (status != 0)
            return status;
    }
    if (sockets.size() > 1) {
        // A connection that went away between the wait and its accept must not hold the loop
        // on that one socket: accept there gives up after a while and the wait resumes.
        for (int s : sockets)
            sock::setrecvtimeout(s, kAcceptWaitMs);
    }
    vant_notice(StartLine(addresses, static_cast<in_port_t>(sp->s_port)));
    int status = AcceptLoop(sockets, settings);
    vant_notice(status == 0 ? std::string("vant stopped\n") : "vant stopped, exit status " + std::to_string(status) + "\n");
    return status;
}

}  // namespace

int main(int argc, char** argv)
{
    KeepConsoleDescriptors();
    OptionScan scan = getopts(argc, argv);
    if (scan.refusedStatus != 0 || scan.done)
        return scan.refusedStatus;
    std::string bad = ReadProfileSettings(scan.settings);
    if (bad.empty())
        bad = ReadWorkerSetting(scan.settings);
    if (!bad.empty()) {
        std::fputs(bad.c_str(), stderr);
        return kRefusedStatus;
    }
    return RunWithinMemory([&] { return Run(scan.settings, argv); });
}
