// Reading kestwatch's stream setting from the profile.
#include "monitor/streamsetting.h"

#include <cstdio>
#include <optional>
#include <string>

#include "platform/journal.h"
#include "platform/profile.h"

bool ReadStreamSetting(MonitorSettings& settings)
{
    std::optional<std::string> value = ProfileValue(kMonitorSection, kStreamKey);
    if (!value)
        return true;
    std::optional<bool> said = SwitchValue(*value);
    if (!said) {
        PutWithPriority(stderr,
                        "kestwatch: " + ProfileFile() + ": [" + kMonitorSection + "] " + kStreamKey + "=" + *value +
                            " is neither yes nor no\n",
                        LogPriority::Error);
        return false;
    }
    settings.stream = *said;
    return true;
}
