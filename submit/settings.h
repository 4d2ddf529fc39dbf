// The settings of a submission, shared by kest() and the command lines of kest and kestwatch.
// They are filled by getopts before the first job and not changed afterwards, except `server`,
// which kest() replaces by the host's official name after a successful lookup.
#pragma once
#include <cstdint>
#include <string>

extern std::string printer;  // printer (queue) name on the server
extern const char* server;   // server host: dotted decimal or a name; null until set
extern std::string user;     // user name for the control file
extern uint16_t quietflag;   // nonzero: only error messages are printed
extern uint16_t fflag;       // nonzero: the server formats the file through pr
extern uint16_t bflag;       // nonzero: the file is sent as a binary file
extern uint16_t retries;     // how many times a counted failure is repeated (0 to 5)
extern uint32_t delay;       // pause before each repetition, milliseconds

constexpr uint16_t kDefaultRetries = 3;
constexpr uint32_t kDefaultDelay = 10000;
