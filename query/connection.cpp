// Opening the connection of glim and zorp.
#include "query/connection.h"

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "socket/names.h"
#include "socket/reserved.h"
#include "socket/socket.h"

namespace {

constexpr uint32_t kNoAddress = 0xFFFFFFFFu;

// The server's address into `serv`: a dotted-decimal address as it is, else the first address
// of the named host. Returns false when the name is unknown.
bool ResolveServer(const std::string& server, sockaddr_in* serv)
{
    uint32_t address = sock::inet_addr(server.c_str());
    if (address != kNoAddress) {
        serv->sin_addr.s_addr = address;
        return true;
    }
    const hostent* hostnm = sock::gethostbyname(server.c_str());
    if (hostnm == nullptr || hostnm->h_addr_list == nullptr || hostnm->h_addr_list[0] == nullptr ||
        hostnm->h_length != static_cast<int>(sizeof serv->sin_addr))
        return false;
    std::memcpy(&serv->sin_addr, hostnm->h_addr_list[0], sizeof serv->sin_addr);
    return true;
}

// A fresh stream socket bound to the first free reserved port from `first`. Returns kExitDone
// with `*s` and `*port` set, else the exit status after the message.
int OpenBoundSocket(int first, int* s, int* port)
{
    *s = sock::socket(sock::AF_INET_FAMILY, sock::STREAM_TYPE, 0);
    if (*s < 0) {
        sock::perror("Socket()");
        return kExitNoSocket;
    }
    sock::ReservedBind bound = sock::bind_reserved(*s, first, port);
    if (bound == sock::ReservedBind::Bound) {
        sock::setrecvtimeout(*s, kExchangeWaitMs);
        sock::setsendtimeout(*s, kExchangeWaitMs);
        return kExitDone;
    }
    std::fputs("Unable to bind socket.\n", stderr);
    if (bound == sock::ReservedBind::Forbidden)
        std::fputs(sock::kReservedPrivilegeText, stderr);
    sock::soclose(*s);
    *s = -1;
    return kExitNoServer;
}

}  // namespace

int OpenServerConnection(const std::string& server, int* s)
{
    *s = -1;
    sock::sock_init();

    sockaddr_in serv {};
    serv.sin_family = sock::AF_INET_FAMILY;
    if (!ResolveServer(server, &serv)) {
        std::fputs("Gethostbyname failed\n", stderr);
        return kExitNoServer;
    }
    const servent* sp = sock::getservbyname("printer", "tcp");
    if (sp == nullptr) {
        std::fputs("printer: printer/tcp: unknown service\n", stderr);
        return kExitUsage;
    }
    serv.sin_port = static_cast<in_port_t>(sp->s_port);

    int port = 0;
    if (int status = OpenBoundSocket(sock::kFirstReservedPort, s, &port); status != kExitDone)
        return status;
    // One connect. Only when the pair of addresses is still taken by an earlier connection from
    // this port is the next reserved port tried, as that is no answer from the server.
    while (sock::connect(*s, reinterpret_cast<const sockaddr*>(&serv), sizeof serv) != 0) {
        int error = errno;
        sock::soclose(*s);
        *s = -1;
        if ((error == EADDRNOTAVAIL || error == EADDRINUSE) && port < sock::kLastReservedPort) {
            if (int status = OpenBoundSocket(port + 1, s, &port); status != kExitDone)
                return status;
            continue;
        }
        // A connect that outlasts the socket's send time limit ends "in progress": it timed out.
        errno = error == EINPROGRESS ? ETIMEDOUT : error;
        sock::perror("Connect()");
        return kExitConnection;
    }
    return kExitDone;
}
