// The shared command-line scan.
#include "common/argscan.h"

#include <cctype>
#include <climits>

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
            items.push_back({letter, true, nullptr});
            continue;
        }
        if (arg[2] != '\0')
            items.push_back({letter, true, arg + 2});
        else if (i + 1 < argc)
            items.push_back({letter, true, argv[++i]});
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
        if (value > (LLONG_MAX - digit) / 10)
            return negative ? LLONG_MIN : LLONG_MAX;
        value = value * 10 + digit;
    }
    return negative ? -value : value;
}
