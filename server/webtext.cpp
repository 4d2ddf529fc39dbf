// Client text for the web.
#include "server/webtext.h"

#include <cstdint>
#include <cstdio>

#include "common/utf8.h"

// Cleans client text octet by octet, then escapes it for HTML or JSON. Both escapers go through
// WebText first, so control characters are already "?" and JsonString needs no escapes for them.
// They can then test single octets, since those of a multi-octet sequence are all 0x80 or above
// and match no quote or markup sign.
std::string WebText(std::string_view text)
{
    std::string shown;
    shown.reserve(text.size());
    const auto* octets = reinterpret_cast<const unsigned char*>(text.data());
    for (size_t at = 0; at < text.size();) {
        const unsigned char u = octets[at];
        uint32_t code = 0;
        // Length 0 sends the octet to the single-octet rules below, so a broken sequence costs one
        // octet and decoding resumes at the next.
        const size_t length = u >= 0x80 ? Utf8Sequence(octets + at, text.size() - at, code) : 0;
        if (length > 0) {
            // C1 controls also come as two octets: 0xC2 0x85 is U+0085 and becomes one "?".
            if (code <= 0x9F)
                shown += '?';
            else
                shown.append(text.substr(at, length));
            at += length;
            continue;
        }
        if (u < 0x20 || (u >= 0x7F && u <= 0x9F))
            shown += '?';
        else if (u < 0x80)
            shown += static_cast<char>(u);
        else {  // a Latin-1 character, U+00A0..U+00FF, in two octets
            // 0xE9 gives 0xC3, then 0xA9.
            shown += static_cast<char>(0xC0 | (u >> 6));
            shown += static_cast<char>(0x80 | (u & 0x3F));
        }
        ++at;
    }
    return shown;
}

std::string HtmlText(std::string_view text)
{
    std::string html;
    for (char c : WebText(text)) {
        switch (c) {
        case '&':
            html += "&amp;";
            break;
        case '<':
            html += "&lt;";
            break;
        case '>':
            html += "&gt;";
            break;
        case '"':
            html += "&quot;";
            break;
        case '\'':
            html += "&#39;";
            break;
        default:
            html += c;
        }
    }
    return html;
}

std::string JsonString(std::string_view text)
{
    std::string json = "\"";
    for (char c : WebText(text)) {
        if (c == '"' || c == '\\') {
            json += '\\';
            json += c;
        } else if (c == '<' || c == '>' || c == '&') {
            char escape[8];
            std::snprintf(escape, sizeof escape, "\\u%04x", static_cast<unsigned>(c));
            json += escape;
        } else {
            json += c;
        }
    }
    return json + "\"";
}
