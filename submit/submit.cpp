// The submission exchange of one job, step by step: service and host lookup, a reserved local
// port, the connection, the receive-job command, the data file, the control file.
#include "submit/submit.h"

#include <unistd.h>

#include <cerrno>
#include <cinttypes>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "common/controlfile.h"
#include "socket/names.h"
#include "socket/reserved.h"
#include "socket/socket.h"
#include "submit/senddata.h"
#include "submit/settings.h"

unsigned replytimeout = 5 * 60 * 1000;

namespace {

// The working state of the one call that runs at a time.
int kestsock = -1;
int noretriestoconnect = 0;
char rbuf[256];
JobNumberState jobnumbers;
std::string officialname;  // the copy of the host's official name that `server` points at

// Closes the socket (when open), prints `message` (when any) and returns `status`.
uint16_t Fail(uint16_t status, const char* message)
{
    if (message != nullptr)
        kest_printf("%s", message);
    if (kestsock >= 0) {
        sock::soclose(kestsock);
        kestsock = -1;
    }
    return status;
}

// Sends `line` whole and reads the reply. Returns true when both succeeded.
bool SendAndConfirm(const std::string& line)
{
    long sent = sock::send(kestsock, line.data(), line.size(), 0);
    if (sent != static_cast<long>(line.size()))
        return false;
    return recv_reply(kestsock, rbuf, sizeof rbuf) == 0;
}

// A fresh socket bound to the first free reserved port from `first`. Returns 0, or the
// failure status (the socket is then closed).
uint16_t OpenBoundSocket(int first, int* port)
{
    kestsock = sock::socket(sock::AF_INET_FAMILY, sock::STREAM_TYPE, 0);
    if (kestsock < 0)
        return Fail(KEST_NO_SOCKET, "Unable to allocate socket \n");
    switch (sock::bind_reserved(kestsock, first, port)) {
    case sock::ReservedBind::Bound:
        break;
    case sock::ReservedBind::Busy:
        return Fail(KEST_PORTS_BUSY, "Unable to bind socket.\n");
    case sock::ReservedBind::Forbidden:
        kest_printf("Unable to bind socket.\n");
        return Fail(KEST_BIND_FORBIDDEN, sock::kReservedPrivilegeText);
    }
    sock::setrecvtimeout(kestsock, replytimeout);
    sock::setsendtimeout(kestsock, replytimeout);
    sock::setnodelay(kestsock);
    return KEST_OK;
}

// Connects to `him`, up to ten failed attempts. An attempt that fails because the address pair
// of the bound port is still taken (its last connection to this server lingers) moves on to the
// next reserved port without counting. Returns 0 or the failure status.
uint16_t Connect(const sockaddr_in& him, int port)
{
    noretriestoconnect = 0;
    while (sock::connect(kestsock, reinterpret_cast<const sockaddr*>(&him), sizeof him) != 0) {
        if (errno == EADDRNOTAVAIL || errno == EADDRINUSE) {
            sock::soclose(kestsock);
            kestsock = -1;
            if (port >= sock::kLastReservedPort)
                return Fail(KEST_PORTS_BUSY, "Unable to bind socket.\n");
            if (uint16_t status = OpenBoundSocket(port + 1, &port); status != KEST_OK)
                return status;
            continue;
        }
        if (++noretriestoconnect >= kConnectAttempts)
            return Fail(KEST_NO_CONNECT, "Unable to connect\n");
    }
    return KEST_OK;
}

}  // namespace

