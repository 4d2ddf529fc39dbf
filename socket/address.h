// An Internet address of either family, with its port, as a value: what a client connects to
// and binds, what a server listens on and sees as its peer, what its access lists hold. Its text
// form is the usual one: dotted decimal for IPv4 ("127.0.0.1"), RFC 5952 for IPv6 ("::1").
#pragma once
#include <sys/socket.h>

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace sock {

constexpr int AF_INET6_FAMILY = AF_INET6;
constexpr size_t kIPv4Octets = 4;
constexpr size_t kIPv6Octets = 16;

struct Address {
    int family = AF_INET;                // AF_INET or AF_INET6
    std::array<uint8_t, kIPv6Octets> octets {};  // network order; an IPv4 address in the first 4
    uint16_t port = 0;                   // host order
    uint32_t scope = 0;                  // the interface of an IPv6 link-local address

    bool operator==(const Address& other) const
    {
        return family == other.family && octets == other.octets && port == other.port && scope == other.scope;
    }
};

// The number of octets of an address of `address`'s family (4 or 16).
size_t AddressOctets(const Address& address);

// The IPv4 address `hostOrder` with `port`.
Address IPv4Address(uint32_t hostOrder, uint16_t port = 0);
// The IPv4 address of `address` in host order (only for the IPv4 family).
uint32_t IPv4Value(const Address& address);
// Every local address of `family` ("0.0.0.0" or "::") with `port`.
Address AnyAddress(int family, uint16_t port = 0);

// An IPv4-mapped IPv6 address (::ffff:a.b.c.d, as an IPv4 client of a dual-stack socket
// arrives) as the IPv4 address it carries; every other address unchanged.
Address Unmapped(const Address& address);

// Reads an address: IPv4 as four decimal parts each 0..255 ("10.0.0.5", "010.0.0.5"), or IPv6
// in its text form ("::1", "fd00::5", "::ffff:10.0.0.5"), also in brackets ("[::1]"). Returns
// it (port 0), or nullopt for anything else (a host name, three parts, 256, a prefix).
std::optional<Address> ParseAddress(std::string_view text);

// Reads a decimal number of 1..`maxDigits` digits (no sign, no blank) from the whole of `text`,
// at most `max`. Returns it, or nullopt.
std::optional<unsigned> ParseDecimal(std::string_view text, size_t maxDigits, unsigned max);

// The text form of `address` without its port.
std::string AddressText(const Address& address);
// The text form of `address` with its port: "127.0.0.1:515", an IPv6 address in brackets
// ("[::1]:515").
std::string AddressPortText(const Address& address);

// `address` as a system socket address in `out`. Returns its length.
socklen_t ToSockaddr(const Address& address, sockaddr_storage& out);
// The system socket address `from` of `length` octets as an Address. Returns it, or nullopt
// when it is of no Internet family.
std::optional<Address> FromSockaddr(const sockaddr* from, socklen_t length);

// True when the system can make IPv6 sockets (it has not been started without IPv6).
bool HasIPv6();

// Binds `s` to `address` (sock::bind, with its address reuse). Returns 0, or -1 (errno set).
int bind(int s, const Address& address);
// Connects `s` to `address` (sock::connect). Returns 0, or -1 (errno set).
int connect(int s, const Address& address);
// The local address of `s`, or nullopt (errno set) when there is none.
std::optional<Address> LocalAddress(int s);
// The peer address of `s`, or nullopt (errno set) when there is none.
std::optional<Address> PeerAddress(int s);

}  // namespace sock
