// Text from clients as the status page and its JSON show it: always well-formed UTF-8 without
// control characters, and never markup. A job's owner and name are whatever its client sent;
// here they become text a browser shows as text and a JSON reader reads as a string.
#pragma once
#include <string>
#include <string_view>

// `text` as well-formed UTF-8: its well-formed sequences kept, every other octet of 0xA0 and
// above taken as the Latin-1 character it is in the old clients' code page, and every control
// character (C0, DEL, C1, also LF) shown as "?". Returns it.
std::string WebText(std::string_view text);

// `text` (WebText) for HTML: "&", "<", ">", '"' and "'" as character references, so it can
// stand in an element or a quoted attribute. Returns it.
std::string HtmlText(std::string_view text);

// `text` (WebText) as a JSON string, in double quotes; '"' and "\" escaped, and "<", ">" and
// "&" as \u escapes so that the document stays inert inside HTML too. Returns it.
std::string JsonString(std::string_view text);
