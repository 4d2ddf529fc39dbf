// The command line of kest and kestwatch: options into the submission settings, file or
// device arguments into `files`, each followed by ";".
#pragma once
#include <string>

#include "submit/settings.h"

// What the command line and the environment give kest and kestwatch.
struct SubmitOptions {
    SubmitSettings settings;
    std::string files;   // the file (kest) or device (kestwatch) arguments, each followed by ";"
    bool nflag = false;  // -n (kest: quiet; kestwatch: no beep)
};

// Scans the options and the environment (KEST_PRINTER, KEST_SERVER, USER) into `options`; the
// user is the one platform/trusted.h allows. Returns true; false on -? or an option or setting
// error, after the message and the program's usage text (none after a refused USER), for the
// program to end with status 1.
bool getopts(int argc, char** argv, SubmitOptions& options);

// The program's usage text on standard output, with the retries and delay of `settings` as the
// defaults shown; kest and kestwatch each define it.
void usage(const SubmitSettings& settings);

// The option lines that kest's and kestwatch's usage texts share, from "-?" to "-s", with
// `nline` as the line of "-n" (its meaning differs) and the retries and delay of `settings`.
void PrintSubmitOptions(const char* nline, const SubmitSettings& settings);
