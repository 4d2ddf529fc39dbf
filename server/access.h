// Who may use the server: IPv4 addresses and networks in CIDR form ("192.168.1.0/24",
// "10.0.0.5"), the lists of them that the [VANT] settings Allow= and AllowRemove= hold, and the
// addresses of Listen=. Addresses are kept in host byte order.
#pragma once
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

// The longest prefix an IPv4 network may have.
constexpr int kMaxPrefixLength = 32;

// One network: the address with the bits past the prefix cleared, and the prefix length.
struct Network {
    uint32_t address = 0;
    int prefixLength = kMaxPrefixLength;
};

// Reads a dotted IPv4 address of four decimal parts, each 0..255 ("127.0.0.1"). Returns it in
// host byte order, or nullopt for anything else (a host name, three parts, 256, a sign).
std::optional<uint32_t> ParseAddress(std::string_view text);

// Reads an address with an optional "/" and prefix length 0..32; without one the network is
// the address alone. Returns the network, or nullopt when the text is no such thing.
std::optional<Network> ParseNetwork(std::string_view text);

// True when `address` (host byte order) lies in `network`.
bool InNetwork(const Network& network, uint32_t address);

// The words of a setting's value, split at blanks, tabs and commas.
std::vector<std::string> SettingWords(std::string_view value);

// A list of networks; an address is allowed when it lies in one of them.
struct AccessList {
    std::vector<Network> networks;
    // Returns true when `address` (host byte order) lies in one of the networks.
    bool Allows(uint32_t address) const;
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

// Reads a list of plain addresses from `value`. Returns them, or the first bad word.
SettingRead<std::vector<uint32_t>> ParseAddressList(std::string_view value);

// `address` (host byte order) in dotted form.
std::string AddressText(uint32_t address);

// The address of the client connected on `ns`, as the console names it; "an unknown client"
// when it cannot be found.
std::string ClientText(int ns);
