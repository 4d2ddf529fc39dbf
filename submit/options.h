// The command line of kest and kestwatch: options into the submission settings, file or
// device arguments into `files`, each followed by ";".
#pragma once
#include <string>

#include "common/argscan.h"
#include "submit/settings.h"

// What the command line and the environment give kest and kestwatch.
struct SubmitOptions {
    SubmitSettings settings;
    std::string files;   // the file (kest) or device (kestwatch) arguments, each followed by ";"
    bool nflag = false;  // -n (kest: quiet; kestwatch: no beep)
};

// Scans the options and the environment (KEST_PRINTER, KEST_SERVER, USER) into `options`; the
// user is the one platform/trusted.h allows; `program` is the name its messages and --version
// show. Returns ScanEnd::Run; ScanEnd::Usage after the usage text of -?; ScanEnd::Done after that of --help or the version;
// ScanEnd::Refused after the message and the usage text of an unknown option or an option or
// setting error (no usage text after a refused USER).
ScanEnd getopts(int argc, char** argv, SubmitOptions& options, const char* program);

// The program's usage text on standard output, with the retries and delay of `settings` as the
// defaults shown; kest and kestwatch each define it.
void usage(const SubmitSettings& settings);

// The option lines that kest's and kestwatch's usage texts share, from "-?" to "-s", with
// `nline` as the line of "-n" (its meaning differs) and the retries and delay of `settings`.
void PrintSubmitOptions(const char* nline, const SubmitSettings& settings);
