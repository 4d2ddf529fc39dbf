// The spooler directory, shared by the output devices and the stand-in spooler's data:
// [SPOOLER] Directory= of the profile (relative to the profile's folder), /var/spool/kest when
// the profile names none; and the making of the folders a path needs.
#pragma once
#include <sys/types.h>

#include <string>

// The spooler directory when the profile names none.
constexpr const char* kDefaultSpoolDirectory = "/var/spool/kest";

// The spooler directory, without a trailing "/".
std::string SpoolDirectory();

// Creates folder `path` and its missing parents with `mode`. Returns true when each part
// exists afterwards (errno set when not).
bool MakeDirectories(const std::string& path, mode_t mode);
