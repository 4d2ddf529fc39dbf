// The usage text of kestwatch.
#include <cstdio>

#include "submit/options.h"

// Prints the synopsis and the device argument itself, then calls PrintSubmitOptions with the line
// for -n and the settings to finish the text.
void usage(const SubmitSettings& settings)
{
    std::printf("\n");
    std::printf("Usage: \n  kestwatch -?\n  kestwatch [-{f|b}] [-r<retries>] [-q<delay>] [-p<printer>] [-s<server>] <device>\n");
    std::printf("\n\tdevice  - Parallel port to monitor");
    std::printf("\n\t          User should specify lpt<n>");
    std::printf("\n\t          Where n = 1..m\n");
    PrintSubmitOptions("\t\t-n          Disable beep when errors displayed\n", settings);
}
