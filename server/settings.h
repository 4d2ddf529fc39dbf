// The print server's settings, built once by the option scan and passed down by value, and the
// reply constants every part of the server shares; the option scan with its usage text.
#pragma once
#include <cstddef>
#include <cstdint>
#include <string>

// A connection on which nothing arrives (or nothing can be sent) for this long is ended.
constexpr unsigned kIdleTimeoutMs = 60 * 1000;
// The longest banner template name kept (a longer one is cut).
constexpr size_t kBannerNameLength = 63;

// How one vant runs.
struct ServerSettings {
    bool inetd = false;        // started with a connected socket's number instead of options
    bool printControl = true;  // print each job's control file as text before its data (-c: off)
    bool banner = true;        // print a banner before each job (-b without a file: off)
    bool secure = false;       // serve only peers whose port lies in 721..731 (-s)
    std::string bannerName;    // banner template file; empty: the built-in banner
    unsigned idleTimeoutMs = kIdleTimeoutMs;  // receive and send limit of each connection
};

// What the option scan found: the settings, or the status the program ends with.
struct OptionScan {
    ServerSettings settings;
    int refusedStatus = 0;  // 0: the options were taken; 1 after an unknown option or -?
};
constexpr int kRefusedStatus = 1;

constexpr char ack = 0x00;   // the positive reply octet
constexpr char nack = 0x01;  // the negative reply octet
constexpr char nospace = 0x02;  // "out of storage space": a file too large to hold
constexpr const char* SP = " \n\t";  // separators of every token split in the server
constexpr const char* invprint = "invalid printer name\n";

// Reads the options of `argv` (argc entries). Returns the settings; after an unknown option
// (its message on standard error) or -?, the usage text is printed and the scan carries
// status 1 for the program to end with.
OptionScan getopts(int argc, char** argv);

// Prints the usage text to standard output.
void usage();
