// Where output names lead: the [DEVICES] entries, the built-in device names, the kinds' table.
#include "server/destination.h"

#include <strings.h>

#include <algorithm>
#include <cstring>
#include <optional>

#include "platform/devices.h"
#include "platform/profile.h"
#include "platform/spooldir.h"
#include "server/job.h"
#include "spooler/cups.h"

namespace {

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

Destination CupsDestination(const std::string& queue)
{
    const std::string output = kCupsOutputPrefix + queue;
    return {DestinationKind::Cups, queue, output, output, ""};
}

Destination DeviceDestination(const std::string& name, std::string path)
{
    const std::string key = path;
    return {DestinationKind::Device, std::move(path), key, name, ""};
}

// The destination of a [DEVICES] entry's value `value` for output name `name`.
Destination FromEntry(const std::string& name, const std::string& value)
{
    if (value.empty())
        return {DestinationKind::None, "", name, name, "an empty entry"};
    if (strncasecmp(value.c_str(), kCupsOutputPrefix, std::strlen(kCupsOutputPrefix)) == 0) {
        if (auto queue = CupsQueueIn(value))
            return CupsDestination(*queue);
        return {DestinationKind::None, "", name, name, "not a CUPS queue name: " + value};
    }
    return DeviceDestination(name, ProfilePath(value));
}

// The destination of output name `name` without a [DEVICES] entry.
Destination BuiltIn(const std::string& name)
{
    if (auto queue = CupsQueueIn(name))
        return CupsDestination(*queue);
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
    return {DestinationKind::None, "", name, name, ""};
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

std::string DestinationText(const Destination& destination)
{
    switch (destination.kind) {
    case DestinationKind::Device:
        return destination.target == kConsolePath ? "the console" : destination.target;
    case DestinationKind::Cups:
        return "the CUPS queue " + destination.target;
    case DestinationKind::None:
        break;
    }
    return "none (" + (destination.problem.empty() ? std::string("no device") : destination.problem) + ")";
}
