// The texts vant gives cupsd for a job: its name, its document's name, its host and its owner,
// each an IPP name (UTF-8 text of at most 255 octets, which cupsd checks). What the client wrote
// is mapped character by character: a well-formed UTF-8 character stays; any other octet is
// read as a Latin-1 character (what older clients send) and written in UTF-8; a control
// character (C0, DEL, C1, in either form) becomes "?"; the text ends before the character that
// would pass 255 octets. The console and the reports keep their own form (ConsoleText).
#pragma once
#include <string>
#include <string_view>

// The longest IPP name, in octets.
constexpr size_t kMaxIppName = 255;
// The owner of a job whose control file names none (no P line, or an empty one).
constexpr const char* kAnonymousUser = "anonymous";

// `raw` mapped as above. Returns the IPP name.
std::string IppName(std::string_view raw);

// The requesting user of a job whose P line is `user`: IppName(user), or kAnonymousUser when
// that is empty (never vant's own user). Returns it.
std::string IppUser(std::string_view user);
