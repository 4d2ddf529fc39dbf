// Helpers of the install tests.
#include "install_support.h"

#include <unistd.h>

#include <fstream>
#include <sstream>

namespace installtest {

// Runs CMake's install step on the build tree and reads back what it left, as files, lines and
// key=value settings. An inherited DESTDIR would redirect an install meant to go without one, so
// it is removed from the environment when none is given.
harness::RunResult Install(const std::string& prefix, const std::string& destdir)
{
    harness::RunOptions options;
    if (destdir.empty())
        options.unset.push_back("DESTDIR");
    else
        options.env.push_back("DESTDIR=" + destdir);
    options.timeoutms = 60000;
    return harness::Run({KEST_CMAKE, "--install", KEST_BUILD_DIR, "--prefix", prefix}, options);
}

bool IsProgram(const std::string& path)
{
    return access(path.c_str(), X_OK) == 0;
}

std::vector<std::string> SplitLines(const std::string& text)
{
    std::vector<std::string> lines;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);)
        lines.push_back(line);
    return lines;
}

std::vector<std::string> Lines(const std::string& path)
{
    std::ifstream in(path);
    std::ostringstream text;
    text << in.rdbuf();
    return SplitLines(text.str());
}

bool HaveTool(const std::string& tool)
{
    return harness::Run({"/bin/sh", "-c", "command -v " + tool}).status == 0;
}

std::string Value(const std::vector<std::string>& lines, const std::string& key)
{
    std::string value;
    // The "=" is part of the comparison, so ExecStart does not match a line with ExecStartPre. A
    // later match replaces an earlier one, and a key that is not there gives "".
    for (const auto& line : lines)
        if (line.compare(0, key.size() + 1, key + "=") == 0)
            value = line.substr(key.size() + 1);
    return value;
}

}  // namespace installtest
