// The per-printer sections of the profile.
#include "server/printeroptions.h"

#include <strings.h>

#include "platform/profile.h"

namespace {

constexpr const char* kPrinterSectionPrefix = "PRINTER ";
constexpr const char* kBannerKey = "Banner";
constexpr const char* kBannerFileKey = "BannerFile";
constexpr const char* kControlKey = "ControlFile";
constexpr const char* kTextKey = "Text";

std::string SectionName(const std::string& name)
{
    return kPrinterSectionPrefix + name;
}

// The text mode `value` names ("crlf" or "raw", ignoring case), or nullopt.
std::optional<TextMode> TextModeValue(const std::string& value)
{
    if (strcasecmp(value.c_str(), "crlf") == 0)
        return TextMode::CrLf;
    if (strcasecmp(value.c_str(), "raw") == 0)
        return TextMode::Raw;
    return std::nullopt;
}

// The defaults of a printer of kind `kind`, from `settings` and the job's flags `flags`.
PrinterOptions Defaults(uint16_t flags, DestinationKind kind, const ServerSettings& settings)
{
    PrinterOptions options;
    if (kind == DestinationKind::Ipp)
        options.text = TextMode::CrLf;  // an f job goes as a text document, an l job as raw
    if (IsNetworkKind(kind))
        return options;
    options.banner = (flags & kBannerFlag) != 0;
    options.bannerName = settings.bannerName;
    options.control = (flags & kControlFlag) != 0;
    options.text = TextMode::CrLf;
    return options;
}

// `options` with what printer `name`'s section sets (bad values are the start's to refuse).
PrinterOptions WithSection(PrinterOptions options, const std::string& name)
{
    const std::string section = SectionName(name);
    if (auto value = ProfileValue(section, kBannerKey))
        options.banner = SwitchValue(*value).value_or(options.banner);
    if (auto value = ProfileValue(section, kBannerFileKey); value && !value->empty()) {
        options.bannerName = ProfilePath(*value);
        options.banner = options.banner || !ProfileValue(section, kBannerKey);
    }
    if (auto value = ProfileValue(section, kControlKey))
        options.control = SwitchValue(*value).value_or(options.control);
    if (auto value = ProfileValue(section, kTextKey))
        options.text = TextModeValue(*value).value_or(options.text);
    return options;
}

}  // namespace

ProfileSection PrinterSection()
{
    return {"PRINTER *", true, {kBannerKey, kBannerFileKey, kControlKey, kTextKey}};
}

PrinterOptions OptionsFor(const JobQueueEntry& Job, const std::string& name, DestinationKind kind,
                          const ServerSettings& settings)
{
    return WithSection(Defaults(Job.Flags, kind, settings), name);
}

std::string PrinterOptionsProblem()
{
    const size_t prefix = std::char_traits<char>::length(kPrinterSectionPrefix);
    for (const ProfileLine& line : ProfileOutline()) {
        if (line.kind != ProfileLineKind::Entry || line.app.size() <= prefix ||
            strncasecmp(line.app.c_str(), kPrinterSectionPrefix, prefix) != 0)
            continue;
        const bool isSwitch = strcasecmp(line.key.c_str(), kBannerKey) == 0 || strcasecmp(line.key.c_str(), kControlKey) == 0;
        const bool bad = (isSwitch && !SwitchValue(line.value)) ||
                         (strcasecmp(line.key.c_str(), kTextKey) == 0 && !TextModeValue(line.value));
        if (bad)
            return "vant: " + ProfileFile() + ":" + std::to_string(line.line) + ": [" + line.app + "] " + line.key +
                   "=" + line.value + ": " + (isSwitch ? "not yes or no" : "not crlf or raw") + "\n";
    }
    return "";
}

bool HasPrinterSection(const std::string& name)
{
    return !ProfileKeys(SectionName(name)).empty();
}

std::string PrinterOptionsText(const std::string& name, DestinationKind kind, const ServerSettings& settings)
{
    if (kind == DestinationKind::Lpd)
        return "the job as it came (the far end prints its own banner)";
    uint16_t flags = static_cast<uint16_t>((settings.banner ? kBannerFlag : 0) | (settings.printControl ? kControlFlag : 0));
    const PrinterOptions options = WithSection(Defaults(flags, kind, settings), name);
    return std::string(!options.banner ? "no banner" : options.bannerName.empty() ? "the built-in banner" : "the banner " + options.bannerName) +
           (options.control ? ", the control file" : ", no control file") +
           (options.text == TextMode::CrLf ? ", the data as text" : ", the data as received");
}
