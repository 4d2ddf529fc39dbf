// Composing the request lines.
#include "query/request.h"

#include "common/controlfile.h"
#include "socket/names.h"
#include "socket/socket.h"

std::string ComposeQueueRequest(bool longForm, const std::string& printer, const std::string& list)
{
    std::string line(1, longForm ? kSendQueueLong : kSendQueueShort);
    line += WireText(printer);
    line += ' ';
    line += WireText(list);
    line += '\n';
    return line;
}

std::string ComposeRemoveRequest(const std::string& printer, const std::string& agent,
                                 const std::string& list)
{
    std::string line(1, kRemoveJobs);
    line += WireText(printer);
    line += ' ';
    line += WireText(agent);
    line += ' ';
    line += WireText(list);
    line += '\n';
    return line;
}

std::string LocalHostName(int s)
{
    sockaddr_in me {};
    socklen_t meLength = sizeof me;
    if (sock::getsockname(s, reinterpret_cast<sockaddr*>(&me), &meLength) != 0)
        return sock::inet_ntoa(sock::lswap(sock::gethostid()));
    const hostent* host = sock::gethostbyaddr(&me.sin_addr, sizeof me.sin_addr, sock::AF_INET_FAMILY);
    if (host != nullptr && host->h_name != nullptr && *host->h_name != '\0')
        return host->h_name;
    return sock::inet_ntoa(me.sin_addr.s_addr);
}
