// The start-up check of the profile for the programs whose settings it holds (vant, kestwatch):
// settings fail closed. A profile that is there but cannot be read, a section that no reader
// knows, or a key (or a line that is no key=value) the program does not know in a section of
// its own stops the program at its start with a message naming it; a missing profile is the
// built-in settings, and the start says which file was read.
#pragma once
#include <string>
#include <string_view>
#include <vector>

// A section a program knows of, and the keys it reads there. A name ending in " *" stands for a
// section per thing: "PRINTER *" is every section "PRINTER NAME". With `judged` false the section's
// keys are another reader's (the spooler's sections, the server's for the monitor) or names the
// administrator chooses (devices, printers, queues), and are not checked.
struct ProfileSection {
    std::string_view name;
    bool judged = false;
    std::vector<std::string_view> keys;  // the keys read, when judged
};

// The sections the platform layer and the stand-in spooler read: [DEVICES] (device names),
// [PORTS] (the ports the device monitor captures), [SPOOLER], [PM_SPOOLER_PRINTER] and
// [PM_SPOOLER_QUEUE]; none of them judged.
const std::vector<ProfileSection>& PlatformSections();

// Checks the profile for `program` (the messages' prefix), whose own sections are `own`,
// besides the platform's. Returns "" when it may start, else the first problem (LF-ended).
std::string ProfileProblem(const char* program, const std::vector<ProfileSection>& own);

// The start-up line that says which profile was read (or that none is there and the built-in
// settings hold), for `program`. Returns it, LF-ended.
std::string ProfileNotice(const char* program);
