// Options and environment of the submission programs.
#include "submit/options.h"

#include <cstdio>
#include <cstdlib>
#include <string>

#include "common/argscan.h"
#include "platform/journal.h"
#include "platform/trusted.h"

namespace {

// The refusal text in getopts spells this limit and the next out by hand ("retries <= 5", "delay
// <= 30"), so a change here needs the same change there.
constexpr long long kMaxRetries = 5;
constexpr long long kMaxDelaySeconds = 30;

// Prints `first` and `second` (when any) on standard error (as errors, on a journal stream),
// then the usage text. Returns
// ScanEnd::Refused, for the scan to end with.
ScanEnd Refuse(const char* first, const char* second, const SubmitSettings& settings)
{
    // Both parts are joined first, so the message goes out in one call; a null `second` adds
    // nothing.
    PutWithPriority(stderr, std::string(first) + (second != nullptr ? second : ""), LogPriority::Error);
    usage(settings);
    return ScanEnd::Refused;
}

// The value of environment variable `name`; null when it is not set or empty.
const char* Setting(const char* name)
{
    // The pointer returned refers to the environment's own storage, so getopts copies printer and
    // server into strings at once.
    const char* value = std::getenv(name);
    return value != nullptr && *value != '\0' ? value : nullptr;
}

// Prints `message` on standard output, then the usage text. Returns ScanEnd::Refused.
ScanEnd Missing(const char* message, const SubmitSettings& settings)
{
    PutWithPriority(stdout, message, LogPriority::Error);
    usage(settings);
    return ScanEnd::Refused;
}

}  // namespace

// Works in two passes: the arguments fill `options` first, then the environment supplies only a
// printer or server still lacking, and the user is decided last. An error returns at once and
// leaves `options` partly filled, so callers go on only after ScanEnd::Run.
ScanEnd getopts(int argc, char** argv, SubmitOptions& options, const char* program)
{
    SubmitSettings& settings = options.settings;
    bool hasServer = false;
    for (const ScanItem& item : ScanArguments(argc, argv, "rqps")) {
        if (!item.isOption) {
            // The closing ";" after every argument is what kest's main splits at: arguments a and
            // b become "a;b;".
            options.files += item.value;
            options.files += ';';
            continue;
        }
        switch (item.option) {
        case 'f':
            // The format starts as Text, so finding the opposite format means the other flag came
            // earlier. The check in each case catches both orders, while repeating the same flag
            // passes.
            if (settings.format == DataFormat::Literal)
                return Refuse("Cannot specify -f and -b flags together!\n", nullptr, settings);
            settings.format = DataFormat::Pr;
            break;
        case 'b':
            if (settings.format == DataFormat::Pr)
                return Refuse("Cannot specify -f and -b flags together!\n", nullptr, settings);
            settings.format = DataFormat::Literal;
            break;
        case 'n':
            options.nflag = true;
            break;
        case 'r': {
            long long n = ReadNumber(item.value);
            // The range is tested on the wide value, before the cast to 16 bits could turn a large
            // number into a small one.
            if (n < 0 || n > kMaxRetries)
                return Refuse("Invalid Number of retries specified!\n", "Respecify with 0 <= retries <= 5\n",
                              settings);
            settings.retries = static_cast<uint16_t>(n);
            break;
        }
        case 'q': {
            long long n = ReadNumber(item.value);
            if (n < 0 || n > kMaxDelaySeconds)
                return Refuse("Invalid delay specified!\n", "Respecify with 0 <= delay <= 30\n", settings);
            // The option is in seconds, the setting in milliseconds: -q10 stores 10000, which
            // equals kDefaultDelay.
            settings.delay = static_cast<uint32_t>(n * 1000);
            break;
        }
        case 'p':
            settings.printer = item.value;
            break;
        case 's':
            settings.server = item.value;
            hasServer = true;
            break;
        case '?':
            // The usage text shows the settings as scanned so far, so -r2 followed by -? lists 2
            // as the default number of retries.
            usage(settings);
            return ScanEnd::Usage;
        case '-':
            if (ReadLongOption(item.text) == LongOption::Help) {
                usage(settings);
                return ScanEnd::Done;
            }
            if (ReadLongOption(item.text) == LongOption::Version) {
                PrintVersion(program);
                return ScanEnd::Done;
            }
            // A long option other than help or version is reported like an unknown letter.
            [[fallthrough]];
        default:
            ReportUnknownOption(item);
            usage(settings);
            return ScanEnd::Refused;
        }
    }

    // An empty name counts as none, so the environment is consulted then too; for the server,
    // `hasServer` decides instead.
    if (settings.printer.empty()) {
        const char* fromEnvironment = Setting("KEST_PRINTER");
        if (fromEnvironment == nullptr)
            return Missing("No Printer was specified!\n", settings);
        settings.printer = fromEnvironment;
    }
    if (!hasServer) {
        const char* fromEnvironment = Setting("KEST_SERVER");
        if (fromEnvironment == nullptr)
            return Missing("No Server was specified!\n", settings);
        settings.server = fromEnvironment;
    }
    // An empty USER reaches DecideUser as null, the same as an unset one.
    TrustedUser user = DecideUser(program, Setting("USER"));
    if (!user.refusal.empty()) {
        PutWithPriority(stderr, user.refusal, LogPriority::Error);
        return ScanEnd::Refused;
    }
    // Without a refusal the name may still be empty; the job then goes out under this fixed name.
    settings.user = !user.name.empty() ? user.name : "pc-user";
    return ScanEnd::Run;
}

void PrintSubmitOptions(const char* nline, const SubmitSettings& settings)
{
    std::printf("\n\tOptions -\n");
    std::printf("\t\t-?          Display this message\n");
    std::printf("\t\t-b          Send as Binary File to the server\n");
    std::printf("\t\t-f          Notify server to format output through PR\n");
    // Passed as an argument, not as the format, so a percent sign in `nline` prints as it stands;
    // `nline` must bring its own line feed.
    std::printf("%s", nline);
    std::printf("\t\t-r<retries> Sets the number of retries\n");
    std::printf("\t\t            Default = %d retries\n", settings.retries);
    std::printf("\t\t-q<delay>   Sets retry delay in seconds\n");
    std::printf("\t\t            Default = %d seconds\n", static_cast<int>(settings.delay / 1000));
    std::printf("\t\t-p<printer> Specifies Printer device name on the server\n");
    std::printf("\t\t            Defaults to the KEST_PRINTER environment variable\n");
    std::printf("\t\t-s<server>  Specifies Printer server\n");
    std::printf("\t\t            Defaults to the KEST_SERVER environment variable\n");
    std::fflush(stdout);
}
