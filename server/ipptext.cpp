// The IPP names of a job handed to cupsd.
#include "server/ipptext.h"

#include <cstdint>

#include "common/utf8.h"

namespace {

// Appends code point `code` to `out` in UTF-8 unless that passes kMaxIppName octets. Returns
// false when it did not fit.
bool AppendUtf8(std::string& out, uint32_t code)
{
    char octets[4];
    size_t length = 0;
    if (code < 0x80) {
        octets[length++] = static_cast<char>(code);
    } else if (code < 0x800) {
        octets[length++] = static_cast<char>(0xC0 | (code >> 6));
        octets[length++] = static_cast<char>(0x80 | (code & 0x3F));
    } else if (code < 0x10000) {
        octets[length++] = static_cast<char>(0xE0 | (code >> 12));
        octets[length++] = static_cast<char>(0x80 | ((code >> 6) & 0x3F));
        octets[length++] = static_cast<char>(0x80 | (code & 0x3F));
    } else {
        octets[length++] = static_cast<char>(0xF0 | (code >> 18));
        octets[length++] = static_cast<char>(0x80 | ((code >> 12) & 0x3F));
        octets[length++] = static_cast<char>(0x80 | ((code >> 6) & 0x3F));
        octets[length++] = static_cast<char>(0x80 | (code & 0x3F));
    }
    if (out.size() + length > kMaxIppName)
        return false;
    out.append(octets, length);
    return true;
}

}  // namespace

std::string IppName(std::string_view raw)
{
    std::string name;
    const auto* octets = reinterpret_cast<const unsigned char*>(raw.data());
    for (size_t at = 0; at < raw.size();) {
        uint32_t code = 0;
        size_t length = Utf8Sequence(octets + at, raw.size() - at, code);
        if (length == 0) {
            code = octets[at];  // ASCII, or an octet read as Latin-1
            length = 1;
        }
        bool control = code < 0x20 || (code >= 0x7F && code <= 0x9F);
        if (!AppendUtf8(name, control ? '?' : code))
            break;
        at += length;
    }
    return name;
}

std::string IppUser(std::string_view user)
{
    std::string name = IppName(user);
    return name.empty() ? kAnonymousUser : name;
}
