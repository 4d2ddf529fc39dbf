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
};

// The items of argv[1..argc-1]; `valueLetters` names the options that take a value.
std::vector<ScanItem> ScanArguments(int argc, char** argv, std::string_view valueLetters);

// A number as the options read it: leading white space, an optional sign, then decimal digits
// up to the first other character; no digits gives 0. Values beyond the range of long long
// saturate, so range checks see them as out of range.
long long ReadNumber(const char* text);
