// The console's formatted messages, and the console of a program run from a terminal.
#include "submit/console.h"

#include <cstdarg>
#include <cstdio>
#include <string>

#include "common/textformat.h"

void Console::Printf(const char* format, ...)
{
    va_list args;
    va_start(args, format);
    std::string text = VFormatText(format, args);
    va_end(args);
    Print(text);
}

void StandardOutputConsole::Print(std::string_view text)
{
    std::fwrite(text.data(), 1, text.size(), stdout);
    std::fflush(stdout);
}
