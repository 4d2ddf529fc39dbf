// The per-printer sections of the profile.
#include "server/printeroptions.h"

#include <strings.h>

#include <algorithm>
#include <cctype>
#include <iterator>

#include "platform/profile.h"

namespace {

// The space at the end is part of the prefix: the section of printer LPT2 is "PRINTER LPT2".
constexpr const char* kPrinterSectionPrefix = "PRINTER ";
constexpr const char* kBannerKey = "Banner";
constexpr const char* kBannerFileKey = "BannerFile";
constexpr const char* kControlKey = "ControlFile";
constexpr const char* kTextKey = "Text";
constexpr const char* kKeepPrintedKey = "KeepPrinted";

// The units of a keeping time, largest first.
struct TimeUnit {
    char letter;
    long long seconds;
};
// KeepTimeText takes the first unit that divides the time, so it relies on this order.
constexpr TimeUnit kTimeUnits[] = {{'d', 86400}, {'h', 3600}, {'m', 60}, {'s', 1}};
// The longest keeping time: ten years, which no count of seconds overflows.
constexpr long long kMaxKeepSeconds = 10LL * 366 * 86400;
// Twelve digits always fit a long long, so std::stoll in KeepTimeValue cannot throw for a number
// too large. The real limit is checked after it.
constexpr size_t kMaxKeepDigits = 12;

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
    // For network kinds the job's banner and control flags are not looked at: what PrinterOptions
    // starts with stands, and only the printer's section can change it.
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
    // A missing key and a value that cannot be read both leave the option as it came in; the same
    // holds for the control file and the text mode below.
    if (auto value = ProfileValue(section, kBannerKey))
        options.banner = SwitchValue(*value).value_or(options.banner);
    if (auto value = ProfileValue(section, kBannerFileKey); value && !value->empty()) {
        options.bannerName = ProfilePath(*value);
        // Naming a banner file turns the banner on only if the section has no Banner key. With
        // Banner=no and BannerFile set, the name is taken over but no banner is printed. An empty
        // BannerFile counts as not set.
        options.banner = options.banner || !ProfileValue(section, kBannerKey);
    }
    if (auto value = ProfileValue(section, kControlKey))
        options.control = SwitchValue(*value).value_or(options.control);
    if (auto value = ProfileValue(section, kTextKey))
        options.text = TextModeValue(*value).value_or(options.text);
    return options;
}

// How "vant -t" adds how long printer `name` keeps its printed jobs: "" when it keeps none.
std::string KeptText(const std::string& name)
{
    const std::chrono::seconds keep = KeepPrintedFor(name);
    return keep.count() == 0 ? "" : ", printed jobs kept " + KeepTimeText(keep);
}

}  // namespace

ProfileSection PrinterSection()
{
    return {"PRINTER *", true, {kBannerKey, kBannerFileKey, kControlKey, kTextKey, kKeepPrintedKey}};
}

PrinterOptions OptionsFor(const JobQueueEntry& Job, const std::string& name, DestinationKind kind,
                          const ServerSettings& settings)
{
    // The section is applied last, so what it sets overrides the flags that came with the job.
    return WithSection(Defaults(Job.Flags, kind, settings), name);
}

std::string PrinterOptionsProblem()
{
    const size_t prefix = std::char_traits<char>::length(kPrinterSectionPrefix);
    for (const ProfileLine& line : ProfileOutline()) {
        // The length test passes over a section that has the prefix but no printer name after it.
        if (line.kind != ProfileLineKind::Entry || line.app.size() <= prefix ||
            strncasecmp(line.app.c_str(), kPrinterSectionPrefix, prefix) != 0)
            continue;
        const bool isSwitch = strcasecmp(line.key.c_str(), kBannerKey) == 0 || strcasecmp(line.key.c_str(), kControlKey) == 0;
        const bool isText = strcasecmp(line.key.c_str(), kTextKey) == 0;
        const bool isKeep = strcasecmp(line.key.c_str(), kKeepPrintedKey) == 0;
        // `why` stays null for a good value and for a key without a check here, such as
        // BannerFile. The first bad entry ends the search, so one problem is told at a time.
        const char* why = isSwitch && !SwitchValue(line.value)        ? "not yes or no"
                          : isText && !TextModeValue(line.value)      ? "not crlf or raw"
                          : isKeep && !KeepTimeValue(line.value)      ? "not a time (such as 90, 30m, 1h or 7d)"
                                                                      : nullptr;
        if (why != nullptr)
            return "vant: " + ProfileFile() + ":" + std::to_string(line.line) + ": [" + line.app + "] " + line.key +
                   "=" + line.value + ": " + why + "\n";
    }
    return "";
}

