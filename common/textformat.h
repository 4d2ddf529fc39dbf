// Formatting into a string: printf formats of whatever length, with no fixed buffer. Used by
// the server's console and reports and the monitor's screen.
#pragma once
#include <cstdarg>
#include <string>

// The text of `format` filled with `args`. Returns it ("" when the format yields nothing).
std::string VFormatText(const char* format, va_list args);
// The text of `format` filled with the arguments.
std::string FormatText(const char* format, ...) __attribute__((format(printf, 1, 2)));
