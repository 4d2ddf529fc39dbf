// Whether kestwatch sends a job while it is captured: [KESTWATCH] Stream=yes, for a server that
// takes a data file of unknown length (vant does); no (the default) keeps store and forward.
#pragma once
#include "monitor/settings.h"

constexpr const char* kMonitorSection = "KESTWATCH";
constexpr const char* kStreamKey = "Stream";

// Reads [KESTWATCH] Stream= (yes or no, also on, off, true, false, 1, 0) into `settings.stream`. Returns true;
// false after a message on standard error naming the file and the value when it is neither.
bool ReadStreamSetting(MonitorSettings& settings);
