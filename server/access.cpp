// Reading IPv4 addresses, CIDR networks and the lists of them, and matching addresses.
#include "server/access.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <charconv>

namespace {

// Reads a decimal number of 1..`maxDigits` digits from the whole of `text`, at most `max`.
// Returns it, or nullopt.
std::optional<unsigned> ParseDecimal(std::string_view text, size_t maxDigits, unsigned max)
{
    if (text.empty() || text.size() > maxDigits)
        return std::nullopt;
    for (char c : text)
        if (c < '0' || c > '9')
            return std::nullopt;
    unsigned value = 0;
    std::from_chars(text.data(), text.data() + text.size(), value);
    if (value > max)
        return std::nullopt;
    return value;
}

// The mask of a prefix of `length` bits.
uint32_t PrefixMask(int length)
{
    return length == 0 ? 0 : ~uint32_t {0} << (kMaxPrefixLength - length);
}

}  // namespace

std::optional<uint32_t> ParseAddress(std::string_view text)
{
    uint32_t address = 0;
    for (int part = 0; part < 4; ++part) {
        size_t dot = part < 3 ? text.find('.') : text.size();
        if (dot == std::string_view::npos)
            return std::nullopt;
        auto octet = ParseDecimal(text.substr(0, dot), 3, 255);
        if (!octet)
            return std::nullopt;
        address = address << 8 | *octet;
        text.remove_prefix(part < 3 ? dot + 1 : dot);
    }
    if (!text.empty())
        return std::nullopt;
    return address;
}

std::optional<Network> ParseNetwork(std::string_view text)
{
    size_t slash = text.find('/');
    auto address = ParseAddress(text.substr(0, slash));
    if (!address)
        return std::nullopt;
    Network network;
    if (slash != std::string_view::npos) {
        auto length = ParseDecimal(text.substr(slash + 1), 2, kMaxPrefixLength);
        if (!length)
            return std::nullopt;
        network.prefixLength = static_cast<int>(*length);
    }
    network.address = *address & PrefixMask(network.prefixLength);
    return network;
}

bool InNetwork(const Network& network, uint32_t address)
{
    return (address & PrefixMask(network.prefixLength)) == network.address;
}

std::vector<std::string> SettingWords(std::string_view value)
{
    constexpr std::string_view kSeparators = " \t,";
    std::vector<std::string> words;
    size_t at = 0;
    while ((at = value.find_first_not_of(kSeparators, at)) != std::string_view::npos) {
        size_t end = value.find_first_of(kSeparators, at);
        words.emplace_back(value.substr(at, end == std::string_view::npos ? std::string_view::npos : end - at));
        at = end;
    }
    return words;
}

bool AccessList::Allows(uint32_t address) const
{
    for (const Network& network : networks)
        if (InNetwork(network, address))
            return true;
    return false;
}

SettingRead<AccessList> ParseAccessList(std::string_view value)
{
    SettingRead<AccessList> read;
    AccessList list;
    for (const std::string& word : SettingWords(value)) {
        auto network = ParseNetwork(word);
        if (!network) {
            read.badWord = word;
            return read;
        }
        list.networks.push_back(*network);
    }
    if (!list.networks.empty())
        read.value = std::move(list);
    return read;
}

SettingRead<std::vector<uint32_t>> ParseAddressList(std::string_view value)
{
    SettingRead<std::vector<uint32_t>> read;
    std::vector<uint32_t> addresses;
    for (const std::string& word : SettingWords(value)) {
        auto address = ParseAddress(word);
        if (!address) {
            read.badWord = word;
            return read;
        }
        addresses.push_back(*address);
    }
    if (!addresses.empty())
        read.value = std::move(addresses);
    return read;
}

std::string AddressText(uint32_t address)
{
    return std::to_string(address >> 24) + "." + std::to_string(address >> 16 & 0xff) + "." +
           std::to_string(address >> 8 & 0xff) + "." + std::to_string(address & 0xff);
}

std::string ClientText(int ns)
{
    sockaddr_storage peer {};
    socklen_t len = sizeof peer;
    char text[INET6_ADDRSTRLEN] = "";
    if (::getpeername(ns, reinterpret_cast<sockaddr*>(&peer), &len) != 0)
        return "an unknown client";
    const void* address = nullptr;
    if (peer.ss_family == AF_INET)
        address = &reinterpret_cast<const sockaddr_in*>(&peer)->sin_addr;
    else if (peer.ss_family == AF_INET6)
        address = &reinterpret_cast<const sockaddr_in6*>(&peer)->sin6_addr;
    if (address == nullptr || ::inet_ntop(peer.ss_family, address, text, sizeof text) == nullptr)
        return "a local client";
    return text;
}
