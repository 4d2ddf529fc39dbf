// Binding to the first free reserved port.
#include "socket/reserved.h"

#include <cerrno>

#include "socket/address.h"
#include "socket/socket.h"

namespace sock {

ReservedBind bind_reserved(int s, int first, int* port, int family)
{
    for (int candidate = first; candidate <= kLastReservedPort; ++candidate) {
        if (sock::bind(s, AnyAddress(family, static_cast<uint16_t>(candidate))) == 0) {
            *port = candidate;
            return ReservedBind::Bound;
        }
        if (errno == EACCES || errno == EPERM)
            return ReservedBind::Forbidden;
    }
    return ReservedBind::Busy;
}

}  // namespace sock
