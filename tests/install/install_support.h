// Helpers of the install tests: the build tree installed into a throw-away folder, and a
// little reading of what lies there.
#pragma once
#include <string>
#include <vector>

#include "harness.h"

namespace installtest {

// The build tree installed with `prefix` under DESTDIR `destdir` ("" for none). Returns the
// install's result (status 0 on success).
harness::RunResult Install(const std::string& prefix, const std::string& destdir);

// A staged install of the package layout (prefix /usr) in a folder of its own.
struct Stage {
    harness::TempDir dir;
    harness::RunResult result;
    Stage() : result(Install("/usr", dir.path)) {}
    // The staged path of the installed path `path` ("/usr/sbin/vant").
    std::string Path(const std::string& path) const { return dir.path + path; }
};

// True when `path` can be run by this process.
bool IsProgram(const std::string& path);

// Every line of the file at `path` ("" when it cannot be read, as no lines).
std::vector<std::string> Lines(const std::string& path);

// The lines of `text`, without their LF.
std::vector<std::string> SplitLines(const std::string& text);

// True when `tool` is found on PATH.
bool HaveTool(const std::string& tool);

// The key=value lines of a unit or control text, by key (the last one of a key wins).
std::string Value(const std::vector<std::string>& lines, const std::string& key);

}  // namespace installtest
