// The server's settings and its command line.
#include "server/settings.h"

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstring>
#include <vector>

#include "common/argscan.h"
#include "platform/profile.h"
#include "server/messages.h"

namespace {

// The scan's answer after a refused command line, with the usage text printed.
OptionScan Refuse()
{
    usage();
    OptionScan scan;
    scan.refusedStatus = kRefusedStatus;
    return scan;
}

// The message for the bad word `word` of setting `key`. Returns it, LF-ended.
std::string BadValue(SettingKey key, const std::string& word)
{
    return ConsoleText(std::string("vant: bad value in [") + kSettingsSection + "] " + KeyName(key) + "=: \"" + word + "\"\n");
}

// Reads the access list of `key` into `list` when the profile has the key. Returns "" or the
// message for its bad value.
std::string ReadAccessList(SettingKey key, std::optional<AccessList>& list)
{
    auto value = ProfileValue(kSettingsSection, KeyName(key));
    if (!value)
        return "";
    auto read = ParseAccessList(*value);
    if (!read.value)
        return BadValue(key, read.badWord);
    list = std::move(read.value);
    return "";
}

// Reads `key` (a count of 1 to kMaxWorkers) into `count` when the profile has the key. Returns
// "" or the message for its bad value.
std::string ReadCount(SettingKey key, unsigned& count)
{
    auto value = ProfileValue(kSettingsSection, KeyName(key));
    if (!value)
        return "";
    unsigned long number = 0;
    bool digits = !value->empty() && value->size() <= 9;
    for (char c : *value) {
        digits = digits && c >= '0' && c <= '9';
        if (digits)
            number = number * 10 + static_cast<unsigned long>(c - '0');
    }
    if (!digits || number < 1 || number > kMaxWorkers)
        return BadValue(key, *value);
    count = static_cast<unsigned>(number);
    return "";
}

// Reads Status= (ADDRESS:PORT, an IPv6 address in brackets) into `address` when the profile has
// it. Returns "" or the message for its bad value.
std::string ReadStatusAddress(std::optional<sock::Address>& address)
{
    auto value = ProfileValue(kSettingsSection, KeyName(SettingKey::Status));
    if (!value)
        return "";
    address = ParseAddressPort(*value);
    return address ? "" : BadValue(SettingKey::Status, *value);
}

// Reads the yes-or-no key `key` into `choice` when the profile has it. Returns "" or the
// message for its bad value.
std::string ReadSwitch(SettingKey key, std::optional<bool>& choice)
{
    auto value = ProfileValue(kSettingsSection, KeyName(key));
    if (!value)
        return "";
    std::vector<std::string> words = SettingWords(*value);
    std::optional<bool> said = words.size() == 1 ? SwitchValue(words.front()) : std::nullopt;
    if (!said)
        return BadValue(key, *value);
    choice = *said;
    return "";
}

// Reads the keys that stand for the command line's choices into `settings`, where the command
// line left them (-c and -s only ever turn their choice one way; `bannerOption`: -b was given).
// Returns "" or the message for the first bad value.
std::string ReadPrintChoices(ServerSettings& settings, bool bannerOption)
{
    std::optional<bool> control, banner, secure;
    std::string bad = ReadSwitch(SettingKey::ControlFile, control);
    if (bad.empty())
        bad = ReadSwitch(SettingKey::Banner, banner);
    if (bad.empty())
        bad = ReadSwitch(SettingKey::Secure, secure);
    if (!bad.empty())
        return bad;
    settings.printControl = settings.printControl && control.value_or(true);
    settings.secure = settings.secure || secure.value_or(false);
    if (bannerOption)
        return "";
    if (auto file = ProfileValue(kSettingsSection, KeyName(SettingKey::BannerFile)); file && !file->empty())
        settings.bannerName = ProfilePath(*file);
    settings.banner = banner.value_or(true);
    return "";
}

}  // namespace

