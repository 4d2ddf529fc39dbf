// One connection of the print server.
#include "server/serve.h"

#include <strings.h>

#include <cstring>

#include "common/dosprint.h"
#include "server/console.h"
#include "server/getcommand.h"
#include "server/job.h"
#include "server/memory.h"
#include "server/print.h"
#include "server/receive.h"
#include "server/report.h"
#include "server/settings.h"
#include "socket/socket.h"

unsigned idletimeout = kIdleTimeout;

namespace {

void Reply(int ns, char octet)
{
    sock::send(ns, &octet, 1, 0);
}

// True when the peer of `ns` may be served: always without secure mode, else when its port is
// one of the reserved client ports.
bool PeerAllowed(int ns)
{
    if (!sflag)
        return true;
    sockaddr_in client {};
    socklen_t len = sizeof client;
    int port = 0;
    if (sock::getpeername(ns, reinterpret_cast<sockaddr*>(&client), &len) != 0)
        vant_printf("Invalid socket specified!\n");
    else
        port = sock::bswap(client.sin_port);
    return port >= kFirstSecurePort && port <= kLastSecurePort;
}

// The receive-job command with operand `operand`.
void ReceivePrintJob(int ns, JobQueueEntry* Job, char* operand)
{
    char* save = nullptr;
    const char* name = strtok_r(operand, SP, &save);
    bool known = false;
    if (name != nullptr && IsDeviceName(name)) {
        std::strncpy(Job->Queue, name, sizeof Job->Queue - 1);
        Job->Queue[sizeof Job->Queue - 1] = '\0';
        known = true;
    } else if (name != nullptr) {
        known = qport(name, Job->Queue, sizeof Job->Queue) != nullptr;
    }
    if (!known) {
        sock::send(ns, invprint, std::strlen(invprint), 0);
        Reply(ns, nack);
        return;
    }
    Reply(ns, ack);
    if (ReceiveJob(ns, Job) == 0)
        PrintJob(Job);
}

}  // namespace

bool IsDeviceName(const char* name)
{
    return strncasecmp(name, "lpt", 3) == 0 || strncasecmp(name, "com", 3) == 0 ||
           strcasecmp(name, "prn") == 0 || strcasecmp(name, "nul") == 0 || strcasecmp(name, "con") == 0;
}

char* qport(const char* queue, char* port, int16_t portlen)
{
    port[0] = '\0';
    USHORT size = 0;
    if (MyDosPrintQGetInfo(nullptr, queue, 1, nullptr, 0, &size) != NERR_BufTooSmall || size < sizeof(_PRQINFO))
        return nullptr;
    auto* buffer = static_cast<BYTE*>(MyMalloc(size));
    char* result = nullptr;
    if (MyDosPrintQGetInfo(nullptr, queue, 1, buffer, size, &size) == 0) {
        const char* destinations = reinterpret_cast<const _PRQINFO*>(buffer)->pszDestinations;
        std::strncpy(port, destinations != nullptr ? destinations : "", static_cast<size_t>(portlen - 1));
        port[portlen - 1] = '\0';
        result = port;
    }
    MyFree(buffer);
    return result;
}

void vant(int ns)
{
    sock::setnodelay(ns);
    sock::setrecvtimeout(ns, idletimeout);
    sock::setsendtimeout(ns, idletimeout);
    if (!PeerAllowed(ns)) {
        Reply(ns, nack);
    } else {
        JobQueueEntry* Job = AllocateJob(kJobBlockSize);
        char cmdbuf[kCommandLineSize];
        if (GetCommand(ns, cmdbuf, kCommandLineSize, '\n') > 0) {
            switch (static_cast<signed char>(cmdbuf[0])) {
            case 0x02:
                ReceivePrintJob(ns, Job, cmdbuf + 1);
                break;
            case 0x03:
            case 0x04:
            case 0x05:
                SendReport(ns, Job, cmdbuf);
                break;
            case 0x01:
            case 0x06:
            case 0x07:
            case '8':
            case '9':
                break;
            default:
                Reply(ns, nack);
                break;
            }
        }
        FreeJob(&Job);
    }
    Reply(ns, ack);
    sock::soclose(ns);
}
