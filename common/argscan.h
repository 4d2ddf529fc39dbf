// The command-line scan shared by kest, kestwatch, glim and zorp. Arguments are taken left to
// right: one beginning with "-" is an option chosen by its second character; an option letter
// that takes a value takes the rest of its argument, or when that is empty the next argument
// whatever it looks like (with no next argument the option has no effect); an empty argument
// ends the scan; every other argument is an operand.
#pragma once
#include <string_view>
#include <vector>

struct ScanItem {
    char option;        // the option letter, 0 for an operand ("-" alone gives '\0' too)
    bool isOption;      // true for an option
    const char* value;  // the option's value, or the operand; null for options without one
    const char* text = nullptr;  // an option's whole argument ("--help" has the letter '-')
};

// How a program's command line ends its scan: the program runs, or ends at once with status 0
// (--help or --version was asked for), or 1: after the usage text of -? (`Usage`), or after an
// option or setting error (its message and the usage text).
enum class ScanEnd { Run, Done, Usage, Refused };

// The exit status of a scan that ends the program. Returns 0 or 1.
constexpr int ExitStatus(ScanEnd end)
{
    return end == ScanEnd::Done ? 0 : 1;
}

// The long options every program takes besides its letters: --help (the usage text, status
// 0) and --version (the program's name and version, status 0). The letter -? shows the usage
// text with status 1.
enum class LongOption { Help, Version, Unknown };

// Which long option the argument `text` ("--help", "--version") is.
LongOption ReadLongOption(const char* text);

// Prints "`program` VERSION" on standard output.
void PrintVersion(const char* program);

// Prints "Unknown Option '%c'" with the option's letter on standard error ('-' for a "-"
// alone), or with "%s" the whole argument of an unknown long option.
void ReportUnknownOption(const ScanItem& item);

// The items of argv[1..argc-1]; `valueLetters` names the options that take a value.
std::vector<ScanItem> ScanArguments(int argc, char** argv, std::string_view valueLetters);

// A number as the options read it: leading white space, an optional sign, then decimal digits
// up to the first other character; no digits gives 0. Values beyond the range of long long
// saturate, so range checks see them as out of range.
long long ReadNumber(const char* text);
