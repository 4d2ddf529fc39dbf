// The command line of kest and kestwatch: options into the submission settings, file or
// device arguments into `files`, each followed by ";".
#pragma once
#include <cstdint>
#include <string>

// Scans the options and the environment (KEST_PRINTER, KEST_SERVER, USER). `-n` sets `nflag`
// (kest: quiet; kestwatch: no beep). Ends the process with status 1 on an option or setting
// error, after the program's usage text.
void getopts(int argc, char** argv, std::string& files, uint16_t& nflag);

// The program's usage text on standard output; each program that calls getopts defines it.
void usage();

// The option lines that kest's and kestwatch's usage texts share, from "-?" to "-s", with
// `nline` as the line of "-n" (its meaning differs) and the current retries and delay.
void PrintSubmitOptions(const char* nline);
