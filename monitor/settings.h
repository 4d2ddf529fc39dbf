// The monitor's own settings beside the submission settings (submit/settings.h). They are set
// at start-up and not changed afterwards, except `qname`, which the job-name lookup may clear.
#pragma once
#include <cstdint>

constexpr unsigned kDeviceLength = 128;  // the device path with its prefix and terminator
constexpr unsigned kQueueNameLength = 128;

extern char device[kDeviceLength];    // "\dev\" and the port name
extern char qname[kQueueNameLength];  // the spooler queue of the port, or empty
extern uint16_t Downstream;           // the port has a spooler queue: try jobs at their close
extern uint16_t detached;             // no terminal: messages go to standard error
extern uint16_t nobeep;               // option -n: no beep with error messages
