// Addresses of either Internet family: reading, text form, system socket addresses, and the
// socket calls that take them.
#include "socket/address.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <cstring>

#include "socket/socket.h"

namespace sock {
namespace {

// The first octets of an IPv4-mapped IPv6 address: ten zero octets, then two of 0xff.
constexpr std::array<uint8_t, 12> kMappedPrefix = {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0xff, 0xff};

// Reads four decimal parts, each 0..255. Returns the address, or nullopt.
std::optional<Address> ParseIPv4(std::string_view text)
{
    Address address;
    for (size_t part = 0; part < kIPv4Octets; ++part) {
        // The last part takes all the text that is left, so a fifth part fails as a non-digit: in
        // "1.2.3.4.5" it is "4.5". A missing dot before that ends the reading at once.
        size_t dot = part + 1 < kIPv4Octets ? text.find('.') : text.size();
        if (dot == std::string_view::npos)
            return std::nullopt;
        // Leading zeros are read as decimal, never as octal: "010" gives 10. Three digits are the
        // limit, so "0010" is refused.
        auto octet = ParseDecimal(text.substr(0, dot), 3, 255);
        if (!octet)
            return std::nullopt;
        address.octets[part] = static_cast<uint8_t>(*octet);
        text.remove_prefix(part + 1 < kIPv4Octets ? dot + 1 : dot);
    }
    return address;
}

// The address that `ask` (getsockname or getpeername) gives for `s`, or nullopt (errno set).
std::optional<Address> NamedAddress(int s, int (*ask)(int, sockaddr*, socklen_t*))
{
    sockaddr_storage at {};
    socklen_t length = sizeof at;
    if (ask(s, reinterpret_cast<sockaddr*>(&at), &length) != 0)
        return std::nullopt;
    auto address = FromSockaddr(reinterpret_cast<const sockaddr*>(&at), length);
    // The call itself succeeded here, so errno would otherwise hold some older value; a socket of
    // a non-Internet family is reported this way.
    if (!address)
        errno = EAFNOSUPPORT;
    return address;
}

}  // namespace

size_t AddressOctets(const Address& address)
{
    return address.family == AF_INET6 ? kIPv6Octets : kIPv4Octets;
}

Address IPv4Address(uint32_t hostOrder, uint16_t port)
{
    Address address;
    // The highest octet goes first, which is network order: 0x7F000001 is shifted by 24, 16, 8 and
    // 0 and gives 127, 0, 0, 1.
    for (size_t i = 0; i < kIPv4Octets; ++i)
        address.octets[i] = static_cast<uint8_t>(hostOrder >> (24 - 8 * i));
    address.port = port;
    return address;
}

uint32_t IPv4Value(const Address& address)
{
    uint32_t value = 0;
    for (size_t i = 0; i < kIPv4Octets; ++i)
        value = value << 8 | address.octets[i];
    return value;
}

Address AnyAddress(int family, uint16_t port)
{
    // The octets start as zeros, which is the wildcard address in both families, so only family
    // and port need setting.
    Address address;
    address.family = family;
    address.port = port;
    return address;
}

Address Unmapped(const Address& address)
{
    if (address.family != AF_INET6 ||
        !std::equal(kMappedPrefix.begin(), kMappedPrefix.end(), address.octets.begin()))
        return address;
    // A new Address is IPv4 with scope 0, so the scope of the mapped address is dropped and the
    // result compares equal to a plain IPv4 one with the same port.
    Address carried;
    std::copy(address.octets.begin() + kMappedPrefix.size(), address.octets.end(), carried.octets.begin());
    carried.port = address.port;
    return carried;
}

std::optional<unsigned> ParseDecimal(std::string_view text, size_t maxDigits, unsigned max)
{
    if (text.empty() || text.size() > maxDigits)
        return std::nullopt;
    // Checked first because from_chars stops quietly at the first other character and would read
    // "12x" as 12.
    for (char c : text)
        if (c < '0' || c > '9')
            return std::nullopt;
    unsigned value = 0;
    std::from_chars(text.data(), text.data() + text.size(), value);
    if (value > max)
        return std::nullopt;
    return value;
}

std::optional<Address> ParseAddress(std::string_view text)
{
    if (auto v4 = ParseIPv4(text))
        return v4;
    if (text.size() > 2 && text.front() == '[' && text.back() == ']')
        text = text.substr(1, text.size() - 2);
    // inet_pton needs a terminated string, which a string_view need not be. The zeroed buffer and
    // the size test below keep a final NUL after the copied text.
    char copy[INET6_ADDRSTRLEN] = {};
    if (text.empty() || text.size() >= sizeof copy || text.find(':') == std::string_view::npos)
        return std::nullopt;
    text.copy(copy, text.size());
    Address address;
    address.family = AF_INET6;
    if (::inet_pton(AF_INET6, copy, address.octets.data()) != 1)
        return std::nullopt;
    return address;
}

std::string AddressText(const Address& address)
{
    // Large enough for either family, and zeroed so that a failed conversion yields "".
    char text[INET6_ADDRSTRLEN] = {};
    ::inet_ntop(address.family, address.octets.data(), text, sizeof text);
    return text;
}

std::string AddressPortText(const Address& address)
{
    const std::string host = AddressText(address);
    return (address.family == AF_INET6 ? "[" + host + "]" : host) + ":" + std::to_string(address.port);
}

socklen_t ToSockaddr(const Address& address, sockaddr_storage& out)
{
    // Clears whatever the caller's storage held, so fields not set below, such as the IPv6 flow
    // information, are zero.
    out = sockaddr_storage {};
    if (address.family == AF_INET6) {
        auto& v6 = reinterpret_cast<sockaddr_in6&>(out);
        v6.sin6_family = AF_INET6;
        // Only the port changes byte order; the octets are already in network order and are copied
        // as they are.
        v6.sin6_port = bswap(address.port);
        std::memcpy(&v6.sin6_addr, address.octets.data(), kIPv6Octets);
        v6.sin6_scope_id = address.scope;
        return sizeof v6;
    }
    auto& v4 = reinterpret_cast<sockaddr_in&>(out);
    v4.sin_family = AF_INET;
    v4.sin_port = bswap(address.port);
    std::memcpy(&v4.sin_addr, address.octets.data(), kIPv4Octets);
    return sizeof v4;
}

std::optional<Address> FromSockaddr(const sockaddr* from, socklen_t length)
{
    Address address;
    // The length is tested before the cast, so a truncated address is never read past its end. The
    // family needs no setting, as AF_INET is the default.
    if (from->sa_family == AF_INET && length >= sizeof(sockaddr_in)) {
        const auto* v4 = reinterpret_cast<const sockaddr_in*>(from);
        std::memcpy(address.octets.data(), &v4->sin_addr, kIPv4Octets);
        address.port = bswap(v4->sin_port);
        return address;
    }
    if (from->sa_family == AF_INET6 && length >= sizeof(sockaddr_in6)) {
        const auto* v6 = reinterpret_cast<const sockaddr_in6*>(from);
        address.family = AF_INET6;
        std::memcpy(address.octets.data(), &v6->sin6_addr, kIPv6Octets);
        address.port = bswap(v6->sin6_port);
        // Kept because a link-local address is ambiguous without its interface; ToSockaddr writes
        // it back.
        address.scope = v6->sin6_scope_id;
        return address;
    }
    return std::nullopt;
}

bool HasIPv6()
{
    // Making a socket tests only that the system supports the family, not that an IPv6 address or
    // route exists.
    int probe = ::socket(AF_INET6, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (probe < 0)
        return false;
    ::close(probe);
    return true;
}

int bind(int s, const Address& address)
{
    sockaddr_storage at;
    socklen_t length = ToSockaddr(address, at);
    return sock::bind(s, reinterpret_cast<const sockaddr*>(&at), length);
}

int connect(int s, const Address& address)
{
    sockaddr_storage at;
    socklen_t length = ToSockaddr(address, at);
    return sock::connect(s, reinterpret_cast<const sockaddr*>(&at), length);
}

std::optional<Address> LocalAddress(int s)
{
    return NamedAddress(s, sock::getsockname);
}

std::optional<Address> PeerAddress(int s)
{
    return NamedAddress(s, sock::getpeername);
}

}  // namespace sock
