// vant, the print server: start-up in its two forms (stand-alone with the accept loop, or one
// connection handed over by inetd or a socket unit), each printing first the jobs that an
// earlier server left in the job queue.
#include <cstdlib>

#include "platform/devices.h"
#include "server/console.h"
#include "server/listen.h"
#include "server/memory.h"
#include "server/serve.h"
#include "server/settings.h"
#include "server/spool.h"
#include "socket/names.h"
#include "socket/socket.h"

namespace {

constexpr int kListenBacklog = 10;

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
    vant(ns, settings);
    return 0;
}

// Starts the server as `settings` say. Returns the exit status.
int Run(const ServerSettings& settings, char** argv)
{
    sock::sock_init();
    PrintQueuedJobs(settings);
    if (settings.inetd)
        return ServeInherited(argv[1], settings);

    const servent* sp = sock::getservbyname("printer", "tcp");
    if (sp == nullptr) {
        sock::perror("vant: tcp/printer: unknown service\n");
        return 1;
    }
    sockaddr_in sin {};
    sin.sin_family = sock::AF_INET_FAMILY;
    sin.sin_port = static_cast<in_port_t>(sp->s_port);
    sin.sin_addr.s_addr = 0;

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
    return AcceptLoop(s, settings);
}

}  // namespace

int main(int argc, char** argv)
{
    KeepConsoleDescriptors();
    OptionScan scan = getopts(argc, argv);
    if (scan.refusedStatus != 0)
        return scan.refusedStatus;
    return RunWithinMemory([&] { return Run(scan.settings, argv); });
}
