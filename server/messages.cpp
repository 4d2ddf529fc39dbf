// The server's console routine and its error printer, over the platform's console.
#include "server/messages.h"

#include <cerrno>
#include <cstdarg>
#include <cstdint>
#include <cstring>

#include "common/textformat.h"
#include "common/utf8.h"
#include "platform/consoleline.h"
#include "socket/socket.h"

std::string ConsoleText(const std::string& text)
{
    // C0 controls (but LF), DEL, and the C1 controls 0x80-0x9F, whether encoded in UTF-8 or
    // as single octets (an 8-bit terminal takes 0x9B as CSI), are shown as "?".
    std::string shown;
    shown.reserve(text.size());
    const auto* octets = reinterpret_cast<const unsigned char*>(text.data());
    for (size_t at = 0; at < text.size();) {
        unsigned char u = octets[at];
        uint32_t code = 0;
        size_t length = u >= 0x80 ? Utf8Sequence(octets + at, text.size() - at, code) : 0;
        if (length > 0) {
            if (code <= 0x9F)
                shown += '?';
            else
                shown.append(text, at, length);
            at += length;
            continue;
        }
        bool control = (u < 0x20 && u != '\n') || (u >= 0x7F && u <= 0x9F);
        shown += control ? '?' : static_cast<char>(u);
        ++at;
    }
    return shown;
}

void vant_printf(const char* format, ...)
{
    va_list args;
    va_start(args, format);
    ConsoleWrite(ConsoleText(VFormatText(format, args)), LogPriority::Info, false);
    va_end(args);
}

void vant_log(LogPriority priority, const char* format, ...)
{
    va_list args;
    va_start(args, format);
    ConsoleWrite(ConsoleText(VFormatText(format, args)), priority, false);
    va_end(args);
}

void vant_notice(const std::string& text)
{
    ConsoleWrite(ConsoleText(text), LogPriority::Notice, true);
}

void vant_perror(const char* label)
{
    vant_error(label, errno);
}

void vant_error(const char* label, int error)
{
    const char* text = sock::socket_error_text(error);
    std::string line = std::string(label) + ": " + (text != nullptr ? text : std::strerror(error)) +
                       (text != nullptr ? " \n" : "\n");
    ConsoleWrite(ConsoleText(line), LogPriority::Error, true);
}
