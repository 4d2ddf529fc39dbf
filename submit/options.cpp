// Options and environment of the submission programs.
#include "submit/options.h"

#include <cstdio>
#include <cstdlib>

#include "submit/argscan.h"
#include "submit/settings.h"

namespace {

constexpr long long kMaxRetries = 5;
constexpr long long kMaxDelaySeconds = 30;

[[noreturn]] void Refuse(const char* first, const char* second)
{
    std::fputs(first, stderr);
    if (second != nullptr)
        std::fputs(second, stderr);
    usage();
    std::exit(1);
}

// The value of environment variable `name`; null when it is not set or empty.
const char* Setting(const char* name)
{
    const char* value = std::getenv(name);
    return value != nullptr && *value != '\0' ? value : nullptr;
}

[[noreturn]] void Missing(const char* message)
{
    std::fputs(message, stdout);
    usage();
    std::exit(1);
}

}  // namespace

void getopts(int argc, char** argv, std::string& files, uint16_t& nflag)
{
    for (const ScanItem& item : ScanArguments(argc, argv, "rqps")) {
        if (!item.isoption) {
            files += item.value;
            files += ';';
            continue;
        }
        switch (item.option) {
        case 'f':
            if (bflag)
                Refuse("Cannot specify -f and -b flags together!\n", nullptr);
            fflag = 1;
            break;
        case 'b':
            if (fflag)
                Refuse("Cannot specify -f and -b flags together!\n", nullptr);
            bflag = 1;
            break;
        case 'n':
            nflag = 1;
            break;
        case 'r': {
            long long n = ReadNumber(item.value);
            if (n < 0 || n > kMaxRetries)
                Refuse("Invalid Number of retries specified!\n", "Respecify with 0 <= retries <= 5\n");
            retries = static_cast<uint16_t>(n);
            break;
        }
        case 'q': {
            long long n = ReadNumber(item.value);
            if (n < 0 || n > kMaxDelaySeconds)
                Refuse("Invalid delay specified!\n", "Respecify with 0 <= delay <= 30\n");
            delay = static_cast<uint32_t>(n * 1000);
            break;
        }
        case 'p':
            printer = item.value;
            break;
        case 's':
            server = item.value;
            break;
        case '?':
            usage();
            std::exit(1);
        default:
            std::printf("Unknown Option '%c'\n", item.option);
            break;
        }
    }

    if (printer.empty()) {
        const char* fromenv = Setting("KEST_PRINTER");
        if (fromenv == nullptr)
            Missing("No Printer was specified!\n");
        printer = fromenv;
    }
    if (server == nullptr) {
        server = Setting("KEST_SERVER");
        if (server == nullptr)
            Missing("No Server was specified!\n");
    }
    const char* username = Setting("USER");
    user = username != nullptr ? username : "pc-user";
}

void PrintSubmitOptions(const char* nline)
{
    std::printf("\n\tOptions -\n");
    std::printf("\t\t-?          Display this message\n");
    std::printf("\t\t-b          Send as Binary File to the server\n");
    std::printf("\t\t-f          Notify server to format output through PR\n");
    std::printf("%s", nline);
    std::printf("\t\t-r<retries> Sets the number of retries\n");
    std::printf("\t\t            Default = %d retries\n", retries);
    std::printf("\t\t-q<delay>   Sets retry delay in seconds\n");
    std::printf("\t\t            Default = %d seconds\n", static_cast<int>(delay / 1000));
    std::printf("\t\t-p<printer> Specifies Printer device name on the server\n");
    std::printf("\t\t            Defaults to the KEST_PRINTER environment variable\n");
    std::printf("\t\t-s<server>  Specifies Printer server\n");
    std::printf("\t\t            Defaults to the KEST_SERVER environment variable\n");
    std::fflush(stdout);
}
