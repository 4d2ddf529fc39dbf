// Where output names lead: the [DEVICES] entries, the built-in device names, the kinds' table.
#include "server/destination.h"

#include <strings.h>

#include <algorithm>
#include <cctype>
#include <cstring>
#include <optional>

#include "platform/devices.h"
#include "platform/profile.h"
#include "platform/spooldir.h"
#include "server/job.h"
#include "socket/address.h"
#include "spooler/cups.h"
#include "spooler/cupsclient.h"

namespace {

// What the path of a kind's URI must be.
enum class PathRule {
    None,      // nothing after the host (a "/" alone is taken)
    Queue,     // "/QUEUE": a queue name, no further "/"
    Resource,  // "/PATH": any path
};

// One kind of network destination: a row per kind.
struct KindRow {
    const char* prefix;  // the URI's scheme and "://", matched ignoring case
    DestinationKind kind;
    uint16_t port;       // when the URI names none
    PathRule path;
    bool tls;
    const char* words;   // how vant -t names it, before its address
};
constexpr KindRow kKinds[] = {
    {"lpd://", DestinationKind::Lpd, 515, PathRule::Queue, false, "LPD queue"},
    {"socket://", DestinationKind::Socket, 9100, PathRule::None, false, "raw printer socket"},
    {"ipp://", DestinationKind::Ipp, 631, PathRule::Resource, false, "IPP printer"},
    {"ipps://", DestinationKind::Ipp, 631, PathRule::Resource, true, "IPP printer over TLS"},
};

// The longest host name a URI may carry (DNS's limit).
constexpr size_t kMaxHostName = 253;
// The longest queue name or path a URI may carry.
constexpr size_t kMaxUriPath = 1024;

// The longest CUPS queue name an output name can carry behind the prefix.
constexpr size_t kMaxCupsQueue = sizeof(JobQueueEntry::Queue) - 1 - std::char_traits<char>::length(kCupsOutputPrefix);

std::string Upper(std::string text)
{
    for (char& c : text)
        if (c >= 'a' && c <= 'z')
            c = static_cast<char>(c - 'a' + 'A');
    return text;
}

// QUEUE of "cups:QUEUE" (prefix ignoring case), or nullopt when `text` is not of that form.
std::optional<std::string> CupsQueueIn(const std::string& text)
{
    const size_t prefix = std::strlen(kCupsOutputPrefix);
    if (text.size() <= prefix || strncasecmp(text.c_str(), kCupsOutputPrefix, prefix) != 0)
        return std::nullopt;
    std::string queue = text.substr(prefix);
    // A CUPS name is printable and goes into a printer URI as it is.
    bool plain = std::all_of(queue.begin(), queue.end(), [](unsigned char c) {
        return c > ' ' && c < 0x7F && std::strchr("/#?%\\'\"", c) == nullptr;
    });
    if (queue.size() > kMaxCupsQueue || !plain)
        return std::nullopt;
    return queue;
}

// Output name `name` leading nowhere, for `problem`.
Destination Nowhere(const std::string& name, const std::string& problem = "")
{
    Destination none;
    none.key = name;
    none.output = name;
    none.problem = problem;
    return none;
}

Destination CupsDestination(const std::string& queue)
{
    Destination cups;
    cups.kind = DestinationKind::Cups;
    cups.target = queue;
    cups.key = cups.output = kCupsOutputPrefix + queue;
    return cups;
}

Destination DeviceDestination(const std::string& name, std::string path)
{
    Destination device;
    device.kind = DestinationKind::Device;
    device.key = path;
    device.target = std::move(path);
    device.output = name;
    return device;
}

// The row of the kind whose prefix `text` begins with; null when none does.
const KindRow* KindOf(const std::string& text)
{
    for (const KindRow& row : kKinds)
        if (strncasecmp(text.c_str(), row.prefix, std::strlen(row.prefix)) == 0)
            return &row;
    return nullptr;
}

// True when `text` looks like a URI: a scheme of letters, digits, "+", "-" or ".", then "://".
bool LooksLikeUri(const std::string& text)
{
    size_t at = text.find("://");
    return at != std::string::npos && at > 0 &&
           std::all_of(text.begin(), text.begin() + static_cast<long>(at), [](unsigned char c) {
               return std::isalnum(c) || c == '+' || c == '-' || c == '.';
           });
}

bool HostCharacter(unsigned char c)
{
    return std::isalnum(c) || c == '-' || c == '.' || c == '_';
}

bool PathCharacter(unsigned char c)
{
    return c > ' ' && c < 0x7F && c != '#' && c != '?';
}

// Reads the URI `uri` of kind `row` into `place`. Returns "" or why it is malformed.
std::string ReadUri(const std::string& uri, const KindRow& row, Destination& place)
{
    std::string rest = uri.substr(std::strlen(row.prefix));
    std::string query;
    if (size_t mark = rest.find('?'); mark != std::string::npos) {
        query = rest.substr(mark + 1);
        rest.resize(mark);
    }
    const size_t slash = rest.find('/');
    std::string authority = rest.substr(0, slash);
    const std::string path = slash == std::string::npos ? "" : rest.substr(slash);
    // The host: an IPv6 address in brackets, else a name or IPv4 address; then ":PORT".
    std::string portText;
    if (!authority.empty() && authority[0] == '[') {
        const size_t close = authority.find(']');
        if (close == std::string::npos)
            return "no \"]\" after the IPv6 address";
        place.host = authority.substr(1, close - 1);
        auto address = sock::ParseAddress(place.host);
        if (!address || address->family != AF_INET6)
            return "not an IPv6 address: " + place.host;
        if (close + 1 < authority.size() && authority[close + 1] != ':')
            return "text after the IPv6 address";
        portText = close + 1 < authority.size() ? authority.substr(close + 2) : "";
        if (close + 1 < authority.size() && portText.empty())
            return "no port after \":\"";
    } else {
        const size_t colon = authority.find(':');
        place.host = authority.substr(0, colon);
        if (colon != std::string::npos && (portText = authority.substr(colon + 1)).empty())
            return "no port after \":\"";
        if (place.host.size() > kMaxHostName ||
            !std::all_of(place.host.begin(), place.host.end(), [](unsigned char c) { return HostCharacter(c); }))
            return "not a host name: " + place.host;
    }
    if (place.host.empty())
        return "no host";
    place.port = row.port;
    if (!portText.empty()) {
        unsigned long port = 0;
        for (char c : portText) {
            if (c < '0' || c > '9' || port > 65535)
                return "not a port: " + portText;
            port = port * 10 + static_cast<unsigned long>(c - '0');
        }
        if (port == 0 || port > 65535)
            return "not a port: " + portText;
        place.port = static_cast<uint16_t>(port);
    }
    if (path.size() > kMaxUriPath || !std::all_of(path.begin(), path.end(), [](unsigned char c) { return PathCharacter(c); }))
        return "not a usable path: " + path;
    switch (row.path) {
    case PathRule::None:
        if (path.size() > 1)
            return "nothing may follow the port";
        break;
    case PathRule::Queue:
        place.path = path.empty() ? "" : path.substr(1);
        if (place.path.empty())
            return "no queue after the host";
        if (place.path.find('/') != std::string::npos)
            return "not a queue name: " + place.path;
        break;
    case PathRule::Resource:
        if (path.size() <= 1)
            return "no printer path after the host";
        place.path = path;
        break;
    }
    // Options: ports=any|reserved for an LPD server; none for the others.
    for (size_t at = 0; !query.empty() && at <= query.size();) {
        size_t end = query.find('&', at);
        const std::string option = query.substr(at, end == std::string::npos ? std::string::npos : end - at);
        if (row.kind == DestinationKind::Lpd && strcasecmp(option.c_str(), "ports=any") == 0)
            place.anyPort = true;
        else if (row.kind == DestinationKind::Lpd && strcasecmp(option.c_str(), "ports=reserved") == 0)
            place.anyPort = false;
        else
            return "unknown option: " + option;
        if (end == std::string::npos)
            break;
        at = end + 1;
    }
    place.kind = row.kind;
    place.tls = row.tls;
    place.target = uri;
    std::string host = place.host;
    for (char& c : host)
        c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    place.key = std::string(row.prefix) + host + ":" + std::to_string(place.port) + place.path;
    return "";
}

// The destination of the URI `uri`, kept by output name `name`.
Destination UriDestination(const std::string& name, const std::string& uri)
{
    Destination place;
    const KindRow* row = KindOf(uri);
    std::string problem = row != nullptr ? ReadUri(uri, *row, place) : "not a kind of destination vant knows";
    if (!problem.empty())
        return Nowhere(name, problem);
    place.output = name;
    return place;
}

// The members written in `text`, a pool's value after its prefix: names separated by commas
// (blanks around them ignored). Returns them, empty ones too.
std::vector<std::string> MemberWords(const std::string& text)
{
    std::vector<std::string> members;
    for (size_t at = 0; at <= text.size();) {
        size_t end = std::min(text.find(',', at), text.size());
        std::string member = text.substr(at, end - at);
        member.erase(0, member.find_first_not_of(" \t"));
        member.erase(member.find_last_not_of(" \t") + 1);
        members.push_back(member);
        at = end + 1;
    }
    return members;
}

Destination FromEntry(const std::string& name, const std::string& value);

// The pool of output name `name` whose members `text` writes. A member is an output name that
// leads to a device or a network destination, at most as long as a job's output name, named once.
Destination PoolDestination(const std::string& name, const std::string& text)
{
    const std::vector<std::string> members = MemberWords(text);
    if (members.size() > kMaxPoolMembers)
        return Nowhere(name, "more than " + std::to_string(kMaxPoolMembers) + " members");
    std::vector<std::string> keys;
    for (const std::string& member : members) {
        if (member.empty())
            return Nowhere(name, "an empty member");
        if (member.size() >= sizeof JobQueueEntry::Queue)
            return Nowhere(name, "member " + member + " is longer than " + std::to_string(sizeof JobQueueEntry::Queue - 1) +
                                     " characters: name it in [DEVICES]");
        // A member's own entry is read here, not through FindDestination, so that no pool is read
        // within a pool.
        auto entry = ProfileValue("DEVICES", member);
        if (entry && strncasecmp(entry->c_str(), kPoolPrefix, std::strlen(kPoolPrefix)) == 0)
            return Nowhere(name, "member " + member + " is a pool");
        const Destination place = entry ? FromEntry(member, *entry) : FindDestination(member);
        if (place.kind == DestinationKind::None)
            return Nowhere(name, "member " + member + " leads nowhere");
        if (place.kind == DestinationKind::Cups)
            return Nowhere(name, "member " + member + " is a CUPS queue, which keeps its own jobs");
        if (std::find(keys.begin(), keys.end(), place.key) != keys.end())
            return Nowhere(name, "member " + member + " is named twice");
        keys.push_back(place.key);
    }
    Destination pool;
    pool.kind = DestinationKind::Pool;
    pool.target = text;
    pool.key = kPoolPrefix + Upper(name);
    pool.output = name;
    return pool;
}

// The destination of a [DEVICES] entry's value `value` for output name `name`.
Destination FromEntry(const std::string& name, const std::string& value)
{
    if (value.empty())
        return Nowhere(name, "an empty entry");
    if (strncasecmp(value.c_str(), kPoolPrefix, std::strlen(kPoolPrefix)) == 0)
        return PoolDestination(name, value.substr(std::strlen(kPoolPrefix)));
    if (strncasecmp(value.c_str(), kCupsOutputPrefix, std::strlen(kCupsOutputPrefix)) == 0) {
        if (auto queue = CupsQueueIn(value))
            return CupsDestination(*queue);
        return Nowhere(name, "not a CUPS queue name: " + value);
    }
    if (LooksLikeUri(value))
        return UriDestination(name, value);
    return DeviceDestination(name, ProfilePath(value));
}

// The destination of output name `name` without a [DEVICES] entry.
Destination BuiltIn(const std::string& name)
{
    if (auto queue = CupsQueueIn(name))
        return CupsDestination(*queue);
    if (LooksLikeUri(name))
        return UriDestination(name, name);
    if (strcasecmp(name.c_str(), "PRN") == 0) {
        Destination lpt1 = FindDestination("LPT1");
        lpt1.output = lpt1.kind == DestinationKind::Cups ? lpt1.output : name;
        return lpt1;
    }
    if (strcasecmp(name.c_str(), "NUL") == 0)
        return DeviceDestination(name, "/dev/null");
    if (strcasecmp(name.c_str(), "CON") == 0)
        return DeviceDestination(name, kConsolePath);
    if (IsNumberedPort(name))
        return DeviceDestination(name, SpoolDirectory() + "/" + Upper(name));
    return Nowhere(name, "");
}

}  // namespace

