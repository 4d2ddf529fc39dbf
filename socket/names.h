// Host and service lookup for the socket layer. With the ETC environment variable set,
// $ETC/hosts is read before the system's resolver, and $ETC/services, when it exists, is the
// services database; otherwise the system's databases answer. Where no services database
// exists at all, "printer" is the well-known 515/tcp.
#pragma once
#include <netdb.h>

#include <cstdint>

namespace sock {

// Looks up `name`: a host entry (official name, family 2, length 4, addresses) in storage that
// the next call reuses, or null.
hostent* gethostbyname(const char* name);
// Looks up the 4-octet address `addr` (network order): a host entry, or null.
hostent* gethostbyaddr(const void* addr, int len, int type);
// Looks up service `name` of protocol `proto`: an entry with the port in network order, or null.
servent* getservbyname(const char* name, const char* proto);
// Dotted decimal to a 32-bit address in network order; 0xFFFFFFFF when it is not one.
uint32_t inet_addr(const char* text);
// A 32-bit address in network order as dotted decimal, in storage the next call reuses.
const char* inet_ntoa(uint32_t addr);

}  // namespace sock
