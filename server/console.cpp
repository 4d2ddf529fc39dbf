// The server's console routine and its error printer.
#include "server/console.h"

#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <cstring>

#include "platform/devices.h"
#include "platform/kernel.h"
#include "socket/socket.h"

namespace {

// Held by Emit for one whole message, so that two messages never mix on the output.
RamSemaphore ScreenSem;
bool tosyslog = false;

// Writes one finished message to its place.
void Emit(const std::string& text, bool error)
{
    DosSemRequest(&ScreenSem, SEM_INDEFINITE_WAIT);
    if (tosyslog) {
        SystemLog("vant", error, text.c_str());
    } else {
        FILE* out = error ? stderr : stdout;
        std::fwrite(text.data(), 1, text.size(), out);
        // Flushed while the semaphore is still held, so a buffered stdout (a pipe, say) gets each
        // message out before the next begins.
        std::fflush(out);
    }
    DosSemClear(&ScreenSem);
}

}  // namespace

void ConsoleToSystemLog()
{
    tosyslog = true;
}

std::string ConsoleText(const std::string& text)
{
    std::string shown = text;
    for (char& c : shown) {
        // Where char is signed, an octet from 0x80 up would be negative and count as below 0x20;
        // as unsigned, UTF-8 text passes unchanged.
        unsigned char u = static_cast<unsigned char>(c);
        if ((u < 0x20 && c != '\n') || u == 0x7F)
            c = '?';
    }
    return shown;
}

std::string FormatText(const char* format, va_list args)
{
    va_list again;
    // The measuring pass uses up `args`, so the writing pass needs its own copy.
    va_copy(again, args);
    int needed = std::vsnprintf(nullptr, 0, format, args);
    std::string text;
    if (needed > 0) {
        // One more for the NUL that vsnprintf writes: "LPT1" needs 4, gets 5, and is cut back to
        // 4.
        text.resize(static_cast<size_t>(needed) + 1);
        std::vsnprintf(text.data(), text.size(), format, again);
        text.resize(static_cast<size_t>(needed));
    }
    va_end(again);
    return text;
}

void vant_printf(const char* format, ...)
{
    va_list args;
    va_start(args, format);
    std::string text = FormatText(format, args);
    va_end(args);
    Emit(ConsoleText(text), false);
}

void vant_perror(const char* label)
{
    // Taken first, since later calls may change errno.
    int error = errno;
    const char* text = sock::socket_error_text(error);
    std::string line = std::string(label) + ": " + (text != nullptr ? text : std::strerror(error)) +
                       (text != nullptr ? " \n" : "\n");
    Emit(ConsoleText(line), true);
}