Destination FindDestination(const std::string& name)
{
    if (name.empty())
        return {};
    if (auto configured = ProfileValue("DEVICES", name))
        return FromEntry(name, *configured);
    return BuiltIn(name);
}

std::vector<std::string> PoolMembers(const Destination& pool)
{
    return pool.kind == DestinationKind::Pool ? MemberWords(pool.target) : std::vector<std::string> {};
}

bool IsNetworkKind(DestinationKind kind)
{
    return kind == DestinationKind::Lpd || kind == DestinationKind::Socket || kind == DestinationKind::Ipp;
}

bool IsDeviceName(const std::string& name)
{
    return strncasecmp(name.c_str(), "lpt", 3) == 0 || strncasecmp(name.c_str(), "com", 3) == 0 ||
           strcasecmp(name.c_str(), "prn") == 0 || strcasecmp(name.c_str(), "nul") == 0 ||
           strcasecmp(name.c_str(), "con") == 0;
}

std::string DestinationKey(const std::string& name)
{
    return FindDestination(name).key;
}

std::string DestinationAddress(const Destination& destination)
{
    const bool v6 = destination.host.find(':') != std::string::npos;
    return (v6 ? "[" + destination.host + "]" : destination.host) + ":" + std::to_string(destination.port);
}

std::string DestinationText(const Destination& destination)
{
    switch (destination.kind) {
    case DestinationKind::Device:
        return destination.target == kConsolePath ? "the console" : destination.target;
    case DestinationKind::Cups:
        return "the CUPS queue " + destination.target;
    case DestinationKind::Lpd:
    case DestinationKind::Socket:
    case DestinationKind::Ipp:
        break;
    case DestinationKind::None:
        return "none (" + (destination.problem.empty() ? std::string("no device") : destination.problem) + ")";
    case DestinationKind::Pool: {
        std::string members;
        for (const std::string& member : PoolMembers(destination))
            members += (members.empty() ? "" : ", ") + member;
        return "a pool of " + members;
    }
    }
    const KindRow* row = KindOf(destination.target);
    std::string what = std::string(row->words) + " ";
    if (destination.kind == DestinationKind::Lpd)
        what += destination.path + " on ";
    what += DestinationAddress(destination);
    if (destination.kind == DestinationKind::Ipp)
        what += destination.path;
    if (destination.kind == DestinationKind::Lpd)
        what += destination.anyPort ? ", from any port" : ", from a reserved port";
    return what + " (" + destination.target + ")";
}

std::string DestinationProblem()
{
    for (const ProfileLine& line : ProfileOutline()) {
        if (line.kind != ProfileLineKind::Entry || strcasecmp(line.app.c_str(), "DEVICES") != 0 || line.value.empty())
            continue;
        const Destination destination = FromEntry(line.key, line.value);
        if (destination.kind == DestinationKind::None)
            return "vant: " + ProfileFile() + ":" + std::to_string(line.line) + ": [DEVICES] " + line.key + "=" +
                   line.value + ": " + destination.problem + "\n";
    }
    return "";
}


bool CupsSpoolerSilent()
{
    const std::string backend = ProfileValue("SPOOLER", "Backend").value_or("");
    return strcasecmp(backend.c_str(), "cups") == 0 && !cups::Connect();
}
