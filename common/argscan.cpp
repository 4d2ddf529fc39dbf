// The shared command-line scan.
#include "common/argscan.h"

#include <cctype>
#include <climits>
#include <cstdio>
#include <cstring>

// Turns a command line into a list of items for a program to walk, with helpers to read numbers,
// recognise long options and print messages. The items point into argv rather than copying it, so
// argv must outlive them.
std::vector<ScanItem> ScanArguments(int argc, char** argv, std::string_view valueLetters)
{
    std::vector<ScanItem> items;
    for (int i = 1; i < argc; ++i) {
        const char* arg = argv[i];
        if (*arg == '\0')
            break;
        if (*arg != '-') {
            items.push_back({0, false, arg});
            continue;
        }
        char letter = arg[1];
        if (letter == '\0' || valueLetters.find(letter) == std::string_view::npos) {
            items.push_back({letter, true, nullptr, arg});
            continue;
        }
        if (arg[2] != '\0') {
            items.push_back({letter, true, arg + 2, arg});
        } else if (i + 1 < argc) {
            items.push_back({letter, true, argv[i + 1], arg});
            // Steps over the argument just taken as the value, so it is not scanned again even if
            // it is empty or begins with "-".
            ++i;
        }
    }
    return items;
}

long long ReadNumber(const char* text)
{
    while (std::isspace(static_cast<unsigned char>(*text)))
        ++text;
    bool negative = false;
    if (*text == '+' || *text == '-')
        negative = *text++ == '-';
    long long value = 0;
    for (; std::isdigit(static_cast<unsigned char>(*text)); ++text) {
        int digit = *text - '0';
        // Tested before multiplying, so the sum never overflows: after 922337203685477580 a digit
        // 7 still fits and gives LLONG_MAX exactly, while a digit 8 saturates.
        if (value > (LLONG_MAX - digit) / 10)
            return negative ? LLONG_MIN : LLONG_MAX;
        value = value * 10 + digit;
    }
    return negative ? -value : value;
}

LongOption ReadLongOption(const char* text)
{
    if (std::strcmp(text, "--help") == 0)
        return LongOption::Help;
    if (std::strcmp(text, "--version") == 0)
        return LongOption::Version;
    return LongOption::Unknown;
}

void PrintVersion(const char* program)
{
    std::printf("%s %s\n", program, KEST_PROGRAM_VERSION);
    std::fflush(stdout);
}

void ReportUnknownOption(const ScanItem& item)
{
    std::fflush(stdout);
    if (item.option == '-' && item.text != nullptr)
        std::fprintf(stderr, "Unknown Option '%s'\n", item.text);
    else if (item.option == '\0')
        std::fprintf(stderr, "Unknown Option '-'\n");  // a "-" alone
    else
        std::fprintf(stderr, "Unknown Option '%c'\n", item.option);
}
