// The system's own shared libraries, loaded when a program first needs one instead of with the
// program (over dlopen: the library is found as the dynamic linker finds it).
#pragma once
#include <span>
#include <string>

#include "platform/module.h"

// Loads the system's shared library `soname` (found as the dynamic linker finds it, e.g.
// "libcups.so.2") and looks up each entry point of `names`, storing its address in the same
// place of `entries` (as many as names). A library loaded once stays loaded. Returns "" when
// every entry point was found, else what failed, in the loader's words.
std::string LoadSystemLibrary(const char* soname, std::span<const char* const> names, std::span<PFN> entries);
