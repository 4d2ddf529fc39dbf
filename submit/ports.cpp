// Reading the client's range of local ports from the profile.
#include "submit/ports.h"

#include <charconv>
#include <cstdio>
#include <string>

#include "platform/journal.h"
#include "platform/profile.h"

namespace {

constexpr std::string_view kBlanks = " \t";

std::string_view Trimmed(std::string_view text)
{
    size_t first = text.find_first_not_of(kBlanks);
    // Text of blanks alone must leave here, because substr with npos as its start would throw.
    // Otherwise " 721 " has first 1 and last 3, giving 3 characters.
    if (first == std::string_view::npos)
        return {};
    return text.substr(first, text.find_last_not_of(kBlanks) - first + 1);
}

// The port that `text` is, all digits, from 1 to 1023. Returns nothing otherwise.
std::optional<int> ParsePort(std::string_view text)
{
    text = Trimmed(text);
    int port = 0;
    auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), port);
    // from_chars stops at the first character that is no digit, so comparing `end` refuses "721x";
    // a number too large for int sets `error`, and a negative one fails the lower bound.
    if (text.empty() || error != std::errc() || end != text.data() + text.size() || port < 1 ||
        port > sock::kHighestReservedPort)
        return std::nullopt;
    return port;
}

}  // namespace

std::optional<sock::PortRange> ParsePortRange(std::string_view text)
{
    size_t dash = text.find('-');
    std::optional<int> first = ParsePort(text.substr(0, dash));
    // Without a dash the first substr takes the whole text and both ends are equal: "600" gives
    // 600 to 600. With a second dash, as in "721-731-740", the rest "731-740" fails in ParsePort.
    std::optional<int> last = dash == std::string_view::npos ? first : ParsePort(text.substr(dash + 1));
    if (!first || !last || *first > *last)
        return std::nullopt;
    return sock::PortRange {*first, *last};
}

bool ReadClientPorts(const char* program, SubmitSettings& settings)
{
    std::optional<std::string> value = ProfileValue(kClientSection, kClientPortsKey);
    // A profile without the key is no error: `settings.ports` keeps the value it had.
    if (!value)
        return true;
    std::optional<sock::PortRange> ports = ParsePortRange(*value);
    if (!ports) {
        PutWithPriority(stderr,
                        std::string(program) + ": " + ProfileFile() + ": [" + kClientSection + "] " + kClientPortsKey +
                            "=" + *value + " is no range of ports from 1 to " +
                            std::to_string(sock::kHighestReservedPort) + " (first-last, such as 721-731)\n",
                        LogPriority::Error);
        return false;
    }
    settings.ports = *ports;
    return true;
}
