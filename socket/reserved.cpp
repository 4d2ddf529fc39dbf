// Binding to the first free reserved port.
#include "socket/reserved.h"

#include <cerrno>
#include <cstring>

#include "socket/socket.h"

namespace sock {

ReservedBind bind_reserved(int s, int first, int* port)
{
    for (int candidate = first; candidate <= kLastReservedPort; ++candidate) {
        sockaddr_in laddr {};
        laddr.sin_family = AF_INET_FAMILY;
        laddr.sin_addr.s_addr = 0;
        laddr.sin_port = bswap(static_cast<uint16_t>(candidate));
        if (sock::bind(s, reinterpret_cast<const sockaddr*>(&laddr), sizeof laddr) == 0) {
            *port = candidate;
            return ReservedBind::Bound;
        }
        if (errno == EACCES || errno == EPERM)
            return ReservedBind::Forbidden;
    }
    return ReservedBind::Busy;
}

}  // namespace sock
