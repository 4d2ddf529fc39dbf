// Reading addresses, CIDR networks of either family and the lists of them, and matching
// addresses.
#include "server/access.h"

#include <algorithm>
#include <cerrno>

namespace {

// The number of IPv6 prefix bits of an IPv4-mapped address before the IPv4 address it carries.
constexpr int kMappedPrefixBits = 96;

// `address` with every bit past the first `length` cleared.
sock::Address Masked(sock::Address address, int length)
{
    for (size_t i = 0; i < sock::AddressOctets(address); ++i) {
        // The number of prefix bits that fall in octet i, held to 0..8. For length 20, octets 0
        // and 1 keep 8, octet 2 keeps 20 - 16 = 4, and octet 3 gets -4, raised to 0.
        int kept = std::max(0, std::min(8, length - static_cast<int>(8 * i)));
        // The shift brings `kept` one bits to the top of the low octet: 4 turns 0xff00 into
        // 0x0ff0, whose low octet is 0xf0; 0 leaves 0x00 and 8 gives 0xff.
        address.octets[i] &= static_cast<uint8_t>(0xff00 >> kept);
    }
    address.port = 0;
    address.scope = 0;
    return address;
}

}  // namespace

std::optional<Network> ParseNetwork(std::string_view text)
{
    size_t slash = text.find('/');
    // Without a slash `slash` is npos, and substr then takes the whole text.
    auto address = sock::ParseAddress(text.substr(0, slash));
    if (!address)
        return std::nullopt;
    const int longest = address->family == AF_INET6 ? kMaxPrefixLength6 : kMaxPrefixLength;
    Network network;
    network.prefixLength = longest;
    if (slash != std::string_view::npos) {
        auto length = sock::ParseDecimal(text.substr(slash + 1), longest == kMaxPrefixLength ? 2 : 3,
                                         static_cast<unsigned>(longest));
        if (!length)
            return std::nullopt;
        network.prefixLength = static_cast<int>(*length);
    }
    sock::Address carried = sock::Unmapped(*address);
    if (carried.family != address->family && network.prefixLength >= kMappedPrefixBits) {
        *address = carried;
        network.prefixLength -= kMappedPrefixBits;
    }
    network.address = Masked(*address, network.prefixLength);
    return network;
}

bool InNetwork(const Network& network, const sock::Address& address)
{
    sock::Address peer = sock::Unmapped(address);
    // Only the peer is masked here, because ParseNetwork has masked the network already; a Network
    // built by other means needs its host bits cleared first, or nothing may match.
    return peer.family == network.address.family &&
           Masked(peer, network.prefixLength).octets == network.address.octets;
}

std::vector<std::string> SettingWords(std::string_view value)
{
    constexpr std::string_view kSeparators = " \t,";
    std::vector<std::string> words;
    size_t at = 0;
    // Runs of separators are skipped as one, so "a, b" gives two words and no empty one. After the
    // last word `at` is npos, from which the search finds nothing and the loop ends.
    while ((at = value.find_first_not_of(kSeparators, at)) != std::string_view::npos) {
        size_t end = value.find_first_of(kSeparators, at);
        words.emplace_back(value.substr(at, end == std::string_view::npos ? std::string_view::npos : end - at));
        at = end;
    }
    return words;
}

bool AccessList::Allows(const sock::Address& address) const
{
    for (const Network& network : networks)
        if (InNetwork(network, address))
            return true;
    return false;
}

namespace {

// Reads every word of `value` with `parse`. Returns the values, or the first bad word (an
// empty value is bad too).
template <typename Value, typename Parse>
SettingRead<std::vector<Value>> ParseWords(std::string_view value, Parse parse)
{
    SettingRead<std::vector<Value>> read;
    std::vector<Value> values;
    for (const std::string& word : SettingWords(value)) {
        std::optional<Value> one = parse(word);
        if (!one) {
            // One bad word rejects the whole setting: the values read before it are dropped and
            // `value` stays unset.
            read.badWord = word;
            return read;
        }
        values.push_back(*one);
    }
    // With no words at all both `value` and `badWord` stay empty, which is how a caller tells an
    // empty setting from an unreadable word.
    if (!values.empty())
        read.value = std::move(values);
    return read;
}

}  // namespace

SettingRead<AccessList> ParseAccessList(std::string_view value)
{
    auto words = ParseWords<Network>(value, ParseNetwork);
    SettingRead<AccessList> read;
    read.badWord = words.badWord;
    if (words.value)
        read.value = AccessList {std::move(*words.value)};
    return read;
}

SettingRead<std::vector<sock::Address>> ParseAddressList(std::string_view value)
{
    return ParseWords<sock::Address>(value, sock::ParseAddress);
}

std::optional<sock::Address> ParseAddressPort(std::string_view text)
{
    std::vector<std::string> words = SettingWords(text);
    if (words.size() != 1)
        return std::nullopt;
    const std::string& word = words.front();
    const size_t colon = word.rfind(':');
    if (colon == std::string::npos || (word.front() == '[') != (colon > 0 && word[colon - 1] == ']'))
        return std::nullopt;
    std::optional<sock::Address> address = sock::ParseAddress(std::string_view(word).substr(0, colon));
    std::optional<unsigned> port = sock::ParseDecimal(std::string_view(word).substr(colon + 1), 5, 65535);
    // An IPv6 address needs its brackets here, or its last group would be taken for the port.
    if (!address || !port || *port == 0 || (address->family == sock::AF_INET6_FAMILY && word.front() != '['))
        return std::nullopt;
    address->port = static_cast<uint16_t>(*port);
    return address;
}

std::optional<sock::Address> ClientAddress(int ns)
{
    std::optional<sock::Address> peer = sock::PeerAddress(ns);
    if (!peer)
        return std::nullopt;
    return sock::Unmapped(*peer);
}

std::string ClientText(int ns)
{
    if (std::optional<sock::Address> client = ClientAddress(ns))
        return sock::AddressText(*client);
    return errno == EAFNOSUPPORT ? "a local client" : "an unknown client";
}
