// The profile: kest.ini in the directory named by ETC (/etc when ETC is not set), in INI form
// ([application], key=value, ";" comments). A missing file is an empty profile. Relative paths
// in it are taken from the file's own directory.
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

// The directory that holds the profile (and the socket layer's hosts and services).
std::string ProfileDirectory();
// The profile's file: kest.ini in ProfileDirectory().
std::string ProfileFile();
// `path` taken from the profile's directory when it is relative.
std::string ProfilePath(const std::string& path);
// The value of `key` in `app`, ignoring case in both names; nullopt when absent.
std::optional<std::string> ProfileValue(const std::string& app, const std::string& key);
// The keys of `app` in the file's order.
std::vector<std::string> ProfileKeys(const std::string& app);
