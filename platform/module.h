// Module loading: a library named as the kernel knows it ("PMSPL") is the shared object
// lib<name in lower case>.so, searched in the directories of LIBPATH (separated by ";" or ":")
// when LIBPATH is set (and the program runs without raised privilege, platform/trusted.h),
// else in the program's own directory, ../lib beside it and the installed private folder
// (../lib/<multiarch>/kest on Debian, see KEST_PRIVATE_LIBDIR). Entry points are looked up by
// their exact name. A loaded module stays loaded.
#pragma once
#include <string>

#include "platform/os2types.h"

using HMODULE = USHORT;  // 0 is no module
using PFN = void (*)();

// Loads module `pszModName` and stores its handle in `phmod`. On failure the module's name is
// copied into `pszFailName` (at most `cbFailName` octets, when given). Returns 0, 2 when no
// directory holds the library, or 126 when it exists but cannot be loaded.
USHORT DosLoadModule(char* pszFailName, USHORT cbFailName, const char* pszModName, HMODULE* phmod);

// The file DosLoadModule tries first for module `name`: the first of the search that exists.
// Returns its path, or "" when no directory holds it.
std::string FindModule(const char* name);

// Looks up `pszProcName` in `hmod` and stores its address in `ppfn`. Returns 0, 6 for a handle
// that names no loaded module, or 127 when the module has no such entry point.
USHORT DosGetProcAddr(HMODULE hmod, const char* pszProcName, PFN* ppfn);