uint16_t kest(void* temp, const char* file, uint64_t count)
{
    kestsock = -1;

    // 1. The printer service.
    const servent* sp = sock::getservbyname("printer", "tcp");
    if (sp == nullptr) {
        // Ends the process at once, also when another thread (the monitor's capture) runs on:
        // no static storage is torn down under it; only the quick-exit handlers run (the
        // monitor shows the cursor again).
        std::fprintf(stderr, "printer: printer/tcp: unknown service\n");
        std::fflush(nullptr);
        std::quick_exit(1);
    }

    // 2. The server: a dotted-decimal address as it is, else a name to look up.
    sockaddr_in him {};
    him.sin_family = sock::AF_INET_FAMILY;
    uint32_t address = server != nullptr ? sock::inet_addr(server) : 0xFFFFFFFFu;
    if (address != 0xFFFFFFFFu) {
        him.sin_addr.s_addr = address;
    } else {
        const hostent* host = sock::gethostbyname(server);
        if (host == nullptr)
            return Fail(KEST_UNKNOWN_HOST, "unknown host\n");
        std::memcpy(&him.sin_addr, host->h_addr_list[0], static_cast<size_t>(host->h_length));
        std::string official = host->h_name;
        officialname = official;
        server = officialname.c_str();
    }
    // 3. A server name that could not be kept.
    if (server == nullptr)
        return Fail(KEST_NO_MEMORY, "Out of memory\n");
    him.sin_port = static_cast<in_port_t>(sp->s_port);

    // 4, 5. A socket on a reserved port.
    int port = 0;
    if (uint16_t status = OpenBoundSocket(sock::kFirstReservedPort, &port); status != KEST_OK)
        return status;

    // 6, 7. The connection.
    if (!quietflag)
        kest_printf("Trying VANT print server %s, device %s.\n", server, printer.c_str());
    if (uint16_t status = Connect(him, port); status != KEST_OK)
        return status;

    // 8. The receive-job command.
    const std::string queue = WireText(printer);
    if (!SendAndConfirm("\2" + queue + "\n"))
        return Fail(KEST_TRANSMIT, "Unable to transmit: \n");

    // 9, 10. The job's base name from the clock and the local address.
    sock::timeval tv {};
    sock::gettimeofday(&tv);
    sockaddr_in me {};
    socklen_t melen = sizeof me;
    if (sock::getsockname(kestsock, reinterpret_cast<sockaddr*>(&me), &melen) != 0)
        return Fail(KEST_NO_LOCAL_ADDRESS, "Unable to determine local address: \n");
    const std::string localaddress = sock::inet_ntoa(me.sin_addr.s_addr);
    const int jobnumber = JobNumber(tv.tv_usec, static_cast<long>(getpid()), jobnumbers);
    const std::string filename = JobBaseName(jobnumber, localaddress);

    // 11. The data file's announcement.
    if (!SendAndConfirm("\3" + std::to_string(count) + " d" + filename + "\n"))
        return Fail(KEST_TRANSMIT, "Unable to transmit: \n");

    // 12, 13. The data.
    uint64_t kbytes = SendJobData(temp, file, count, kestsock, quietflag);
    if (kbytes == 0)
        return Fail(KEST_DATA_FAILED, nullptr);
    if (!quietflag)
        kest_printf("Sent %" PRIu64 " bytes.\n", kbytes);

    // 14. The end of the data file.
    if (!SendAndConfirm(std::string(1, '\0')))
        return Fail(KEST_TRANSMIT, "Unable to transmit: \n");

    // 15, 16. The control file, with the local host's name.
    ControlFileFields fields;
    const hostent* local = sock::gethostbyaddr(&me.sin_addr, 4, sock::AF_INET_FAMILY);
    fields.host = local != nullptr ? local->h_name : localaddress;
    fields.user = user;
    fields.job = file;
    fields.jobclass = localaddress;
    fields.datafile = "d" + filename;
    fields.format = fflag ? DataFormat::Pr : bflag ? DataFormat::Literal : DataFormat::Text;
    const std::string cmds = ComposeControlFile(fields);

    // 17, 18. Its announcement, its text and the zero octets around the last reply.
    if (!SendAndConfirm("\2" + std::to_string(cmds.size()) + " c" + filename + "\n"))
        return Fail(KEST_TRANSMIT, "Unable to transmit: \n");
    const std::string body = cmds + '\0';
    if (sock::send(kestsock, body.data(), body.size(), 0) != static_cast<long>(body.size()) ||
        recv_reply(kestsock, rbuf, sizeof rbuf) != 0 || sock::send(kestsock, "", 1, 0) != 1)
        return Fail(KEST_TRANSMIT, "Unable to transmit: \n");

    // 19. Done.
    if (!quietflag)
        kest_printf("The entire document was sent.\n");
    return Fail(KEST_OK, nullptr);
}
