// The usage text of zorp.
#include <cstdio>

#include "query/options.h"

void usage()
{
    std::printf("\n");
    std::printf("Usage:  zorp -? | {[-p<printer>] [-s<server>] [-a<agent>] [-] [<joblist>]}\n");
    std::printf("\n\tjoblist - A list of job identifiers to remove.");
    std::printf("\n\t-       - Every job of the agent's user");
    std::printf("\n\tOptions -\n");
    std::printf("\t\t-?          Display this message\n");
    std::printf("\t\t-p<printer> Specifies Printer device name on the server\n");
    std::printf("\t\t            Defaults to the KEST_PRINTER environment variable\n");
    std::printf("\t\t-s<server>  Specifies Printer server\n");
    std::printf("\t\t            Defaults to the KEST_SERVER environment variable\n");
    std::printf("\t\t-a<agent>   Specifies Agent Name to send to server\n");
    std::printf("\t\t            Defaults to the USER environment variable\n");
    std::printf("\t\t            For example: jdoe@pc5.example.org\n");
    std::fflush(stdout);
}
