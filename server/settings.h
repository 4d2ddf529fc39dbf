// The print server's program-wide settings and reply constants, fixed at start by getopts and
// read by every part of the server, and the option parser with its usage text.
#pragma once
#include <cstdint>

extern uint16_t Inetd;       // 1: started with a connected socket's number instead of options
extern uint16_t cflag;       // print each job's control file as text before its data (-c: 0)
extern uint16_t bflag;       // print a banner before each job (-b without a file: 0)
extern uint16_t sflag;       // secure: serve only peers whose port lies in 721..731 (-s: 1)
constexpr int kBannerNameSize = 64;
extern char BannerName[kBannerNameSize];  // banner template file; empty: the built-in banner

constexpr char ack = 0x00;   // the positive reply octet
constexpr char nack = 0x01;  // the negative reply octet
constexpr char nospace = 0x02;  // "out of storage space": a file too large to hold
constexpr const char* SP = " \n\t";  // separators of every token split in the server
constexpr const char* invprint = "invalid printer name\n";

// Reads the options of `argv` (argc entries) into the settings. Returns normally, or ends the
// process with status 1 after an unknown option or -? (with the usage text).
void getopts(int argc, char** argv);

// Prints the usage text to standard output.
void usage();
