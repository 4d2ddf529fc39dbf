// Host and service lookup: $ETC/hosts and $ETC/services first when ETC is set (and the
// program runs without raised privilege), then the system's databases and resolver.
#include "socket/names.h"

#include <arpa/inet.h>
#include <strings.h>
#include <sys/stat.h>

#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "platform/trusted.h"

namespace sock {
namespace {

constexpr uint16_t kWellKnownPrinterPort = 515;

// Storage of the entry the last lookup returned, as the BSD calls keep it.
struct HostStorage {
    hostent entry {};
    std::string name;
    std::vector<std::string> aliases;
    std::vector<char*> aliasList;
    in_addr address {};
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

// The whitespace-separated words of each line of `path`, comments ("#" on) removed.
std::vector<std::vector<std::string>> ReadTable(const std::string& path)
{
    std::vector<std::vector<std::string>> rows;
    std::ifstream in(path);
    std::string line;
    while (std::getline(in, line)) {
        line = line.substr(0, line.find('#'));
        std::istringstream words(line);
        std::vector<std::string> row;
        for (std::string word; words >> word;)
            row.push_back(word);
        if (!row.empty())
            rows.push_back(row);
    }
    return rows;
}

hostent* FillHost(const std::string& name, const std::vector<std::string>& aliases, in_addr address)
{
    HostStorage& h = hostStorage;
    h.name = name;
    h.aliases = aliases;
    h.aliasList.clear();
    for (auto& alias : h.aliases)
        h.aliasList.push_back(alias.data());
    h.aliasList.push_back(nullptr);
    h.address = address;
    h.addressList[0] = reinterpret_cast<char*>(&h.address);
    h.addressList[1] = nullptr;
    h.entry.h_name = h.name.data();
    h.entry.h_aliases = h.aliasList.data();
    h.entry.h_addrtype = AF_INET;
    h.entry.h_length = sizeof(in_addr);
    h.entry.h_addr_list = h.addressList;
    return &h.entry;
}

hostent* CopySystemHost(const hostent* found)
{
    if (found == nullptr || found->h_addrtype != AF_INET || found->h_addr_list[0] == nullptr)
        return nullptr;
    std::vector<std::string> aliases;
    for (char** alias = found->h_aliases; alias && *alias; ++alias)
        aliases.emplace_back(*alias);
    in_addr address {};
    std::memcpy(&address, found->h_addr_list[0], sizeof address);
    return FillHost(found->h_name, aliases, address);
}

// A hosts-file row as a host entry: address, official name, aliases.
hostent* FromHostsRow(const std::vector<std::string>& row)
{
    in_addr address {};
    if (row.size() < 2 || ::inet_pton(AF_INET, row[0].c_str(), &address) != 1)
        return nullptr;
    return FillHost(row[1], std::vector<std::string>(row.begin() + 2, row.end()), address);
}

}  // namespace

hostent* gethostbyname(const char* name)
{
    if (name == nullptr || *name == '\0')
        return nullptr;
    std::string hosts = EtcFile("hosts");
    if (!hosts.empty()) {
        for (const auto& row : ReadTable(hosts)) {
            for (size_t i = 1; i < row.size(); ++i) {
                if (strcasecmp(row[i].c_str(), name) == 0) {
                    if (hostent* entry = FromHostsRow(row))
                        return entry;
                }
            }
        }
    }
    return CopySystemHost(::gethostbyname(name));
}

hostent* gethostbyaddr(const void* addr, int len, int type)
{
    if (addr == nullptr || len != 4 || type != AF_INET)
        return nullptr;
    in_addr wanted {};
    std::memcpy(&wanted, addr, sizeof wanted);
    std::string hosts = EtcFile("hosts");
    if (!hosts.empty()) {
        for (const auto& row : ReadTable(hosts)) {
            in_addr address {};
            if (row.size() >= 2 && ::inet_pton(AF_INET, row[0].c_str(), &address) == 1 &&
                address.s_addr == wanted.s_addr)
                return FromHostsRow(row);
        }
    }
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
    struct stat info {};
    std::string services = EtcFile("services");
    if (!services.empty() && ::stat(services.c_str(), &info) == 0) {
        for (const auto& row : ReadTable(services)) {
            if (row.size() < 2)
                continue;
            size_t slash = row[1].find('/');
            if (slash == std::string::npos || row[1].substr(slash + 1) != proto)
                continue;
            bool named = false;
            for (size_t i = 0; i < row.size(); ++i)
                named = named || ((i == 0 || i >= 2) && row[i] == name);
            if (named)
                return fill(row[0], proto, static_cast<uint16_t>(std::atoi(row[1].c_str())));
        }
        return nullptr;
    }
    if (const servent* found = ::getservbyname(name, proto))
        return fill(found->s_name, found->s_proto, ntohs(static_cast<uint16_t>(found->s_port)));
    if (::stat("/etc/services", &info) != 0 && std::strcmp(name, "printer") == 0 &&
        std::strcmp(proto, "tcp") == 0)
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