std::string ReadProfileSettings(ServerSettings& settings, bool bannerOption)
{
    if (auto listen = ProfileValue(kSettingsSection, KeyName(SettingKey::Listen))) {
        auto read = ParseAddressList(*listen);
        if (!read.value)
            return BadValue(SettingKey::Listen, read.badWord);
        settings.listenAddresses = std::move(*read.value);
    }
    std::string bad = ReadAccessList(SettingKey::Allow, settings.allow);
    if (bad.empty())
        bad = ReadAccessList(SettingKey::AllowRemove, settings.allowRemove);
    if (bad.empty())
        bad = ReadCount(SettingKey::Workers, settings.workers);
    if (bad.empty())
        bad = ReadCount(SettingKey::ConnectionsPerAddress, settings.perAddress);
    if (bad.empty())
        bad = ReadCount(SettingKey::Printers, settings.printers);
    if (bad.empty())
        bad = ReadPrintChoices(settings, bannerOption);
    if (bad.empty())
        bad = ReadStatusAddress(settings.statusAddress);
    if (bad.empty())
        bad = ReadAccessList(SettingKey::StatusAllow, settings.statusAllow);
    return bad;
}

AccessList StatusAccess(const ServerSettings& settings)
{
    if (settings.statusAllow)
        return *settings.statusAllow;
    return *ParseAccessList("127.0.0.0/8 ::1").value;
}

unsigned ConnectionsPerAddress(const ServerSettings& settings)
{
    return settings.perAddress != 0 ? settings.perAddress : std::max(1u, settings.workers / 4);
}

OptionScan getopts(int argc, char** argv)
{
    OptionScan scan;
    ServerSettings& settings = scan.settings;
    if (argc > 1 && std::isdigit(static_cast<unsigned char>(argv[1][0]))) {
        settings.inetd = true;
        return scan;
    }
    for (int i = 1; i < argc && argv[i][0] != '\0'; ++i) {
        const char* arg = argv[i];
        if (std::strcmp(arg, "--check") == 0) {
            settings.check = true;
            continue;
        }
        if (arg[0] != '-') {
            std::fprintf(stderr, "Unknown Option '%s'\n", arg);
            return Refuse();
        }
        switch (arg[1]) {
        case 's':
            settings.secure = true;
            break;
        case 'c':
            settings.printControl = false;
            break;
        case 't':
            settings.check = true;
            break;
        case '?':
            usage();
            scan.done = true;
            scan.refusedStatus = kRefusedStatus;
            return scan;
        case '-':
            if (ReadLongOption(arg) == LongOption::Unknown) {
                std::fprintf(stderr, "Unknown Option '%s'\n", arg);
                return Refuse();
            }
            if (ReadLongOption(arg) == LongOption::Help)
                usage();
            else
                PrintVersion("vant");
            scan.done = true;
            return scan;
        case 'b':
            scan.bannerOption = true;
            if (arg[2] != '\0')
                settings.bannerName = std::string(arg + 2).substr(0, kBannerNameLength);
            else if (i + 1 < argc && argv[i + 1][0] != '-')
                settings.bannerName = std::string(argv[++i]).substr(0, kBannerNameLength);
            else
                settings.banner = false;
            break;
        default:
            std::fprintf(stderr, "Unknown Option '%c'\n", arg[1]);
            return Refuse();
        }
    }
    return scan;
}

void usage()
{
    std::fputs("\n", stdout);
    std::fputs("\n", stdout);
    std::fputs("Usage: vant {[-?]} | {[-c] [-b [<banner>]] [-s]}\n", stdout);
    std::fputs("\n\tbanner  - Optional file containing", stdout);
    std::fputs("\n\t          the banner to be printed\n", stdout);
    std::fputs("\n\tOptions -\n", stdout);
    std::fputs("\t\t-?            This message\n", stdout);
    std::fputs("\t\t-c            Do not print control file\n", stdout);
    std::fputs("\t\t-b [<banner>] If a <banner> file is supplied, \n", stdout);
    std::fputs("\t\t              then use that file as the Banner.\n", stdout);
    std::fputs("\t\t              Otherwise no banner is printed.\n", stdout);
    std::fputs("\t\t-s            Secure (720 < client_port < 732)\n", stdout);
    std::fflush(stdout);
}
