// Binding to the first free reserved port.
#include "socket/reserved.h"

#include <cerrno>

#include "socket/address.h"
#include "socket/socket.h"

namespace sock {

ReservedBind bind_reserved(int s, int first, int* port, int family, int last)
{
    for (int candidate = first; candidate <= last; ++candidate) {
        if (sock::bind(s, AnyAddress(family, static_cast<uint16_t>(candidate))) == 0) {
            *port = candidate;
            return ReservedBind::Bound;
        }
        // Lack of privilege is a reason not to try further ports, so the search stops here;
        // another error, such as EADDRINUSE, moves on to the next candidate.
        if (errno == EACCES || errno == EPERM)
            return ReservedBind::Forbidden;
    }
    // A range whose first exceeds last ends here too, with *port untouched.
    return ReservedBind::Busy;
}

std::string ReservedPrivilegeText(PortRange ports)
{
    return "The reserved ports " + std::to_string(ports.first) + "-" + std::to_string(ports.last) +
           " need root or the cap_net_bind_service capability.\n";
}

}  // namespace sock
