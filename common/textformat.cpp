// Formatting into a string.
#include "common/textformat.h"

#include <cstdio>

// Measures the text with one formatting pass, then writes it with a second into a string of that
// length.
std::string VFormatText(const char* format, va_list args)
{
    va_list again;
    // The measuring pass uses up args, so the second needs a copy.
    va_copy(again, args);
    int needed = std::vsnprintf(nullptr, 0, format, args);
    std::string text;
    if (needed > 0) {
        text.resize(static_cast<size_t>(needed) + 1);
        std::vsnprintf(text.data(), text.size(), format, again);
        text.resize(static_cast<size_t>(needed));
    }
    va_end(again);
    return text;
}

std::string FormatText(const char* format, ...)
{
    va_list args;
    va_start(args, format);
    std::string text = VFormatText(format, args);
    va_end(args);
    return text;
}