std::optional<std::chrono::seconds> KeepTimeValue(const std::string& value)
{
    // `end` is npos when the value is all digits, and substr then takes the whole of it.
    const size_t end = value.find_first_not_of("0123456789");
    const std::string number = value.substr(0, end);
    // After the digits at most one character may follow, as the last: "90" and "30m" pass, while
    // "1h30", "m" and "-5" are refused.
    if (number.empty() || number.size() > kMaxKeepDigits || (end != std::string::npos && end + 1 != value.size()))
        return std::nullopt;
    const long long count = std::stoll(number);
    long long unit = 1;
    if (end != std::string::npos) {
        const char letter = static_cast<char>(std::tolower(static_cast<unsigned char>(value[end])));
        auto found = std::find_if(std::begin(kTimeUnits), std::end(kTimeUnits),
                                  [letter](const TimeUnit& u) { return u.letter == letter; });
        if (found == std::end(kTimeUnits))
            return std::nullopt;
        unit = found->seconds;
    }
    // Dividing the limit instead of multiplying the count keeps the test itself from overflowing.
    // The limit is 316224000 seconds, so for days it is 3660: "3660d" passes and "3661d" is
    // refused.
    if (count > kMaxKeepSeconds / unit)
        return std::nullopt;
    return std::chrono::seconds(count * unit);
}

std::string KeepTimeText(std::chrono::seconds time)
{
    // The largest unit that divides the time without a remainder is used, so nothing is rounded:
    // 5400 seconds is no whole number of days or hours and gives "90m", while 7200 gives "2h".
    // Zero would divide by every unit, so it is left to the "0" below.
    for (const TimeUnit& unit : kTimeUnits)
        if (time.count() != 0 && time.count() % unit.seconds == 0)
            return std::to_string(time.count() / unit.seconds) + unit.letter;
    return "0";
}

std::chrono::seconds KeepPrintedFor(const std::string& name)
{
    auto value = ProfileValue(SectionName(name), kKeepPrintedKey);
    // No entry and an unreadable one both give zero, which means that printed jobs are not kept.
    return value ? KeepTimeValue(*value).value_or(std::chrono::seconds(0)) : std::chrono::seconds(0);
}

bool AnyPrinterKeepsPrinted()
{
    const size_t prefix = std::char_traits<char>::length(kPrinterSectionPrefix);
    // An entry counts only if its time is above zero, so KeepPrinted=0 or a bad value does not
    // make the answer true.
    for (const ProfileLine& line : ProfileOutline())
        if (line.kind == ProfileLineKind::Entry && strncasecmp(line.app.c_str(), kPrinterSectionPrefix, prefix) == 0 &&
            strcasecmp(line.key.c_str(), kKeepPrintedKey) == 0 && KeepTimeValue(line.value).value_or(std::chrono::seconds(0)).count() > 0)
            return true;
    return false;
}

bool HasPrinterSection(const std::string& name)
{
    // A section without keys counts as no section.
    return !ProfileKeys(SectionName(name)).empty();
}

std::string PrinterOptionsText(const std::string& name, DestinationKind kind, const ServerSettings& settings)
{
    // PrintParts hands a job to ForwardToLpd without the options, so none of them are listed for
    // this kind.
    if (kind == DestinationKind::Lpd)
        return "the job as it came (the far end prints its own banner)" + KeptText(name);
    // TakeForMember puts the member's name in the job's Queue, so the options come from the
    // member's section. The keeping time shown is still that of the pool's own name.
    if (kind == DestinationKind::Pool)
        return "what the member that takes it prints with it" + KeptText(name);
    // No job is at hand here, so the server's settings are turned into the flags a job would
    // carry. Defaults and WithSection then work as they do for a real one.
    uint16_t flags = static_cast<uint16_t>((settings.banner ? kBannerFlag : 0) | (settings.printControl ? kControlFlag : 0));
    const PrinterOptions options = WithSection(Defaults(flags, kind, settings), name);
    return std::string(!options.banner ? "no banner" : options.bannerName.empty() ? "the built-in banner" : "the banner " + options.bannerName) +
           (options.control ? ", the control file" : ", no control file") +
           (options.text == TextMode::CrLf ? ", the data as text" : ", the data as received") + KeptText(name);
}
