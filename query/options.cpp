// The shared command line of glim and zorp.
#include "query/options.h"

#include <cstdio>
#include <cstdlib>

#include "common/argscan.h"

namespace {

// The letters of options that take a value.
constexpr std::string_view kValueLetters = "aps";

// Copies the variable `name` into an empty `field`; a variable that is not set, or set to
// nothing, leaves it empty.
void FillFromEnvironment(std::string& field, const char* name)
{
    if (!field.empty())
        return;
    if (const char* value = std::getenv(name); value != nullptr)
        field = value;
}

}  // namespace

void Missing(const char* message)
{
    std::fputs(message, stdout);
    usage();
    std::exit(1);
}

QueryOptions getopts(int argc, char** argv, std::string_view letters)
{
    std::string valueletters;
    for (char letter : letters)
        if (kValueLetters.find(letter) != std::string_view::npos)
            valueletters += letter;

    QueryOptions options;
    for (const ScanItem& item : ScanArguments(argc, argv, valueletters)) {
        if (!item.isoption) {
            options.list += item.value;
            options.list += ' ';
            continue;
        }
        char letter = item.option;
        if (letter == '?') {
            usage();
            std::exit(1);
        }
        if (letter == '\0' || letters.find(letter) == std::string_view::npos) {
            std::printf("Unknown Option '%c'\n", letter);
            continue;
        }
        switch (letter) {
        case 'l': options.lflag = 1; break;
        case 'p': options.printer = item.value; break;
        case 's': options.server = item.value; break;
        case 'a': options.agent = item.value; break;
        }
    }
    std::fflush(stdout);

    FillFromEnvironment(options.printer, "KEST_PRINTER");
    if (options.printer.empty())
        Missing("No Printer was specified!\n");
    FillFromEnvironment(options.server, "KEST_SERVER");
    if (options.server.empty())
        Missing("No Server was specified!\n");
    return options;
}
