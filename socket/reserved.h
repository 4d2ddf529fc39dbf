// Binding a client socket to a reserved local port, 721 to 731, as every client connection of
// the protocol comes from one.
#pragma once
#include <sys/socket.h>

namespace sock {

constexpr int kFirstReservedPort = 721;
constexpr int kLastReservedPort = 731;

// How a reserved-port bind ended.
enum class ReservedBind {
    Bound,      // bound to a port of the range
    Busy,       // every port from the first asked for is in use
    Forbidden,  // the system refused for lack of privilege (EACCES, EPERM)
};

// Binds `s`, a socket of `family`, to the first free port from `first` up to 731, any local
// address of that family. On success `*port` holds the port taken.
ReservedBind bind_reserved(int s, int first, int* port, int family = AF_INET);

// The line printed after "Unable to bind socket.\n" when binding is forbidden.
constexpr const char* kReservedPrivilegeText =
    "The reserved ports 721-731 need root or the cap_net_bind_service capability.\n";

}  // namespace sock
