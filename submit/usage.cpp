// The usage text of kest.
#include <cstdio>

#include "submit/options.h"

// Prints the command-line help on standard output: the synopsis and the file operands here, then
// the options through PrintSubmitOptions, which is given `settings`.
void usage(const SubmitSettings& settings)
{
    std::printf("\n");
    std::printf("Usage: \n  kest -?\n  kest [-{f|b}] [-n] [-r<retries>] [-q<delay>] [-p<printer>] [-s<server>] <files>\n");
    std::printf("\n\tfiles   - Files to be sent to the server");
    std::printf("\n\t          Global file characters are accepted\n");
    PrintSubmitOptions("\t\t-n          Display Error messages only\n", settings);
}
