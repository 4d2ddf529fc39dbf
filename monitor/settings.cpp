// Storage of the monitor's settings, with their initial values.
#include "monitor/settings.h"

char device[kDeviceLength] = "\\dev\\";
char qname[kQueueNameLength] = "";
uint16_t Downstream = 0;
uint16_t detached = 0;
uint16_t nobeep = 0;
