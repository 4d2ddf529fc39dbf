// vant, the print server: start-up in its two forms, stand-alone with the accept loop (whose
// dispatcher prints the queued jobs, those an earlier server left first, and which serves the
// status page), or one connection handed over by inetd or a socket unit, after which the process
// prints the queued jobs; and "vant --serve-status", the status page alone, for the socket unit
// (its own program, vant-status).
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "platform/consoleline.h"
#include "platform/process.h"
#include "platform/profile.h"
#include "server/check.h"
#include "server/controladmin.h"
#include "server/destination.h"
#include "server/messages.h"
#include "server/printeroptions.h"
#include "server/dispatch.h"
#include "server/listen.h"
#include "server/outofmemory.h"
#include "server/jobsadmin.h"
#include "server/settings.h"
#include "server/statusserver.h"
#include "server/workers.h"
#include "socket/address.h"
#include "socket/names.h"
#include "socket/socket.h"

namespace {

// The console's line for the start of a stand-alone server listening on `addresses` (every
// local address when empty) at `port` (host order). Returns it, LF-ended.
std::string StartLine(const std::vector<sock::Address>& addresses, uint16_t port)
{
    std::string listening = addresses.empty() ? "*:" + std::to_string(port) : "";
    for (sock::Address address : addresses) {
        address.port = port;
        listening += (listening.empty() ? "" : ", ") + sock::AddressPortText(address);
    }
    // The line before it (ProfileNotice) said which settings were read.
    return std::string("vant ") + KEST_PROGRAM_VERSION + " started, listening on " + listening + "\n";
}

// Serves the one connection `argument` names. Returns the exit status.
int ServeInherited(const char* argument, const ServerSettings& settings)
{
    int ns = std::atoi(argument);
    sockaddr_storage peer {};
    socklen_t len = sizeof peer;
    if (sock::addsockettolist(ns) != 0 || sock::getpeername(ns, reinterpret_cast<sockaddr*>(&peer), &len) != 0) {
        sock::perror("vant: inherited socket");  // no socket, or one without a connection
        return 1;
    }
    if (ConsoleIsSocket(ns))
        ConsoleToSystemLog("vant");
    CatchWorkerSignals();
    int status = ServeOneConnection(ns, settings);
    if (status != 0)
        return status;
    // The client is gone: this process prints the queue (each device left to a process that
    // holds it), so a stalled device holds this process only.
    SetStopEndsWorker(false);
    PrintQueuedJobs(settings);
    return 0;
}

// Starts the server as `settings` say. Returns the exit status.
int Run(const ServerSettings& settings, char** argv)
{
    sock::sock_init();
    ConsoleLinesWithoutWaiting("vant");
    if (!settings.inetd)
        vant_printf("%s", ProfileNotice("vant").c_str());
    if (settings.inetd)
        return ServeInherited(argv[1], settings);

    const servent* sp = sock::getservbyname("printer", "tcp");
    if (sp == nullptr) {
        sock::perror("vant: tcp/printer: unknown service\n");
        return 1;
    }
    const uint16_t port = sock::bswap(static_cast<uint16_t>(sp->s_port));
    std::vector<int> sockets;
    if (settings.listenAddresses.empty()) {
        // Every local address of both families on one socket; IPv4 alone where the system has
        // no IPv6.
        const int family = sock::HasIPv6() ? sock::AF_INET6_FAMILY : sock::AF_INET_FAMILY;
        if (int status = ListenOn(sock::AnyAddress(family, port), true, sockets); status != 0)
            return status;
    }
    for (sock::Address address : settings.listenAddresses) {
        address.port = port;
        if (int status = ListenOn(address, false, sockets); status != 0)
            return status;
    }
    vant_notice(StartLine(settings.listenAddresses, port));
    int status = AcceptLoop(sockets, settings);
    vant_notice(status == 0 ? std::string("vant stopped\n") : "vant stopped, exit status " + std::to_string(status) + "\n");
    return status;
}

}  // namespace

int main(int argc, char** argv)
{
    KeepConsoleDescriptors();
    if (IsQueueCommand(argc, argv))
        return RunWithinMemory([&] { return QueueCommand(argc, argv); });
    if (IsControlCommand(argc, argv))
        return RunWithinMemory([&] { return ControlCommand(argc, argv); });
    const bool statusAlone = argc == 2 && std::string(argv[1]) == kServeStatusOption;
    OptionScan scan = getopts(statusAlone ? 1 : argc, argv);
    if (scan.refusedStatus != 0 || scan.done)
        return scan.refusedStatus;
    std::string bad = ProfileProblem("vant", ServerSections());
    if (bad.empty())
        bad = ReadProfileSettings(scan.settings, scan.bannerOption);
    if (bad.empty())
        bad = DestinationProblem();
    if (bad.empty())
        bad = PrinterOptionsProblem();
    if (!bad.empty()) {
        std::fputs(bad.c_str(), stderr);
        return kRefusedStatus;
    }
    if (scan.settings.check)
        return ReportConfiguration(scan.settings);
    if (statusAlone)
        return RunStatusProgram(kServeStatusOption, -1, -1);
    return RunWithinMemory([&] { return Run(scan.settings, argv); });
}
