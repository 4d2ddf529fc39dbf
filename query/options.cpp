// The shared command line of glim and zorp.
#include "query/options.h"

#include <cstdio>
#include <cstdlib>

#include "query/connection.h"

#include "common/argscan.h"

namespace {

// The letters of options that take a value.
constexpr std::string_view kValueLetters = "aps";

// Copies the variable `name` into an empty `field`; a variable that is not set, or set to
// nothing, leaves it empty.
void FillFromEnvironment(std::string& field, const char* name)
{
    // What the command line gave wins: the variable is looked up only for a field the options left
    // empty.
    if (!field.empty())
        return;
    // getenv gives null for a variable that is not set, and a std::string must not be assigned a
    // null pointer.
    if (const char* value = std::getenv(name); value != nullptr)
        field = value;
}

}  // namespace

int Missing(const char* message)
{
    std::fputs(message, stdout);
    usage();
    return kExitUsage;
}

std::variant<QueryOptions, ScanEnd> getopts(int argc, char** argv, std::string_view letters, const char* program)
{
    std::string valueLetters;
    for (char letter : letters)
        if (kValueLetters.find(letter) != std::string_view::npos)
            valueLetters += letter;

    QueryOptions options;
    for (const ScanItem& item : ScanArguments(argc, argv, valueLetters)) {
        if (!item.isOption) {
            options.list += item.value;
            options.list += ' ';
            continue;
        }
        char letter = item.option;
        if (letter == '?') {
            usage();
            return ScanEnd::Usage;
        }
        if (letter == '-' && ReadLongOption(item.text) == LongOption::Help) {
            usage();
            return ScanEnd::Done;
        }
        if (letter == '-' && ReadLongOption(item.text) == LongOption::Version) {
            PrintVersion(program);
            return ScanEnd::Done;
        }
        if (letter == '\0' && letters.find('-') != std::string_view::npos) {
            options.allOfAgent = true;
            continue;
        }
        if (letter == '\0' || letter == '-' || letters.find(letter) == std::string_view::npos) {
            ReportUnknownOption(item);
            usage();
            return ScanEnd::Refused;
        }
        switch (letter) {
        case 'l': options.longForm = true; break;
        case 'p': options.printer = item.value; break;
        case 's': options.server = item.value; break;
        case 'a': options.agent = item.value; break;
        }
    }
    std::fflush(stdout);

    FillFromEnvironment(options.printer, "KEST_PRINTER");
    if (options.printer.empty()) {
        Missing("No Printer was specified!\n");
        return ScanEnd::Refused;
    }
    FillFromEnvironment(options.server, "KEST_SERVER");
    if (options.server.empty()) {
        Missing("No Server was specified!\n");
        return ScanEnd::Refused;
    }
    return options;
}
