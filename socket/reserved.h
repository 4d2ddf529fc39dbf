// Binding a client socket to a reserved local port, 721 to 731 unless the client's settings
// name another range, as every client connection of the protocol comes from one.
#pragma once
#include <sys/socket.h>

#include <string>

namespace sock {

constexpr int kFirstReservedPort = 721;
constexpr int kLastReservedPort = 731;
// The highest port a client may be told to bind: the top of the privileged range.
constexpr int kHighestReservedPort = 1023;

// The local ports a client binds from, the first free one taken.
struct PortRange {
    int first = kFirstReservedPort;
    int last = kLastReservedPort;
};

// A range of port 0 alone: the system's choice of any free port (a server that takes
// connections from any port).
constexpr PortRange kAnyPort {0, 0};

// How a reserved-port bind ended.
enum class ReservedBind {
    Bound,      // bound to a port of the range
    Busy,       // every port from the first asked for is in use
    Forbidden,  // the system refused for lack of privilege (EACCES, EPERM)
};

// Binds `s`, a socket of `family`, to the first free port from `first` up to `last`, any local
// address of that family. On success `*port` holds the port taken.
ReservedBind bind_reserved(int s, int first, int* port, int family = AF_INET, int last = kLastReservedPort);

// The line printed after "Unable to bind socket.\n" when binding the ports of `ports` is
// forbidden.
std::string ReservedPrivilegeText(PortRange ports = {});

}  // namespace sock
