// The usage text of glim.
#include <cstdio>

#include "query/options.h"

// Prints glim's command line help on standard output. getopts calls it for the help options and
// after an unknown option, and Missing calls it when a required setting is lacking; it returns
// nothing, so the exit status is chosen by the caller.
void usage()
{
    std::printf("\n");
    std::printf("Usage:  glim -? | {[-p<printer>] [-s<server>] [<joblist>]}\n");
    std::printf("\n\tjoblist - A list of job identifiers to display.");
    std::printf("\n\t          If omitted, all jobs are returned\n");
    std::printf("\n\tOptions -\n");
    std::printf("\t\t-?          Display this message\n");
    std::printf("\t\t-l          Request Long output from server\n");
    std::printf("\t\t-p<printer> Specifies Printer device name on the server\n");
    std::printf("\t\t            Defaults to the KEST_PRINTER environment variable\n");
    std::printf("\t\t-s<server>  Specifies Printer server\n");
    std::printf("\t\t            Defaults to the KEST_SERVER environment variable\n");
    std::fflush(stdout);
}
