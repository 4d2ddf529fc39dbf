// The command line of glim and zorp: options and job identifiers in any order, scanned with
// the rules every program of the suite shares (common/argscan.h).
#pragma once
#include <variant>

#include "common/argscan.h"
#include <string>
#include <string_view>

// What the command line and the environment give glim and zorp.
struct QueryOptions {
    std::string printer;  // -p, else KEST_PRINTER
    std::string server;   // -s, else KEST_SERVER
    std::string agent;    // -a (zorp only); empty when not given
    std::string list;     // the job identifiers in order, each followed by one space
    bool longForm = false;  // -l (glim only): the long form of the queue state
    bool allOfAgent = false;  // "-" alone (zorp only): every job of the agent's user
};

// Scans argv. `letters` names the options the program knows besides "?" ("lps" for glim,
// "aps-" for zorp, whose "-" alone asks for every job of the agent's user); `program` is the name --version shows. Then fills an empty printer and
// server from KEST_PRINTER and KEST_SERVER. Returns the options; or ScanEnd::Usage after the
// usage text of -?; or ScanEnd::Done after that of --help or the version; or ScanEnd::Refused
// after the usage text for an unknown option (its message on standard error) or a missing value.
std::variant<QueryOptions, ScanEnd> getopts(int argc, char** argv, std::string_view letters, const char* program);

// Prints `message` on standard output, then the usage text. Returns the exit status 1.
int Missing(const char* message);

// The program's usage text on standard output; glim and zorp each define it.
void usage();
