// Who may use the server: addresses and networks of either family in CIDR form
// ("192.168.1.0/24", "10.0.0.5", "fd00::/8", "::1"), the lists of them that the [VANT] settings
// Allow= and AllowRemove= hold, and the addresses of Listen=.
#pragma once
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "socket/address.h"

// The longest prefix a network may have, by family.
constexpr int kMaxPrefixLength = 32;
constexpr int kMaxPrefixLength6 = 128;

// One network: the address with the bits past the prefix cleared, and the prefix length.
struct Network {
    sock::Address address;
    int prefixLength = kMaxPrefixLength;
};

// Reads an address with an optional "/" and prefix length (0..32 for IPv4, 0..128 for IPv6);
// without one the network is the address alone. An IPv4-mapped IPv6 network (::ffff:a.b.c.d,
// prefix 96 or more) is read as the IPv4 network it carries. Returns the network, or nullopt
// when the text is no such thing.
std::optional<Network> ParseNetwork(std::string_view text);

// True when `address` lies in `network` (an IPv4-mapped address as the IPv4 address it
// carries; a network never holds an address of the other family).
bool InNetwork(const Network& network, const sock::Address& address);

// The words of a setting's value, split at blanks, tabs and commas.
std::vector<std::string> SettingWords(std::string_view value);

// A list of networks; an address is allowed when it lies in one of them.
struct AccessList {
    std::vector<Network> networks;
    // Returns true when `address` lies in one of the networks.
    bool Allows(const sock::Address& address) const;
};

// What reading a setting's value gave: the value, or the word that could not be read.
template <typename Value>
struct SettingRead {
    std::optional<Value> value;
    std::string badWord;  // set when value is nullopt: the word that failed ("" for an empty list)
};

// Reads a list of networks from `value`. Returns the list, or the first bad word (an empty
// value is bad too: a list that names no one is never taken as "everyone").
SettingRead<AccessList> ParseAccessList(std::string_view value);

// Reads a list of plain addresses of either family from `value`. Returns them, or the first
// bad word.
SettingRead<std::vector<sock::Address>> ParseAddressList(std::string_view value);

// Reads an address with its port, "ADDRESS:PORT" (IPv4) or "[ADDRESS]:PORT" (IPv6), the port
// 1..65535, blanks around it allowed. Returns it, or nullopt when the text is no such thing.
std::optional<sock::Address> ParseAddressPort(std::string_view text);

// The address of the client connected on `ns` as the server takes it: an IPv4 client of a
// dual-stack socket (arriving as ::ffff:a.b.c.d) as the IPv4 address it carries, with its port.
// Returns it, or nullopt (errno set: EAFNOSUPPORT for a client of no Internet family).
std::optional<sock::Address> ClientAddress(int ns);

// The address of the client connected on `ns` as the console names it (ClientAddress, in its
// text form); "a local client" when it is of no Internet family, "an unknown client" when it
// cannot be found. Returns the text.
std::string ClientText(int ns);
