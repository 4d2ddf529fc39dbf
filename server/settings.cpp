// The server's settings and its command line.
#include "server/settings.h"

#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <cstring>

uint16_t Inetd = 0;
uint16_t cflag = 1;
uint16_t bflag = 1;
uint16_t sflag = 0;
char BannerName[kBannerNameSize] = "";

namespace {

[[noreturn]] void Refuse()
{
    usage();
    std::exit(1);
}

void SetBannerName(const char* name)
{
    std::strncpy(BannerName, name, kBannerNameSize - 1);
    BannerName[kBannerNameSize - 1] = '\0';
}

}  // namespace

void getopts(int argc, char** argv)
{
    if (argc > 1 && std::isdigit(static_cast<unsigned char>(argv[1][0]))) {
        Inetd = 1;
        return;
    }
    for (int i = 1; i < argc && argv[i][0] != '\0'; ++i) {
        const char* arg = argv[i];
        if (arg[0] != '-') {
            std::fprintf(stderr, "Unknown Option '%s'\n", arg);
            Refuse();
        }
        switch (arg[1]) {
        case 's':
            sflag = 1;
            break;
        case 'c':
            cflag = 0;
            break;
        case '?':
            Refuse();
        case 'b':
            if (arg[2] != '\0')
                SetBannerName(arg + 2);
            else if (i + 1 < argc && argv[i + 1][0] != '-')
                SetBannerName(argv[++i]);
            else
                bflag = 0;
            break;
        default:
            std::fprintf(stderr, "Unknown Option '%c'\n", arg[1]);
            Refuse();
        }
    }
}

void usage()
{
    std::fputs("\n", stdout);
    std::fputs("\n", stdout);
    std::fputs("Usage: vant {[-?]} | {[-c] [-b [<banner>]] [-s]}\n", stdout);
    std::fputs("\n\tbanner  - Optional file containing", stdout);
    std::fputs("\n\t          the banner to be printed\n", stdout);
    std::fputs("\n\tOptions -\n", stdout);
    std::fputs("\t\t-?            This message\n", stdout);
    std::fputs("\t\t-c            Do not print control file\n", stdout);
    std::fputs("\t\t-b [<banner>] If a <banner> file is supplied, \n", stdout);
    std::fputs("\t\t              then use that file as the Banner.\n", stdout);
    std::fputs("\t\t              Otherwise no banner is printed.\n", stdout);
    std::fputs("\t\t-s            Secure (720 < client_port < 732)\n", stdout);
    std::fflush(stdout);
}
