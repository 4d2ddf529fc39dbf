// Running kest in a test's private network against the harness's peers.
#pragma once
#include <regex>
#include <string>
#include <vector>

#include "harness.h"

namespace kesttest {

// Runs kest with `args` from the machine's folder, with ETC set, USER and the KEST_ variables
// removed unless `env` sets them.
inline harness::RunResult RunKest(const harness::Machine& machine, std::vector<std::string> args,
                                  std::vector<std::string> env = {}, int timeoutms = harness::kWaitMs)
{
    harness::RunOptions options;
    options.env = machine.Env();
    options.env.insert(options.env.end(), env.begin(), env.end());
    options.unset = {"USER", "KEST_PRINTER", "KEST_SERVER"};
    options.cwd = machine.dir.path;
    options.timeoutms = timeoutms;
    args.insert(args.begin(), harness::Bin("kest"));
    return harness::Run(args, options);
}

// Occurrences of `needle` in `text`.
inline size_t Count(const std::string& text, const std::string& needle)
{
    size_t n = 0;
    for (size_t at = text.find(needle); at != std::string::npos; at = text.find(needle, at + 1))
        ++n;
    return n;
}

}  // namespace kesttest
