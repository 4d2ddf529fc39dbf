// Host and service lookup: $ETC/hosts and $ETC/services first when ETC is set (and the
// program runs without raised privilege), then the system's databases and resolver.
#include "socket/names.h"

#include <arpa/inet.h>
#include <strings.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <cstdio>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/trusted.h"

namespace sock {
namespace {

constexpr uint16_t kWellKnownPrinterPort = 515;
constexpr const char* kSystemServices = "/etc/services";  // the system's own services file

// Storage of the entry the last lookup returned, as the BSD calls keep it.
struct HostStorage {
    hostent entry {};
    std::string name;
    std::vector<std::string> aliases;
    std::vector<char*> aliasList;
    std::array<uint8_t, kIPv6Octets> address {};
    char* addressList[2] {};
};

struct ServiceStorage {
    servent entry {};
    std::string name;
    std::string proto;
    char* aliasList[1] {};
};

HostStorage hostStorage;
ServiceStorage serviceStorage;

// The path of `file` in the ETC directory, or "" when ETC is not set.
std::string EtcFile(const char* file)
{
    const char* etc = FileVariable("ETC");  // null under raised privilege: the system's own
    if (etc == nullptr || *etc == '\0')
        return "";
    return std::string(etc) + "/" + file;
}

// The words of one line of a hosts or services file.
using TableRow = std::vector<std::string_view>;

// Calls `visit` with the whitespace-separated words of each line of `path` that has any,
// comments ("#" on) removed, in file order, until it returns true. Returns true when it did.
// The file is read whole with plain reads and split in place, each line's words viewed where
// they stand: every client start reads the services file (some hundred lines) up to the row it
// needs, where a stream's setup and word extraction, or a string for every word, cost more
// than the reading.
bool FindRow(const std::string& path, const std::function<bool(const TableRow&)>& visit)
{
    std::string text;
    if (std::FILE* file = std::fopen(path.c_str(), "re")) {
        char piece[8192];
        for (size_t got; (got = std::fread(piece, 1, sizeof piece, file)) > 0;)
            text.append(piece, got);
        std::fclose(file);
    }
    TableRow row;
    std::string_view rest(text);
    while (!rest.empty()) {
        size_t end = rest.find('\n');
        std::string_view line = rest.substr(0, end);
        rest.remove_prefix(end == std::string_view::npos ? rest.size() : end + 1);
        line = line.substr(0, line.find('#'));
        row.clear();
        constexpr std::string_view kSpaces = " \t\r\f\v";
        for (size_t at = line.find_first_not_of(kSpaces); at != std::string_view::npos;
             at = line.find_first_not_of(kSpaces, at)) {
            size_t after = std::min(line.find_first_of(kSpaces, at), line.size());
            row.push_back(line.substr(at, after - at));
            at = after;
        }
        if (!row.empty() && visit(row))
            return true;
    }
    return false;
}

// The host entry of `name` with `aliases` and the one `address`, in the lookup storage.
hostent* FillHost(const std::string& name, const std::vector<std::string>& aliases, const Address& address)
{
    HostStorage& h = hostStorage;
    h.name = name;
    h.aliases = aliases;
    h.aliasList.clear();
    for (auto& alias : h.aliases)
        h.aliasList.push_back(alias.data());
    h.aliasList.push_back(nullptr);
    h.address = address.octets;
    h.addressList[0] = reinterpret_cast<char*>(h.address.data());
    h.addressList[1] = nullptr;
    h.entry.h_name = h.name.data();
    h.entry.h_aliases = h.aliasList.data();
    h.entry.h_addrtype = address.family;
    h.entry.h_length = static_cast<int>(AddressOctets(address));
    h.entry.h_addr_list = h.addressList;
    return &h.entry;
}

hostent* CopySystemHost(const hostent* found)
{
    if (found == nullptr || found->h_addr_list[0] == nullptr ||
        (found->h_addrtype != AF_INET && found->h_addrtype != AF_INET6))
        return nullptr;
    std::vector<std::string> aliases;
    for (char** alias = found->h_aliases; alias && *alias; ++alias)
        aliases.emplace_back(*alias);
    Address address;
    address.family = found->h_addrtype;
    std::memcpy(address.octets.data(), found->h_addr_list[0], AddressOctets(address));
    return FillHost(found->h_name, aliases, address);
}

// The address of a hosts-file row (its first word, of either family), or nullopt.
std::optional<Address> RowAddress(const TableRow& row)
{
    Address address;
    if (row.size() < 2)
        return std::nullopt;
    const std::string text(row[0]);
    if (::inet_pton(AF_INET, text.c_str(), address.octets.data()) == 1)
        return address;
    address.family = AF_INET6;
    if (::inet_pton(AF_INET6, text.c_str(), address.octets.data()) == 1)
        return address;
    return std::nullopt;
}

// True when hosts-file row `row` names `name` (its official name or an alias, ignoring case).
bool RowNames(const TableRow& row, const std::string& name)
{
    for (size_t i = 1; i < row.size(); ++i)
        if (row[i].size() == name.size() && strncasecmp(row[i].data(), name.c_str(), name.size()) == 0)
            return true;
    return false;
}

// The addresses of `name` in $ETC/hosts, in file order; the official name is that of its first
// row. Returns nullopt when ETC is not set or no row names it.
std::optional<HostAddresses> HostsFileAddresses(const std::string& name)
{
    std::string hosts = EtcFile("hosts");
    if (hosts.empty())
        return std::nullopt;
    HostAddresses found;
    FindRow(hosts, [&](const TableRow& row) {
        auto address = RowAddress(row);
        if (address && RowNames(row, name)) {
            if (found.addresses.empty())
                found.officialName = row[1];
            found.addresses.push_back(*address);
        }
        return false;  // every row that names it
    });
    if (found.addresses.empty())
        return std::nullopt;
    return found;
}

// The addresses the system's resolver gives for `name`, in its order of preference, without
// repeats. Returns nullopt when it gives none.
std::optional<HostAddresses> ResolverAddresses(const std::string& name)
{
    addrinfo hints {};
    hints.ai_family = AF_UNSPEC;
    hints.ai_socktype = SOCK_STREAM;
    hints.ai_flags = AI_CANONNAME;
    addrinfo* list = nullptr;
    if (::getaddrinfo(name.c_str(), nullptr, &hints, &list) != 0)
        return std::nullopt;
    HostAddresses found;
    for (const addrinfo* it = list; it != nullptr; it = it->ai_next) {
        if (found.officialName.empty() && it->ai_canonname != nullptr)
            found.officialName = it->ai_canonname;
        auto address = FromSockaddr(it->ai_addr, it->ai_addrlen);
        if (address && std::find(found.addresses.begin(), found.addresses.end(), *address) == found.addresses.end())
            found.addresses.push_back(*address);
    }
    ::freeaddrinfo(list);
    if (found.addresses.empty())
        return std::nullopt;
    if (found.officialName.empty())
        found.officialName = name;
    return found;
}

}  // namespace

std::optional<HostAddresses> LookUpHost(std::string_view name)
{
    const std::string wanted(name);
    if (wanted.empty())
        return std::nullopt;
    if (auto found = HostsFileAddresses(wanted))
        return found;
    return ResolverAddresses(wanted);
}

std::string LocalHostName()
{
    char name[HOST_NAME_MAX + 1] = {};
    if (::gethostname(name, sizeof name - 1) != 0 || name[0] == '\0')
        return "localhost";
    return name;
}

hostent* gethostbyname(const char* name)
{
    if (name == nullptr)
        return nullptr;
    auto found = LookUpHost(name);
    if (!found)
        return nullptr;
    for (const Address& address : found->addresses)
        if (address.family == AF_INET)
            return FillHost(found->officialName, {}, address);
    return nullptr;
}

hostent* gethostbyaddr(const void* addr, int len, int type)
{
    Address wanted;
    wanted.family = type;
    if (addr == nullptr || (type != AF_INET && type != AF_INET6) || len != static_cast<int>(AddressOctets(wanted)))
        return nullptr;
    std::memcpy(wanted.octets.data(), addr, static_cast<size_t>(len));
    std::string hosts = EtcFile("hosts");
    hostent* found = nullptr;
    if (!hosts.empty() && FindRow(hosts, [&](const TableRow& row) {
            if (RowAddress(row) != wanted)
                return false;
            found = FillHost(std::string(row[1]), std::vector<std::string>(row.begin() + 2, row.end()), wanted);
            return true;
        }))
        return found;
    return CopySystemHost(::gethostbyaddr(addr, static_cast<socklen_t>(len), type));
}

servent* getservbyname(const char* name, const char* proto)
{
    ServiceStorage& s = serviceStorage;
    auto fill = [&](const std::string& serviceName, const std::string& protocol, uint16_t port) {
        s.name = serviceName;
        s.proto = protocol;
        s.entry.s_name = s.name.data();
        s.entry.s_aliases = s.aliasList;
        s.entry.s_port = htons(port);
        s.entry.s_proto = s.proto.data();
        return &s.entry;
    };
    // The row of the services file `path` that names `name` over `proto`. Returns the entry, or
    // null when no row does.
    auto fromFile = [&](const std::string& path) -> servent* {
        servent* found = nullptr;
        FindRow(path, [&](const TableRow& row) {
            if (row.size() < 2)
                return false;
            size_t slash = row[1].find('/');
            if (slash == std::string_view::npos || row[1].substr(slash + 1) != proto)
                return false;
            bool named = false;
            for (size_t i = 0; i < row.size(); ++i)
                named = named || ((i == 0 || i >= 2) && row[i] == name);
            if (named)
                found = fill(std::string(row[0]), proto, static_cast<uint16_t>(std::atoi(std::string(row[1]).c_str())));
            return named;
        });
        return found;
    };
    struct stat info {};
    std::string services = EtcFile("services");
    if (!services.empty() && ::stat(services.c_str(), &info) == 0)
        return fromFile(services);
    // The system's own services file answers first, read as above: asking the name service
    // switch costs each program's start a search for its database modules. What the file does
    // not name (a service of NIS, say) is still asked there.
    if (::stat(kSystemServices, &info) == 0)
        if (servent* found = fromFile(kSystemServices))
            return found;
    if (const servent* found = ::getservbyname(name, proto))
        return fill(found->s_name, found->s_proto, ntohs(static_cast<uint16_t>(found->s_port)));
    if (::stat(kSystemServices, &info) != 0 && std::strcmp(name, "printer") == 0 && std::strcmp(proto, "tcp") == 0)
        return fill("printer", "tcp", kWellKnownPrinterPort);
    return nullptr;
}

uint32_t inet_addr(const char* text)
{
    return ::inet_addr(text);
}

const char* inet_ntoa(uint32_t addr)
{
    in_addr address {};
    address.s_addr = addr;
    return ::inet_ntoa(address);
}

}  // namespace sock
