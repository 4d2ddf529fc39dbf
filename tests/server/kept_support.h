// What the tests of pools and of printed jobs kept share: a job with given data, the report of
// a printer, and the line of a report that names a job.
#pragma once
#include <gtest/gtest.h>

#include <string>

#include "harness.h"
#include "server_support.h"

namespace keptjobs {

// A literal job of joe's named `name` for `printer` whose data is `data`.
inline std::string DataJob(const std::string& name, const std::string& data, const std::string& printer)
{
    return vanttest::JobScript("Hpc1\nPjoe\nN" + name + "\nldfA001pc1\n", data, printer);
}

// Runs glim against the loop server for `printer`. Returns its output.
inline std::string Glim(const std::string& printer)
{
    harness::RunOptions options;
    options.unset = {"KEST_PRINTER", "KEST_SERVER"};
    harness::RunResult run = harness::Run({harness::Bin("glim"), "-p" + printer, "-slocalhost"}, options);
    EXPECT_EQ(run.status, 0) << run.out << run.err;
    return run.out;
}

// The line of a report that holds `text`, or "" when none does.
inline std::string LineWith(const std::string& report, const std::string& text)
{
    size_t at = report.find(text);
    if (at == std::string::npos)
        return "";
    size_t begin = report.rfind('\n', at);
    begin = begin == std::string::npos ? 0 : begin + 1;
    return report.substr(begin, report.find('\n', at) - begin);
}

}  // namespace keptjobs
