// Host and service lookup for the socket layer. With the ETC environment variable set,
// $ETC/hosts is read before the system's resolver, and $ETC/services, when it exists, is the
// services database; otherwise the system's databases answer. Where no services database
// exists at all, "printer" is the well-known 515/tcp.
#pragma once
#include <netdb.h>

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "socket/address.h"

namespace sock {

// Where a host was found: its addresses in the order to try them, and its official name.
struct HostAddresses {
    std::vector<Address> addresses;
    std::string officialName;
};

// Looks up host `name`: the rows of $ETC/hosts that name it (either family, in file order), else
// the system's resolver (getaddrinfo, in its order of preference). Returns them, or nullopt when
// the name is unknown (or the resolver cannot answer).
std::optional<HostAddresses> LookUpHost(std::string_view name);

// The system's name of this host, or "localhost" when it has none.
std::string LocalHostName();

// Looks up `name` as LookUpHost does: a host entry of its first IPv4 address (official name,
// family 2, length 4) in storage that the next call reuses, or null.
hostent* gethostbyname(const char* name);
// Looks up the address `addr` (network order; 4 octets of family 2, or 16 of AF_INET6): a host
// entry, or null.
hostent* gethostbyaddr(const void* addr, int len, int type);
// Looks up service `name` of protocol `proto`: an entry with the port in network order, or null.
servent* getservbyname(const char* name, const char* proto);
// Dotted decimal to a 32-bit address in network order; 0xFFFFFFFF when it is not one.
uint32_t inet_addr(const char* text);
// A 32-bit address in network order as dotted decimal, in storage the next call reuses.
const char* inet_ntoa(uint32_t addr);

}  // namespace sock
