// The usage text of kestwatch.
#include <cstdio>

#include "submit/options.h"
#include "submit/settings.h"

void usage()
{
    std::printf("\n");
    std::printf("Usage: \n  kestwatch -?\n  kestwatch [-{f|b}] [-r<retries>] [-q<delay>] [-p<printer>] [-s<server>] <device>\n");
    std::printf("\n\tdevice  - Parallel port to monitor");
    std::printf("\n\t          User should specify lpt<n>");
    std::printf("\n\t          Where n = 1..m\n");
    std::printf("\n\tOptions -\n");
    std::printf("\t\t-?          Display this message\n");
    std::printf("\t\t-b          Send as Binary File to the server\n");
    std::printf("\t\t-f          Notify server to format output through PR\n");
    std::printf("\t\t-n          Disable beep when errors displayed\n");
    std::printf("\t\t-r<retries> Sets the number of retries\n");
    std::printf("\t\t            Default = %d retries\n", retries);
    std::printf("\t\t-q<delay>   Sets retry delay in seconds\n");
    std::printf("\t\t            Default = %d seconds\n", static_cast<int>(delay / 1000));
    std::printf("\t\t-p<printer> Specifies Printer device name on the server\n");
    std::printf("\t\t            Defaults to the KEST_PRINTER environment variable\n");
    std::printf("\t\t-s<server>  Specifies Printer server\n");
    std::printf("\t\t            Defaults to the KEST_SERVER environment variable\n");
    std::fflush(stdout);
}
