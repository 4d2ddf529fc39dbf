// Opening the connection of glim and zorp: the shared reserved-port connection, each failure
// mapped to the programs' message and exit status.
#include "query/connection.h"

#include <cerrno>
#include <cstdio>

#include "socket/connect.h"
#include "socket/reserved.h"
#include "socket/socket.h"

namespace {

// Prints why `failed` failed and returns the exit status for it.
int Report(const sock::Connection& failed)
{
    switch (failed.failure) {
    case sock::ConnectFailure::None:
        return kExitDone;
    case sock::ConnectFailure::NoSocket:
        sock::perror("Socket()", failed.error);
        return kExitNoSocket;
    case sock::ConnectFailure::PortsBusy:
        std::fputs("Unable to bind socket.\n", stderr);
        return kExitNoServer;
    case sock::ConnectFailure::BindForbidden:
        std::fputs("Unable to bind socket.\n", stderr);
        std::fputs(sock::ReservedPrivilegeText().c_str(), stderr);
        return kExitNoServer;
    case sock::ConnectFailure::PortsExhausted:
    case sock::ConnectFailure::ConnectFailed:
        sock::perror("Connect()", failed.error);
        return kExitConnection;
    }
    return kExitConnection;
}

}  // namespace

int OpenServerConnection(const std::string& server, sock::Socket* s)
{
    std::optional<uint16_t> port = sock::PrinterServicePort();
    std::optional<sock::ServerAddress> found = sock::ResolveServer(server, port.value_or(0));
    if (!found) {
        std::fputs(sock::UnknownHostText(server).c_str(), stderr);
        return kExitNoServer;
    }
    if (!port) {
        std::fputs("printer: printer/tcp: unknown service\n", stderr);
        return kExitUsage;
    }

    // One connect to each address in turn; only a port whose address pair is still taken moves
    // on to the next port.
    const sock::ConnectLimits limits {kExchangeWaitMs, false, 1};
    sock::Connection connection =
        sock::BindReserved(found->addresses.front().family, sock::kFirstReservedPort, limits);
    if (connection.ok())
        connection = sock::ConnectBound(std::move(connection), found->addresses, limits);
    if (!connection.ok())
        return Report(connection);
    *s = std::move(connection.socket);
    return kExitDone;
}
