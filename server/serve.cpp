// One connection of the print server.
#include "server/serve.h"

#include <cstring>

#include "common/spooler.h"
#include "platform/devices.h"
#include "server/console.h"
#include "server/getcommand.h"
#include "server/job.h"
#include "server/print.h"
#include "server/receive.h"
#include "server/report.h"
#include "server/settings.h"
#include "socket/socket.h"

namespace {

void Reply(int ns, char octet)
{
    sock::send(ns, &octet, 1, 0);
}

// True when the peer of `ns` may be served: always without secure mode, else when its port is
// one of the reserved client ports.
bool PeerAllowed(int ns, bool secure)
{
    if (!secure)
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
void ReceivePrintJob(int ns, JobQueueEntry& Job, const ServerSettings& settings, char* operand)
{
    char* save = nullptr;
    const char* name = strtok_r(operand, SP, &save);
    bool known = false;
    if (name != nullptr && IsDeviceName(name)) {
        CopyField(Job.Queue, name);
        known = true;
    } else if (name != nullptr) {
        known = qport(name, Job.Queue, sizeof Job.Queue) != nullptr;
    }
    if (!known) {
        sock::send(ns, invprint, std::strlen(invprint), 0);
        Reply(ns, nack);
        return;
    }
    Reply(ns, ack);
    if (ReceiveJob(ns, Job) == 0)
        PrintJob(Job, settings);
}

}  // namespace

char* qport(const char* queue, char* port, int16_t portlen)
{
    port[0] = '\0';
    auto destinations = spooler::QueueDestinations(queue);
    if (!destinations)
        return nullptr;
    CopyField(port, static_cast<size_t>(portlen), *destinations);
    return port;
}

void vant(int ns, const ServerSettings& settings)
{
    sock::setnodelay(ns);
    sock::setrecvtimeout(ns, settings.idleTimeoutMs);
    sock::setsendtimeout(ns, settings.idleTimeoutMs);
    if (!PeerAllowed(ns, settings.secure)) {
        Reply(ns, nack);
    } else {
        JobQueueEntry Job = NewJob(settings);
        char cmdbuf[kCommandLineSize];
        if (GetCommand(ns, cmdbuf, kCommandLineSize, '\n') > 0) {
            switch (static_cast<signed char>(cmdbuf[0])) {
            case 0x02:
                ReceivePrintJob(ns, Job, settings, cmdbuf + 1);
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
    }
    Reply(ns, ack);
    sock::soclose(ns);
}
