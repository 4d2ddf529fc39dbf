// The profile: kest.ini in the directory named by ETC (/etc when ETC is not set, and always
// under raised privilege), in INI form ([application], key=value, ";" comments). A missing file
// is an empty profile. Relative paths in it are taken from the file's own directory.
#pragma once
#include <optional>
#include <string>
#include <vector>

#include "platform/os2types.h"

using HINI = ULONG;
constexpr HINI HINI_PROFILE = 0;  // the one profile there is

// Copies the value of `key` in application `app` (or `deflt` when absent) into `buffer`, at
// most `bufmax` octets with its terminator. With a null `key`, the application's keys, each
// zero-terminated, then one more zero. Returns the octets stored, terminators included (0 when
// nothing was found and there is no default).
ULONG PrfQueryProfileString(HINI hini, const char* app, const char* key, const char* deflt,
                            char* buffer, ULONG bufmax);

// The profile's folder when ETC is not set, or the program runs with raised privilege.
constexpr const char* kSystemProfileDirectory = "/etc";
constexpr const char* kProfileName = "kest.ini";

// The directory that holds the profile (and the socket layer's hosts and services): ETC, else
// /etc; always /etc under raised privilege (platform/trusted.h).
std::string ProfileDirectory();
// The profile's full name.
std::string ProfileFile();
// `path` taken from the profile's directory when it is relative.
std::string ProfilePath(const std::string& path);
// The value of `key` in `app`, ignoring case in both names; nullopt when absent.
std::optional<std::string> ProfileValue(const std::string& app, const std::string& key);
// A yes-or-no value: yes, on, true or 1 is true; no, off, false or 0 is false (ignoring case).
// Returns nothing for any other text.
std::optional<bool> SwitchValue(const std::string& text);
// The keys of `app` in the file's order.
std::vector<std::string> ProfileKeys(const std::string& app);

// What a line of the profile is.
enum class ProfileLineKind {
    Section,  // a header "[name]"
    Entry,    // key=value
    Other,    // neither: no reader takes it
};

// One line of the profile that says something: a header (`app` the section it opens, `key`
// empty), an entry (its section, key and value), or another line (its section, its text in
// `key`).
struct ProfileLine {
    ProfileLineKind kind = ProfileLineKind::Entry;
    std::string app;
    std::string key;
    std::string value;
    unsigned line = 0;  // from 1
};

// The headers, entries and other lines of the profile, in the file's order (comments and blank
// lines left out). Returns them; none for a missing file.
std::vector<ProfileLine> ProfileOutline();
